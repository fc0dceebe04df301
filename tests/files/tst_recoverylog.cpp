#include <sys/wait.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "app/ManualTime.h"
#include "app/Strings.h"
#include "chart/LineStore.h"
#include "files/DataFileWriter.h"
#include "files/RecoveryLog.h"

namespace {

const QString kStartLine = QStringLiteral(">25/12/2023 17:49:03");

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// What a save of `lines` writes.
QByteArray SavedBytes(const LineStore& lines) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("saved.csv"));
  if (DataFileWriter::Save(path, lines)) return QByteArrayLiteral("<save failed>");
  return ReadAll(path);
}

// A Values text and its log, changed together the way the chart page changes the text.
struct Mirror {
  explicit Mirror(const QString& folder) : log(folder, time) {}

  void Append(const QString& line) {
    lines.Append(line);
    log.LineAppended(lines);
  }
  void AppendToLast(const QString& suffix) {
    lines.AppendToLast(suffix);
    log.LastLineReplaced(lines);
  }

  ManualTime time;
  LineStore lines;
  RecoveryLog log;
};

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

class TestRecoveryLog : public QObject {
  Q_OBJECT

 private slots:
  void mirrorsTheValuesText_data();
  void mirrorsTheValuesText();
  void syncsWithinOnePollCycle();
  void instancesWriteTheirOwnFiles();
  void killedInstanceIsOffered();
  void stampOfALeftRecord_data();
  void stampOfALeftRecord();
  void writeFailureIsReportedOnce();
};

// Each step changes the text and its log alike: "+line" appends a line, "&text" appends to the
// last line, "=line" replaces the last line, "~" clears, "!" removes the file (a save). After
// every step the file holds what a save of the text would write, or is gone after a removal until
// the next change.
void TestRecoveryLog::mirrorsTheValuesText_data() {
  QTest::addColumn<QStringList>("steps");
  QTest::newRow("poll cycles") << QStringList{"+" + kStartLine, "+1;00:00:05; 25.37", "&; 24.10",
                                              "&; 12.00",       "+1;00:00:07; 25.38", "&; 24.11",
                                              "&; 11.90"};
  QTest::newRow("decimal comma") << QStringList{"+" + kStartLine, "+1;00:00:05; 25,37", "&; 24,10",
                                                "&; -0,50"};
  QTest::newRow("shorter last line")
      << QStringList{"+" + kStartLine, "+1;00:00:05; 25.37; 24.10; 12.00", "=1;00:00:05", "+x"};
  QTest::newRow("letters outside ASCII")
      << QStringList{"+" + kStartLine, QString::fromUtf8("+Tвнутр 25 °C"),
                     QString::fromUtf8("&; ещё"), QString::fromUtf8("+日本")};
  QTest::newRow("line holding line breaks") << QStringList{"+a\r\nb", "&\rc", "+d\ne", "&f", "=g"};
  QTest::newRow("clear while recording")
      << QStringList{"+" + kStartLine,        "+1;00:00:05; 25.37", "&; 24.10", "~",
                     "+>25/12/2023 18:00:00", "+1;00:00:01; 25.40", "&; 24.20"};
  QTest::newRow("replace on an empty text") << QStringList{"=nothing", "&nothing", "+1", "&; 2"};
  QTest::newRow("save while recording")
      << QStringList{"+" + kStartLine,    "+1;00:00:05; 25.37", "!", "&; 24.10",
                     "&; 12.00",          "+1;00:00:07; 25.38", "!", "!",
                     "+1;00:00:09; 25.39"};
  QTest::newRow("save, then clear and record")
      << QStringList{"+" + kStartLine, "+1;00:00:05; 25.37", "!", "~", "+>26/12/2023 08:00:00"};
}

void TestRecoveryLog::mirrorsTheValuesText() {
  QFETCH(QStringList, steps);
  QTemporaryDir dir;
  Mirror m(dir.path());
  bool removed = false;
  QString path;
  for (const QString& step : steps) {
    const QString text = step.mid(1);
    switch (step.at(0).unicode()) {
      case '+':
        m.Append(text);
        break;
      case '&':
        m.AppendToLast(text);
        break;
      case '=':
        m.lines.ReplaceLast(text);
        m.log.LastLineReplaced(m.lines);
        break;
      case '~':
        m.lines.Clear();
        m.log.Cleared();
        break;
      case '!':
        m.log.Remove();
        break;
    }
    removed = step == u"!" || (removed && step == u"~");
    if (removed) {
      QVERIFY2(!m.log.IsOpen(), qPrintable(step));
      if (!path.isEmpty()) QVERIFY2(!QFile::exists(path), qPrintable(step));
      QVERIFY(QDir(dir.path()).entryList({"*.csv"}, QDir::Files).isEmpty());
      continue;
    }
    if (m.lines.IsEmpty() && !m.log.IsOpen()) continue;  // nothing recorded yet
    QVERIFY2(m.log.IsOpen(), qPrintable(step));
    path = m.log.FilePath();
    QCOMPARE(ReadAll(path), SavedBytes(m.lines));
  }
}

