#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "FaultDisk.h"
#include "core/Strings.h"
#include "files/DataFileWriter.h"
#include "files/LineStore.h"
#include "files/RecoveryLock.h"
#include "files/RecoveryLog.h"
#include "testing/ManualTime.h"
#include "testing/OtherUser.h"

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
// Each change waits for the writer thread, so that the file can be looked at after it.
struct Mirror {
  explicit Mirror(const QString& folder, std::unique_ptr<RecoveryDisk> disk = nullptr)
      : log(folder, time, std::move(disk)) {
    log.SetOnNotice([this](bool failing, const QString& text) {
      if (!text.isEmpty()) (failing ? failures : recoveries) << text;
    });
  }

  void Append(const QString& line) {
    lines.Append(line);
    log.LineAppended(lines);
    log.WaitForWriter();
  }
  void AppendToLast(const QString& suffix) {
    lines.AppendToLast(suffix);
    log.LastLineReplaced(lines);
    log.WaitForWriter();
  }
  void Advance(qint64 ms) {
    time.Advance(ms);
    log.WaitForWriter();
  }

  ManualTime time;
  LineStore lines;
  QStringList failures;
  QStringList recoveries;
  RecoveryLog log;
};

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// What the other user puts into a recovery folder it may write: a forged record with a stale lock,
// and links to a file of this user at the names the lock's temporary files would take.
struct Plant {
  QByteArray forged;
  QByteArray forgedLock;
  QByteArray target;
  QList<QByteArray> links;
};

