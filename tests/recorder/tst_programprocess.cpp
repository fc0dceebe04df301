/*
 * Runs the recorder as a child process with a program file written for the purpose. A valid ramp
 * is followed by polling the metrics page and collecting the setpoints it shows, which are judged
 * after the recorder has stopped; a program beyond its own limits is judged by exit code and error
 * output. Each test has its own folder and process, so their order does not matter.
 */
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "LoopbackHttp.h"

namespace {

// The brace after the name keeps a longer metric name with the same beginning from matching. The
// value is what follows the last space, so a line ending in "} 80" gives 80. Without a matching
// line the result is empty, not zero.
std::optional<double> Sample(const QByteArray& scrape, const QByteArray& name) {
  for (const QByteArray& line : scrape.split('\n'))
    if (line.startsWith(name + "{") && line.contains("serial=\"KV-104517\""))
      return line.mid(line.lastIndexOf(' ') + 1).toDouble();
  return std::nullopt;
}

}  // namespace

// vestaplot-record itself running a program on the demo's "Lab Thermostat", seen from outside
// through its metrics as the thermostat's setpoint follows a steep ramp.
class TestProgramProcess : public QObject {
  Q_OBJECT

 private slots:
  void SetPointFollowsASteepRamp();
  void RefusesABadProgram();
};

void TestProgramProcess::SetPointFollowsASteepRamp() {
  QTemporaryDir dir;
  const QString program = dir.filePath(QStringLiteral("ramp.vtp"));
  {
    // The block ends the life of f, which flushes and closes the file before the recorder reads
    // it.
    QFile f(program);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The demo's bath holds 37 °C: 43 K at 100 K/min take 26 s.
    f.write("limits; 0; 95\nramp; 80; 100\ndwell; 1:00:00\n");
  }
  const int port = FreePort();
  QProcess recorder;
  recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  recorder.start(QStringLiteral(VP_RECORDER_BINARY),
                 {"--demo", "--device", "Lab", "--program", program, "--metrics",
                  QStringLiteral("127.0.0.1:%1").arg(port), "--output", dir.filePath("records")});
  QVERIFY(recorder.waitForStarted());

  // Both lists take a reading only when it differs from the last one, so their sizes count steps,
  // not scrapes.
  QList<double> programSetPoints;
  QList<double> thermostatSetPoints;
  const QDeadlineTimer deadline(90000);
  while (!deadline.hasExpired() && recorder.state() == QProcess::Running) {
    const QByteArray scrape = HttpGet(port, "GET /metrics HTTP/1.0\r\n\r\n");
    const auto planned = Sample(scrape, "vestaplot_program_setpoint_celsius");
    const auto actual = Sample(scrape, "vestaplot_setpoint_celsius");
    if (planned && (programSetPoints.isEmpty() || programSetPoints.last() != *planned))
      programSetPoints.append(*planned);
    if (actual && (thermostatSetPoints.isEmpty() || thermostatSetPoints.last() != *actual))
      thermostatSetPoints.append(*actual);
    if (!thermostatSetPoints.isEmpty() && thermostatSetPoints.last() == 80.0) break;
    QTest::qWait(250);
  }
  // Stopped before the checks on the setpoints, because a failed check leaves the function at
  // once.
  recorder.terminate();
  QVERIFY(recorder.waitForFinished(10000));
  QCOMPARE(recorder.exitCode(), 0);

  const QString seen = QStringLiteral("program %1, thermostat %2")
                           .arg(QString::number(programSetPoints.size()),
                                QString::number(thermostatSetPoints.size()));
  QVERIFY2(!thermostatSetPoints.isEmpty() && thermostatSetPoints.last() == 80.0, qPrintable(seen));
  // On its way up, at the pace of the write rule (every 10 s), never down.
  int between = 0;
  for (qsizetype i = 0; i < thermostatSetPoints.size(); ++i) {
    if (thermostatSetPoints[i] > 37.0 && thermostatSetPoints[i] < 80.0) ++between;
    if (i > 0) QVERIFY(thermostatSetPoints[i] > thermostatSetPoints[i - 1]);
  }
  // At 100 K/min the ramp passes about 53.7 °C after 10 s and 70.3 °C after 20 s, so two writes
  // between the ends are typical; one more or less depends on when the first falls.
  QVERIFY2(between >= 1 && between <= 3, qPrintable(seen));
  // The program's own setpoint has to move in finer steps than those written to the thermostat.
  QVERIFY2(programSetPoints.size() >= 5, qPrintable(seen));
  for (qsizetype i = 1; i < programSetPoints.size(); ++i)
    QVERIFY(programSetPoints[i] > programSetPoints[i - 1]);
}

void TestProgramProcess::RefusesABadProgram() {
  QTemporaryDir dir;
  const QString program = dir.filePath(QStringLiteral("bad.vtp"));
  {
    QFile f(program);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("limits; 0; 95\nramp; 120; 1\n");
  }
  QProcess recorder;
  recorder.start(QStringLiteral(VP_RECORDER_BINARY),
                 {"--demo", "--device", "Lab", "--program", program, "--output", dir.path()});
  QVERIFY(recorder.waitForFinished(20000));
  QCOMPARE(recorder.exitCode(), 2);
  QVERIFY2(QString::fromUtf8(recorder.readAllStandardError())
               .contains(QStringLiteral("строка 2: температура 120 вне пределов программы 0…95")),
           "");
}

QTEST_GUILESS_MAIN(TestProgramProcess)
#include "tst_programprocess.moc"