void TestRecoveryLog::syncsWithinOnePollCycle() {
  QTemporaryDir dir;
  Mirror m(dir.path());
  m.Append(kStartLine);
  m.time.Advance(2000);
  QVERIFY(!m.log.SyncPending());
  // The replies of one cycle arrive a few tens of milliseconds apart.
  m.Append(QStringLiteral("1;00:00:02; 25.37"));
  QVERIFY(m.log.SyncPending());
  m.time.Advance(40);
  m.AppendToLast(QStringLiteral("; 24.10"));
  m.time.Advance(40);
  m.AppendToLast(QStringLiteral("; 12.00"));
  m.time.Advance(RecoveryLog::kSyncDelayMs - 80);
  QVERIFY(!m.log.SyncPending());
  QVERIFY(RecoveryLog::kSyncDelayMs < 2000);  // the shortest poll period
}

// Two instances in one folder each write a file of their own, and neither offers the other's
// while both run; the file of one that ended without a close is offered once it has ended.
void TestRecoveryLog::instancesWriteTheirOwnFiles() {
  QTemporaryDir dir;
  auto first = std::make_unique<Mirror>(dir.path());
  Mirror second(dir.path());
  first->Append(kStartLine);
  second.Append(QStringLiteral(">26/12/2023 08:00:00"));
  first->Append(QStringLiteral("1;00:00:02; 1.00"));
  second.Append(QStringLiteral("1;00:00:02; 2.00"));
  const QString firstPath = first->log.FilePath();
  QVERIFY(firstPath != second.log.FilePath());
  QCOMPARE(ReadAll(firstPath), SavedBytes(first->lines));
  QCOMPARE(ReadAll(second.log.FilePath()), SavedBytes(second.lines));

  // A record runs for days: the age of a running instance's lock does not make it stale.
  {
    QFile lock(firstPath + ".lock");
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-3),
                             QFileDevice::FileModificationTime));
  }
  Mirror starting(dir.path());
  QVERIFY(starting.log.TakeLeftRecords().empty());

  const QByteArray firstBytes = ReadAll(firstPath);
  first.reset();
  std::vector<RecoveryLog::LeftRecord> left = starting.log.TakeLeftRecords();
  QCOMPARE(left.size(), size_t(1));
  QCOMPARE(left[0].path, firstPath);
  QCOMPARE(left[0].startStamp, kStartLine.mid(1));
  QCOMPARE(ReadAll(left[0].path), firstBytes);
  // While this instance holds it, a third one starting does not offer it too.
  Mirror third(dir.path());
  QVERIFY(third.log.TakeLeftRecords().empty());
}

// A process killed in the middle of a record leaves its file with every line written before the
// kill; the next instance finds it, and it is offered until it is discarded.
void TestRecoveryLog::killedInstanceIsOffered() {
  QTemporaryDir dir;
  LineStore expected;
  for (const char* line :
       {">25/12/2023 17:49:03", "1;00:00:02; 25.37; 24.10; 12.00", "1;00:00:04; 25.38; 24.11"})
    expected.AppendUtf8(line);
  const pid_t child = fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    // Nothing here may return into the test program: the child ends only by its kill.
    Mirror m(dir.path());
    m.Append(kStartLine);
    m.Append(QStringLiteral("1;00:00:02; 25.37"));
    m.AppendToLast(QStringLiteral("; 24.10"));
    m.AppendToLast(QStringLiteral("; 12.00"));
    m.Append(QStringLiteral("1;00:00:04; 25.38"));
    m.AppendToLast(QStringLiteral("; 24.11"));
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  QCOMPARE(::waitpid(child, &status, 0), child);
  QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  Mirror next(dir.path());
  {
    std::vector<RecoveryLog::LeftRecord> left = next.log.TakeLeftRecords();
    QCOMPARE(left.size(), size_t(1));
    QCOMPARE(left[0].startStamp, kStartLine.mid(1));
    QCOMPARE(ReadAll(left[0].path), SavedBytes(expected));
  }
  // Given back without an answer, the record stays for a later start.
  std::vector<RecoveryLog::LeftRecord> left = next.log.TakeLeftRecords();
  QCOMPARE(left.size(), size_t(1));
  const QString path = left[0].path;
  RecoveryLog::Discard(left[0]);
  QVERIFY(!QFile::exists(path));
  QVERIFY(!QFile::exists(path + ".lock"));
  QVERIFY(next.log.TakeLeftRecords().empty());
}