void PlantInFolder(const void* arg) {
  const auto& plant = *static_cast<const Plant*>(arg);
  const char record[] = ">01/01/2020 00:00:00\r\n1;00:00:00; 99.99; 99.99; 100.00\r\n";
  const int fd = ::open(plant.forged.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    if (::write(fd, record, sizeof record - 1) < 0) ::_exit(3);
    ::close(fd);
  }
  const int lock = ::open(plant.forgedLock.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (lock >= 0) ::close(lock);  // empty: stale
  for (const QByteArray& link : plant.links) ::symlink(plant.target.constData(), link.constData());
  ::pause();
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
  void diskThatFillsAndFreesAgain();
  void slowDiskThatFillsAndFreesAgain();
  void retryThatFitsOnAFullDisk();
  void windowNeverWaitsOnTheDisk();
  void privateToTheUser();
  void staleLocks_data();
  void staleLocks();
  void folderOfOthersIsNotUsed_data();
  void folderOfOthersIsNotUsed();
  void anotherUserPlantsInTheFolder();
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
    m.log.WaitForWriter();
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
  m.Advance(RecoveryLog::kSyncDelayMs - 80);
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

// A folder that cannot be made is told once, not once per poll cycle or per retry; the record
// goes on, and after a save the log tries again.
void TestRecoveryLog::writeFailureIsReportedOnce() {
  QTemporaryDir dir;
  const QString blocker = dir.filePath(QStringLiteral("file"));
  WriteFile(blocker, "x");
  Mirror m(blocker + QStringLiteral("/recovery"));
  m.Append(kStartLine);
  for (int i = 0; i < 3; ++i) {
    m.Append(QStringLiteral("1;00:00:02; 25.37"));
    m.AppendToLast(QStringLiteral("; 24.10"));
    m.Advance(RecoveryLog::kRetryMs);
  }
  QCOMPARE(m.failures.size(), 1);
  QVERIFY(m.failures[0].startsWith(QString(Strings::kRecoveryWriteFailed).section(u'%', 0, 0)));
  QVERIFY(m.failures[0].contains(QDir::toNativeSeparators(blocker)));
  QVERIFY2(m.failures[0].contains(Strings::kErrNotFolder), qPrintable(m.failures[0]));
  QVERIFY(!m.log.IsOpen());
  QVERIFY(m.log.Failing());
  m.log.Remove();
  QVERIFY(!m.log.Failing());
  m.Append(QStringLiteral("1;00:00:04; 25.38"));
  QCOMPARE(m.failures.size(), 2);
  QCOMPARE(m.recoveries.size(), 0);
}

// A disk that fills in the middle of a record: told once with the reason in Russian, tried again
// every retry period, and once it has room the whole text is written again, told once; the
// lines recorded meanwhile are all in the file.
void TestRecoveryLog::diskThatFillsAndFreesAgain() {
  QTemporaryDir dir;
  auto disk = std::make_unique<FaultDisk>();
  FaultDisk& faults = *disk;
  Mirror m(dir.path(), std::move(disk));
  m.Append(kStartLine);
  m.Append(QStringLiteral("1;00:00:02; 25.37"));
  const QString path = m.log.FilePath();
  QVERIFY(!path.isEmpty());

  faults.full = true;
  m.AppendToLast(QStringLiteral("; 24.10"));
  QCOMPARE(m.failures.size(), 1);
  QVERIFY2(m.failures[0].contains(Strings::kErrNoSpace), qPrintable(m.failures[0]));
  QVERIFY(m.failures[0].contains(QDir::toNativeSeparators(path)));
  for (int cycle = 0; cycle < 5; ++cycle) {
    m.Append(QStringLiteral("1;00:00:%1; 25.40").arg(4 + 2 * cycle, 2, 10, QChar(u'0')));
    m.AppendToLast(QStringLiteral("; 24.20"));
    m.Advance(RecoveryLog::kRetryMs);
  }
  QCOMPARE(m.failures.size(), 1);
  QVERIFY(m.log.Failing());

  faults.full = false;
  m.Advance(RecoveryLog::kRetryMs);
  QVERIFY(!m.log.Failing());
  QCOMPARE(m.recoveries.size(), 1);
  QVERIFY(m.recoveries[0].contains(QDir::toNativeSeparators(path)));
  QCOMPARE(m.log.FilePath(), path);
  QCOMPARE(ReadAll(path), SavedBytes(m.lines));
  m.Append(QStringLiteral("1;00:00:20; 25.50"));
  m.AppendToLast(QStringLiteral("; 24.30"));
  m.Advance(RecoveryLog::kRetryMs * 3);
  QCOMPARE(ReadAll(path), SavedBytes(m.lines));
  QCOMPARE(m.failures.size(), 1);
  QCOMPARE(m.recoveries.size(), 1);
}

// A disk that is slow and full at once: it fills while a sync is held, and the retry that finds
// room again waits on its own sync for several poll cycles. The cycles recorded meanwhile reach
// the file behind the retry's text, and the outage is told once each way.
void TestRecoveryLog::slowDiskThatFillsAndFreesAgain() {
  QTemporaryDir dir;
  auto disk = std::make_unique<FaultDisk>();
  FaultDisk& faults = *disk;
  Mirror m(dir.path(), std::move(disk));
  int cycle = 0;
  // One poll cycle's three changes, without waiting for the writer.
  auto record = [&] {
    ++cycle;
    m.lines.Append(QStringLiteral("1;00:%1:%2; 25.40")
                       .arg(cycle / 30, 2, 10, QChar(u'0'))
                       .arg(cycle % 30 * 2, 2, 10, QChar(u'0')));
    m.log.LineAppended(m.lines);
    m.lines.AppendToLast(QStringLiteral("; 24.20"));
    m.log.LastLineReplaced(m.lines);
    m.lines.AppendToLast(QStringLiteral("; 12.00"));
    m.log.LastLineReplaced(m.lines);
    m.time.Advance(RecoveryLog::kRetryMs);
  };
  m.Append(kStartLine);
  record();
  m.log.WaitForWriter();
  const QString path = m.log.FilePath();

  // The disk fills while a sync is held: the writes queued behind it fail.
  faults.HoldSyncs(true);
  const int before = faults.SyncsStarted();
  record();
  faults.WaitForSyncs(before + 1);
  faults.full = true;
  record();
  record();
  faults.HoldSyncs(false);
  m.log.WaitForWriter();
  QVERIFY(m.log.Failing());
  for (int i = 0; i < 3; ++i) record();
  m.log.WaitForWriter();
  QCOMPARE(m.failures.size(), 1);

  // Room again, but the retry's sync takes three poll cycles.
  faults.full = false;
  faults.HoldSyncs(true);
  const int syncs = faults.SyncsStarted();
  m.time.Advance(RecoveryLog::kRetryMs);
  faults.WaitForSyncs(syncs + 1);
  for (int i = 0; i < 3; ++i) record();
  QVERIFY(m.log.Failing());
  faults.HoldSyncs(false);
  m.log.WaitForWriter();
  QVERIFY(!m.log.Failing());
  QCOMPARE(m.failures.size(), 1);
  QCOMPARE(m.recoveries.size(), 1);
  QCOMPARE(m.log.FilePath(), path);
  QCOMPARE(ReadAll(path), SavedBytes(m.lines));

  for (int i = 0; i < 3; ++i) record();
  m.log.WaitForWriter();
  QCOMPARE(ReadAll(path), SavedBytes(m.lines));
  QCOMPARE(m.failures.size(), 1);
  QCOMPARE(m.recoveries.size(), 1);
}

// A full disk still takes a retry that fits in the space the file already holds, but not the line
// recorded while the retry's sync waited: that is still the one outage, told once. The file is
// told written again only when it holds the whole Values text.
void TestRecoveryLog::retryThatFitsOnAFullDisk() {
  QTemporaryDir dir;
  auto disk = std::make_unique<FaultDisk>();
  FaultDisk& faults = *disk;
  Mirror m(dir.path(), std::move(disk));
  QByteArray fileWhenTold;
  QByteArray textWhenTold;
  m.log.SetOnNotice([&](bool failing, const QString& text) {
    (failing ? m.failures : m.recoveries) << text;
    if (failing) return;
    fileWhenTold = ReadAll(m.log.FilePath());
    textWhenTold = SavedBytes(m.lines);
  });
  m.Append(kStartLine);
  m.Append(QStringLiteral("1;00:00:02; 25.37; 24.10; 12.00"));
  const QString path = m.log.FilePath();
  faults.full = true;
  m.Append(QStringLiteral("1;00:00:04; 25.38; 24.10; 12.00"));
  QCOMPARE(m.failures.size(), 1);

  // Room for the text as it is now and no more; the retry's sync is slow.
  faults.full = false;
  faults.room = SavedBytes(m.lines).size();
  faults.HoldSyncs(true);
  faults.HoldRefusals(true);
  const int syncs = faults.SyncsStarted();
  m.time.Advance(RecoveryLog::kRetryMs);
  faults.WaitForSyncs(syncs + 1);
  m.lines.Append(QStringLiteral("1;00:00:06; 25.39; 24.10; 12.00"));
  m.log.LineAppended(m.lines);
  faults.HoldSyncs(false);
  // The retry is on the disk and the line behind it is being refused: nothing told of it yet.
  faults.WaitForRefusals(1);
  QCoreApplication::processEvents();
  QCOMPARE(m.recoveries.size(), 0);
  QVERIFY(m.log.Failing());
  faults.HoldRefusals(false);
  m.log.WaitForWriter();
  QVERIFY(m.log.Failing());
  QCOMPARE(m.failures.size(), 1);
  QCOMPARE(m.recoveries.size(), 0);

  faults.room = -1;
  m.Advance(RecoveryLog::kRetryMs);
  QVERIFY(!m.log.Failing());
  QCOMPARE(m.failures.size(), 1);
  QCOMPARE(m.recoveries.size(), 1);
  QCOMPARE(fileWhenTold, textWhenTold);
  QCOMPARE(ReadAll(path), SavedBytes(m.lines));
}

// A sync that takes as long as the disk wants holds only the writer thread: the changes of the
// next poll cycles and the timers go on, and the file catches up once the disk answers.
void TestRecoveryLog::windowNeverWaitsOnTheDisk() {
  QTemporaryDir dir;
  auto disk = std::make_unique<FaultDisk>();
  FaultDisk& faults = *disk;
  ManualTime time;
  LineStore lines;
  RecoveryLog log(dir.path(), time, std::move(disk));
  faults.HoldSyncs(true);
  lines.Append(kStartLine);
  log.LineAppended(lines);  // the first write creates the file and syncs it
  faults.WaitForSyncs(1);
  for (int cycle = 0; cycle < 10; ++cycle) {
    lines.Append(QStringLiteral("1;00:00:%1; 25.37").arg(2 * cycle, 2, 10, QChar(u'0')));
    log.LineAppended(lines);
    lines.AppendToLast(QStringLiteral("; 24.10"));
    log.LastLineReplaced(lines);
    time.Advance(2000);
  }
  QCOMPARE(faults.SyncsStarted(), 1);
  faults.HoldSyncs(false);
  log.WaitForWriter();
  QCOMPARE(ReadAll(log.FilePath()), SavedBytes(lines));
  QVERIFY(!log.Failing());
}

// Unsaved measurements are for this user only: the folders made for them are 0700, the file and
// its lock 0600, whatever the umask lets others have.
void TestRecoveryLog::privateToTheUser() {
  QTemporaryDir dir;
  const mode_t saved = ::umask(0);
  Mirror m(dir.filePath(QStringLiteral("share/vestaplot")));
  m.Append(kStartLine);
  ::umask(saved);
  auto mode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  QCOMPARE(mode(dir.filePath(QStringLiteral("share"))), mode_t(0700));
  QCOMPARE(mode(dir.filePath(QStringLiteral("share/vestaplot"))), mode_t(0700));
  QCOMPARE(mode(m.log.FilePath()), mode_t(0600));
  QCOMPARE(mode(m.log.FilePath() + ".lock"), mode_t(0600));
}

// A left file's lock decides whether its owner has ended by host, boot and process start time;
// a lock naming this very process id (every instance is process 2 in a pid namespace) is stale
// when the start time is not this process's.
void TestRecoveryLog::staleLocks_data() {
  QTest::addColumn<QByteArray>("lock");
  QTest::addColumn<bool>("held");  // its kernel lock, by another open file
  QTest::addColumn<bool>("offered");
  QTest::addColumn<QString>("elsewhere");  // the machine told of
  const QList<QByteArray> own = RecoveryLock::OwnIdentity().split('\n');
  QCOMPARE(own.size(), 6);
  auto identity = [&](int field, const QByteArray& value) {
    QList<QByteArray> fields = own;
    if (field >= 0) fields[field] = value;
    return fields.join('\n');
  };
  const QByteArray pid = QByteArray::number(::getpid());
  const QByteArray otherBoot = "00000000-0000-0000-0000-000000000000";
  QByteArray otherMachine = identity(2, "elsewhere.example");
  otherMachine.replace(own[3], otherBoot);
  const QString none;
  QTest::newRow("own pid, another start time") << identity(4, "1") << false << true << none;
  QTest::newRow("own pid and start time, no kernel lock")
      << identity(-1, {}) << false << true << none;
  QTest::newRow("own pid and start time, held") << identity(-1, {}) << true << false << none;
  QTest::newRow("another boot") << identity(3, otherBoot) << false << true << none;
  QTest::newRow("a process that has ended") << identity(1, "999999999") << false << true << none;
  // A renamed machine, or a container of this one: the boot id and the kernel lock decide.
  QTest::newRow("another host name, this boot")
      << identity(2, "elsewhere.example") << false << true << none;
  QTest::newRow("another host name, this boot, held")
      << identity(2, "elsewhere.example") << true << false << none;
  QTest::newRow("another machine, its lock free") << otherMachine << false << true << none;
  // Held on another machine that shares the folder: left alone, and told.
  QTest::newRow("another machine, its lock held")
      << otherMachine << true << false << "elsewhere.example";
  QTest::newRow("earlier build, own pid")
      << QByteArray(pid + "\nvestaplot\n\n") << false << false << none;
  QTest::newRow("earlier build, ended")
      << QByteArray("999999999\nvestaplot\n\n") << false << true << none;
  QTest::newRow("garbage") << QByteArray("\xff\x00garbage", 9) << false << true << none;
}

void TestRecoveryLog::staleLocks() {
  QFETCH(QByteArray, lock);
  QFETCH(bool, held);
  QFETCH(bool, offered);
  QFETCH(QString, elsewhere);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("recovery-%1-0.csv").arg(::getpid()));
  WriteFile(path, kStartLine.toUtf8() + "\r\n");
  WriteFile(path + ".lock", lock);
  QFile owner(path + ".lock");
  if (held) {
    QVERIFY(owner.open(QIODevice::ReadOnly));
    QCOMPARE(::flock(owner.handle(), LOCK_EX | LOCK_NB), 0);
  }
  Mirror m(dir.path());
  std::vector<RecoveryLog::LeftRecord> left = m.log.TakeLeftRecords();
  QCOMPARE(left.size(), size_t(offered ? 1 : 0));
  QCOMPARE(m.log.RecordsElsewhere(), elsewhere.isEmpty() ? QStringList() : QStringList{elsewhere});
  if (!offered) {
    QCOMPARE(ReadAll(path + ".lock"), lock);  // left alone
    return;
  }
  QCOMPARE(left[0].path, path);
  // While this instance holds it, another one does not take it.
  Mirror other(dir.path());
  QVERIFY(other.log.TakeLeftRecords().empty());
}

// A recovery folder that is another user's or that others may enter is never read or written:
// told once, and the recording goes on without a recovery file.
void TestRecoveryLog::folderOfOthersIsNotUsed_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("otherOwner");
  QTest::addColumn<QString>("reason");
  QTest::newRow("others may write") << 0777 << false << Strings::kRecoveryFolderShared;
  QTest::newRow("others may read") << 0755 << false << Strings::kRecoveryFolderShared;
  QTest::newRow("the group may enter") << 0710 << false << Strings::kRecoveryFolderShared;
  QTest::newRow("another user's") << 0700 << true << Strings::kRecoveryFolderOtherOwner;
}

