/*
 * Starts a child recorder program once per signal and waits for its one tab-separated line:
 * "ready" and two file paths. That line must come before the signal goes out, since it marks the
 * moment to interrupt. Once the child has ended, both files are read back from disk.
 */
#include <signal.h>
#include <QProcess>
#include <QtTest>

#include "RecorderFixture.h"

// A recorder killed or stopped by a signal in the middle of a poll cycle: every complete cycle is
// in each file, whole; a stop signal ends the run with status 0.
class TestRecorderKill : public QObject {
  Q_OBJECT

 private slots:
  void endedInTheMiddleOfACycle_data();
  void endedInTheMiddleOfACycle();
};

void TestRecorderKill::endedInTheMiddleOfACycle_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGKILL") << int(SIGKILL);
  QTest::newRow("SIGTERM") << int(SIGTERM);
  QTest::newRow("SIGINT") << int(SIGINT);
  QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestRecorderKill::endedInTheMiddleOfACycle() {
  QFETCH(int, signal);
  constexpr int kCycles = 6;
  QTemporaryDir dir;
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QStringLiteral(VP_RECORDER_CHILD),
              {dir.filePath("records"), QString::number(kCycles)});
  QVERIFY(child.waitForStarted());
  QByteArray out;
  while (!out.contains('\n') && child.waitForReadyRead(60000)) out += child.readAllStandardOutput();
  const QStringList fields = QString::fromUtf8(out.trimmed()).split(u'\t');
  // If the child exits or stays silent for 60 seconds, the first field is empty and the test fails
  // here.
  QCOMPARE(fields.value(0), QString("ready"));
  QCOMPARE(fields.size(), 3);

  QCOMPARE(::kill(pid_t(child.processId()), signal), 0);
  QVERIFY(child.waitForFinished(60000));
  // SIGKILL cannot be caught; the other signals would also give CrashExit if the child left them
  // unhandled.
  if (signal == SIGKILL) {
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
  } else {
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
  }
  for (const QString& path : fields.mid(1)) {
    const QByteArray bytes = FileBytes(path);
    QVERIFY(bytes.endsWith("\r\n"));
    const ReadBack back = ReadRecord(path);
    QVERIFY(back.result.ok);
    // With 6 cycles this is 7 lines, so an extra line from the interrupted cycle fails too.
    QCOMPARE(back.lines.size(), 1 + kCycles);
    QCOMPARE(back.ys[2].size(), kCycles);
  }
}

QTEST_GUILESS_MAIN(TestRecorderKill)
#include "tst_recorderkill.moc"