void TestRecoveryLog::stampOfALeftRecord_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("stamp");  // "mtime": the file's modification time; empty: not offered
  QTest::newRow("start line first")
      << QByteArray(">25/12/2023 17:49:03\r\n1;00:00:05; 25.37\r\n") << "25/12/2023 17:49:03";
  QTest::newRow("data lines before it")
      << QByteArray("1;00:00:05; 1\r\n2;00:00:00; >x\r\n>26/12/2023 08:00:00\r\n>27/12/2023\r\n")
      << "26/12/2023 08:00:00";
  QTest::newRow("lone CR and LF") << QByteArray("x\r>01/02/2024 10:00:00\ny\n")
                                  << "01/02/2024 10:00:00";
  QTest::newRow("no line end at the end")
      << QByteArray(">25/12/2023 17:49:03") << "25/12/2023 17:49:03";
  QTest::newRow("blanks around it")
      << QByteArray(">  25/12/2023 17:49:03 \r\n") << "25/12/2023 17:49:03";
  QTest::newRow("8-bit letters") << QByteArray(">\xC4\xE0\xF2\xE0\r\n") << "Дата";
  QTest::newRow("overlong start line")
      << (">" + QByteArray(100000, 'x') + "\r\n") << QString(64, u'x');
  QTest::newRow("no start line") << QByteArray("1;00:00:05; 25.37\r\n") << "mtime";
  QTest::newRow("empty start line") << QByteArray(">\r\n1;00:00:05; 25.37\r\n") << "mtime";
  QTest::newRow("start line past a long line")
      << (QByteArray(200000, 'y') + ">\r\n\n>25/12/2023 17:49:03") << "25/12/2023 17:49:03";
  QTest::newRow("empty file") << QByteArray() << QString();
}

void TestRecoveryLog::stampOfALeftRecord() {
  QFETCH(QByteArray, content);
  QFETCH(QString, stamp);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("recovery-1-0.csv"));
  WriteFile(path, content);
  const QDateTime modified(QDate(2024, 3, 15), QTime(10, 0, 0));
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
  }
  ManualTime time;
  RecoveryLog log(dir.path(), time);
  std::vector<RecoveryLog::LeftRecord> left = log.TakeLeftRecords();
  if (stamp.isEmpty()) {
    QVERIFY(left.empty());
    QVERIFY(!QFile::exists(path));
    return;
  }
  QCOMPARE(left.size(), size_t(1));
  QCOMPARE(left[0].startStamp, stamp == u"mtime" ? QStringLiteral("15/03/2024 10:00:00") : stamp);
}

// A folder that cannot be made gives one error box, not one per poll cycle; the record goes on,
// and after a save the log tries again.
void TestRecoveryLog::writeFailureIsReportedOnce() {
  QTemporaryDir dir;
  const QString blocker = dir.filePath(QStringLiteral("file"));
  WriteFile(blocker, "x");
  Mirror m(blocker + QStringLiteral("/recovery"));
  QStringList errors;
  m.log.SetOnError([&](const QString& text) { errors << text; });
  m.Append(kStartLine);
  for (int i = 0; i < 3; ++i) {
    m.Append(QStringLiteral("1;00:00:02; 25.37"));
    m.AppendToLast(QStringLiteral("; 24.10"));
  }
  QCOMPARE(errors.size(), 1);
  QVERIFY(errors[0].startsWith(QString(Strings::kRecoveryWriteFailed).section(u'%', 0, 0)));
  QVERIFY(errors[0].contains(QDir::toNativeSeparators(blocker)));
  QVERIFY(!m.log.IsOpen());
  m.log.Remove();
  m.Append(QStringLiteral("1;00:00:04; 25.38"));
  QCOMPARE(errors.size(), 2);
}

QTEST_GUILESS_MAIN(TestRecoveryLog)
#include "tst_recoverylog.moc"
