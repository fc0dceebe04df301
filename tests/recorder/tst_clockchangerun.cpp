#include <signal.h>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>

#include "RecorderFixture.h"

// The real recorder on its demo thermostats under faketime (Debian's package), in Berlin, across
// the end of summer time: at 03:00 CEST on 25 October 2026 the local clock goes back to 02:00
// CET. The library is preloaded into the program itself (the faketime command would stand between
// this test and the program's signals). Skipped where faketime is not installed. Real time runs
// here: every wait has a deadline.
class TestClockChangeRun : public QObject {
  Q_OBJECT

 private slots:
  void autumnChangeInBerlin();
};

void TestClockChangeRun::autumnChangeInBerlin() {
  const QString library = QStringLiteral(VP_LIBFAKETIME);
  if (library.isEmpty() || !QFile::exists(library))
    QSKIP("faketime is not installed (Debian package faketime)");

  // Six seconds before the change, in UTC so that the start does not depend on the zone.
  const QDateTime start(QDate(2026, 10, 25), QTime(0, 59, 54), Qt::UTC);
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("records"));
  const int port = FreePort();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  // The clocks of the program start at `start` and run at their pace from there.
  const qint64 offset = start.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch();
  env.insert(QStringLiteral("FAKETIME"),
             (offset >= 0 ? QStringLiteral("+") : QString()) + QString::number(offset));
  env.insert(QStringLiteral("LD_PRELOAD"), library);
  // The sanitizers' runtime need not be the first library when faketime is preloaded.
  env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                 QStringLiteral(":verify_asan_link_order=0"));
  QProcess recorder;
  recorder.setProcessEnvironment(env);
  recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  recorder.start(QStringLiteral(VP_RECORDER_BINARY),
                 {QStringLiteral("--demo"), QStringLiteral("--metrics"),
                  QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--output"), folder});
  QVERIFY(recorder.waitForStarted());
  auto stop = qScopeGuard([&recorder] {
    if (recorder.state() == QProcess::NotRunning) return;
    recorder.kill();
    recorder.waitForFinished(5000);
  });

  // Until both demo thermostats have recorded well past the change: 7 lines are 12 s.
  auto files = [&] { return QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files); };
  auto enough = [&] {
    const QStringList names = files();
    if (names.size() < 2) return false;
    for (const QString& name : names)
      if (ReadRecord(QDir(folder).filePath(name)).DataLines().size() < 7) return false;
    return true;
  };
  const QDeadlineTimer deadline(60000);
  while (!enough() && !deadline.hasExpired() && recorder.state() == QProcess::Running)
    QTest::qWait(250);
  QVERIFY2(enough(), "the demo thermostats did not record past the change");

  // Exported timestamps are Unix time: after the change as before it, within the run's span.
  const QByteArray reply = HttpGet(port, "GET /metrics HTTP/1.0\r\n\r\n");
  QCOMPARE(StatusOf(reply), 200);
  const double first = double(start.toSecsSinceEpoch());
  int stamps = 0;
  for (const QByteArray& line : reply.split('\n')) {
    if (!line.startsWith("vestaplot_last_cycle_timestamp_seconds{")) continue;
    const double stamp = line.mid(line.lastIndexOf(' ') + 1).toDouble();
    QVERIFY2(stamp >= first + 12 && stamp < first + 120, line.constData());
    ++stamps;
  }
  QCOMPARE(stamps, 2);

  QCOMPARE(::kill(pid_t(recorder.processId()), SIGTERM), 0);
  QVERIFY(recorder.waitForFinished(20000));
  QCOMPARE(recorder.exitCode(), 0);

  for (const QString& name : files()) {
    // The file name and the start line keep the local wall clock read at the start (CEST).
    QVERIFY2(name.contains(QStringLiteral("_2026-10-25_02-59-5")), qPrintable(name));
    const ReadBack back = ReadRecord(QDir(folder).filePath(name));
    QVERIFY(back.result.ok);
    QVERIFY2(back.lines.first().startsWith(QStringLiteral(">25/10/2026 02:59:5")),
             qPrintable(back.lines.first()));
    // Record time runs on from day 1 at 00:00 in poll periods, never back by the hour.
    const QList<double>& xs = back.xs[0];
    QVERIFY((xs.first() - EncodeDateTime(2026, 10, 1)) * 86400 < 5);
    for (qsizetype i = 1; i < xs.size(); ++i) {
      const double seconds = (xs[i] - xs[i - 1]) * 86400;
      QVERIFY2(seconds > 0.5 && seconds < 4,
               qPrintable(QStringLiteral("%1: line %2 is %3 s after the one before")
                              .arg(name)
                              .arg(i)
                              .arg(seconds)));
    }
  }
}

QTEST_GUILESS_MAIN(TestClockChangeRun)
#include "tst_clockchangerun.moc"