void TestRecoveryLog::folderOfOthersIsNotUsed() {
  QFETCH(int, mode);
  QFETCH(bool, otherOwner);
  QFETCH(QString, reason);
  if (otherOwner && !OtherUser::SkipReason().isEmpty()) QSKIP(qPrintable(OtherUser::SkipReason()));
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("vestaplot"));
  QVERIFY(QDir().mkdir(folder));
  const QString left = QDir(folder).filePath(QStringLiteral("recovery-999999999-0.csv"));
  WriteFile(left, kStartLine.toUtf8() + "\r\n");
  const QByteArray name = QFile::encodeName(folder);
  QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
  if (otherOwner) QCOMPARE(::chown(name.constData(), OtherUser::kUid, OtherUser::kGid), 0);
  Mirror m(folder);
  QVERIFY(m.log.TakeLeftRecords().empty());
  m.Append(kStartLine);
  m.Advance(RecoveryLog::kRetryMs * 2);
  QCOMPARE(m.failures.size(), 1);
  QVERIFY2(m.failures[0].contains(reason), qPrintable(m.failures[0]));
  QVERIFY(!m.log.IsOpen());
  QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
           QStringList{QFileInfo(left).fileName()});

  // Made private again, it is used as before.
  QCOMPARE(::chmod(name.constData(), 0700), 0);
  if (otherOwner) QCOMPARE(::chown(name.constData(), ::geteuid(), ::getegid()), 0);
  m.Advance(RecoveryLog::kRetryMs);
  QVERIFY(m.log.IsOpen());
  QCOMPARE(m.recoveries.size(), 1);
}

