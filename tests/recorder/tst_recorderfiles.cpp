#include <signal.h>
#include <sys/stat.h>
#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>
#include <functional>

#include "RecorderFixture.h"

// The program itself, on its demo thermostats, with other things put in place of its data files:
// a FIFO nobody reads and a symlink to a file outside the data folder. Neither may stop the
// recording, be written or be waited on.
//
// Real time runs here (the real program): each wait has a deadline and ends as soon as its
// condition holds.
class TestRecorderFiles : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void fifoAndSymlinkInPlaceOfFiles();

 private:
  QByteArray Scrape() { return HttpGet(port_, "GET /metrics HTTP/1.0\r\n\r\n"); }
  double Value(const QString& name, const QString& serial) {
    return MetricValue(Scrape(), name, serial).value_or(-1);
  }
  bool WaitFor(const std::function<bool()>& condition, int ms = 20000) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QTest::qWait(100);
    }
    return true;
  }
  QString FileOf(const QString& serial) const {
    const QStringList files = QDir(folder_).entryList({serial + QStringLiteral("_*.csv")},
                                                      QDir::AllEntries | QDir::System);
    return files.size() == 1 ? QDir(folder_).filePath(files.first()) : QString();
  }

  QTemporaryDir dir_;
  QString folder_ = dir_.filePath(QStringLiteral("records"));
  QProcess recorder_;
  int port_ = 0;
};

void TestRecorderFiles::initTestCase() {
  port_ = FreePort();
  recorder_.start(
      QStringLiteral(VP_RECORDER_BINARY),
      {"--demo", "--metrics", QStringLiteral("127.0.0.1:%1").arg(port_), "--output", folder_});
  QVERIFY(recorder_.waitForStarted());
  QVERIFY(WaitFor([&] {
    return Value("vestaplot_poll_cycles_total", "KV-104517") >= 2 &&
           Value("vestaplot_poll_cycles_total", "KV-A20931") >= 2;
  }));
}

void TestRecorderFiles::cleanupTestCase() {
  if (recorder_.state() == QProcess::NotRunning) return;
  recorder_.kill();
  recorder_.waitForFinished(5000);
}

void TestRecorderFiles::fifoAndSymlinkInPlaceOfFiles() {
  const QString fifo = FileOf("KV-104517");
  const QString link = FileOf("KV-A20931");
  QVERIFY(!fifo.isEmpty() && !link.isEmpty());
  const QString outside = dir_.filePath("outside.txt");
  {
    QFile out(outside);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write("keep\n") == 5);
  }
  QVERIFY(QFile::rename(fifo, dir_.filePath("first-aside.csv")));
  QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QVERIFY(QFile::rename(link, dir_.filePath("second-aside.csv")));
  QVERIFY(QFile::link(outside, link));

  // Both refused, and both thermostats still polled: the metrics are not frozen.
  const double cycles = Value("vestaplot_poll_cycles_total", "KV-104517");
  QVERIFY2(WaitFor([&] {
             return Value("vestaplot_data_file_ok", "KV-104517") == 0 &&
                    Value("vestaplot_data_file_ok", "KV-A20931") == 0 &&
                    Value("vestaplot_poll_cycles_total", "KV-104517") >= cycles + 3 &&
                    Value("vestaplot_poll_cycles_total", "KV-A20931") >= cycles + 3;
           }),
           Scrape().constData());
  QCOMPARE(FileBytes(outside), QByteArray("keep\n"));
  struct stat st {};
  QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
  QVERIFY(S_ISFIFO(st.st_mode));

  // The names free again: the files are made afresh, each with the lines that waited.
  QVERIFY(QFile::remove(fifo));
  QVERIFY(QFile::remove(link));
  QVERIFY(WaitFor([&] {
    return Value("vestaplot_data_file_ok", "KV-104517") == 1 &&
           Value("vestaplot_data_file_ok", "KV-A20931") == 1;
  }));

  QCOMPARE(::kill(pid_t(recorder_.processId()), SIGTERM), 0);
  QVERIFY(recorder_.waitForFinished(20000));
  QCOMPARE(recorder_.exitStatus(), QProcess::NormalExit);
  QCOMPARE(recorder_.exitCode(), 0);
  const QString log = QString::fromUtf8(recorder_.readAllStandardError());
  QCOMPARE(log.count(QStringLiteral("не обычный файл")), 2);
  QCOMPARE(FileBytes(outside), QByteArray("keep\n"));
  for (const QString& file : {fifo, link}) {
    const ReadBack back = ReadRecord(file);
    QVERIFY(back.result.ok);
    QVERIFY(back.lines.first().startsWith(u'>'));
    QVERIFY2(back.DataLines().size() >= 3, qPrintable(back.lines.join(u'\n')));
  }
}

QTEST_GUILESS_MAIN(TestRecorderFiles)
#include "tst_recorderfiles.moc"