// Another local user who may write this user's recovery folder plants a forged record to be
// restored and links where the lock's temporary files go: nothing is offered, and nothing of this
// user's is overwritten.
void TestRecoveryLog::anotherUserPlantsInTheFolder() {
  if (!OtherUser::SkipReason().isEmpty()) QSKIP(qPrintable(OtherUser::SkipReason()));
  QTemporaryDir base;
  QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
  const QString folder = base.filePath(QStringLiteral("vestaplot"));
  QVERIFY(QDir().mkdir(folder));
  QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
  const QString precious = base.filePath(QStringLiteral("precious.csv"));
  WriteFile(precious, "measured for a month\r\n");
  Plant plant;
  plant.forged = QFile::encodeName(folder + "/recovery-1-0.csv");
  plant.forgedLock = plant.forged + ".lock";
  plant.target = QFile::encodeName(precious);
  // The names an instance of this process takes, and the lock's temporary names beside them.
  for (int n = 0; n < 3; ++n) {
    const QByteArray lock = QFile::encodeName(
        folder + QStringLiteral("/recovery-%1-%2.csv.lock").arg(::getpid()).arg(n));
    for (int call = 1; call <= 300; ++call)
      plant.links << lock + ".new-" + QByteArray::number(::getpid()) + '-' +
                         QByteArray::number(call);
  }
  {
    OtherUser attacker(PlantInFolder, &plant);
    for (int i = 0; i < 5000 && !QFileInfo(QFile::decodeName(plant.links.last())).isSymLink(); ++i)
      ::usleep(1000);
    QVERIFY(QFileInfo(QFile::decodeName(plant.links.last())).isSymLink());
    Mirror m(folder);
    QVERIFY(m.log.TakeLeftRecords().empty());
    m.Append(kStartLine);
    m.Append(QStringLiteral("1;00:00:02; 25.37; 24.10; 12.00"));
    QCOMPARE(m.failures.size(), 1);
    // The lock alone, taken straight in that folder, never follows a link either.
    for (int n = 0; n < 3; ++n) {
      RecoveryLock::Outcome outcome{};
      RecoveryLock::TryTake(
          folder + QStringLiteral("/recovery-%1-%2.csv.lock").arg(::getpid()).arg(n), &outcome);
    }
  }
  QCOMPARE(ReadAll(precious), QByteArray("measured for a month\r\n"));
}

QTEST_GUILESS_MAIN(TestRecoveryLog)
#include "tst_recoverylog.moc"
