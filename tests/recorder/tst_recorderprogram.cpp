#include <QDir>
#include <QFile>

#include "RecorderFixture.h"
#include "program/ProgramFile.h"
#include "program/ProgramState.h"

namespace {

Recorder::Options WithProgram(const QByteArray& file, const QString& pattern) {
  Recorder::Options options;
  options.devicePattern = pattern;
  options.program = ProgramFile::Parse(file).program;
  options.programName = QStringLiteral("test.vtp");
  return options;
}

double SetPointOf(SimHidDevice* device) {
  return device->Thermostat().SetPoint();
}

}  // namespace

// A temperature program run by the recorder on the one thermostat its pattern picks.
class TestRecorderProgram : public QObject {
  Q_OBJECT

 private slots:
  void NeedsExactlyOneThermostat_data();
  void NeedsExactlyOneThermostat();
  void RunsAndExportsItsState();
  void GoesOnWhenTheThermostatIsBack();
  void ProtectionBreaksItOff();
  void RestartInTheMiddleOfADwell_data();
  void RestartInTheMiddleOfADwell();
};

void TestRecorderProgram::NeedsExactlyOneThermostat_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<bool>("started");
  QTest::newRow("one") << "lab" << true;
  QTest::newRow("none") << "velquin" << false;
  QTest::newRow("two") << "thermostat" << false;
}

void TestRecorderProgram::NeedsExactlyOneThermostat() {
  QFETCH(QString, pattern);
  QFETCH(bool, started);
  RecorderRig rig;
  rig.Plug("KV-1", "Lab Thermostat");
  rig.Plug("KV-2", "Bath Thermostat");
  rig.recorder =
      std::make_unique<Recorder>(rig.controller, rig.time, rig.time, rig.log, rig.metrics, [&] {
        Recorder::Options o = WithProgram("limits; 0; 90\nstep; 30\n", pattern);
        o.outputDir = rig.folder;
        return o;
      }());
  QCOMPARE(rig.recorder->Start(), started);
  QCOMPARE(rig.LogWith(QStringLiteral("программа выполняется ровно на одном")).size(),
           started ? 0 : 1);
  rig.time.Advance(10000);
  // Refused, nothing is recorded at all: a person sees the run did not begin.
  if (!started) QVERIFY(!rig.Scrape().contains("vestaplot_inner_temperature_celsius{"));
}

void TestRecorderProgram::RunsAndExportsItsState() {
  RecorderRig rig;
  SimHidDevice* lab = rig.Plug("KV-1", "Lab Thermostat", SimFraming::Direct, 20.0);
  rig.Start(WithProgram("limits; 0; 90\nramp; 30; 1\ndwell; 0:10:00\nend; 25\n", "lab"));
  QCOMPARE(rig.LogWith(QStringLiteral("KV-1: программа test.vtp начата")).size(), 1);
  rig.time.Advance(5 * 60000);
  const QByteArray scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, "vestaplot_program_state", "KV-1"), std::optional(1.0));
  QCOMPARE(MetricValue(scrape, "vestaplot_program_step", "KV-1"), std::optional(1.0));
  const double setPoint = *MetricValue(scrape, "vestaplot_program_setpoint_celsius", "KV-1");
  QVERIFY2(std::abs(setPoint - 25.0) < 0.1, qPrintable(QString::number(setPoint)));
  // Five minutes of ramp and ten of dwell are left.
  const double left = *MetricValue(scrape, "vestaplot_program_remaining_seconds", "KV-1");
  QVERIFY2(std::abs(left - 15 * 60) < 5, qPrintable(QString::number(left)));
  QVERIFY(std::abs(SetPointOf(lab) - setPoint) < 0.2);

  // A thermostat that arrives later is recorded, and never gets the program.
  SimHidDevice* late = rig.Plug("KV-3", "Lab Thermostat", SimFraming::Direct, 50.0);
  rig.time.Advance(16 * 60000);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_program_state", "KV-3"), std::optional(0.0));
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_program_step", "KV-3"), std::nullopt);
  QCOMPARE(SetPointOf(late), 50.0);

  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_program_state", "KV-1"), std::optional(4.0));
  QCOMPARE(SetPointOf(lab), 25.0);
  QCOMPARE(rig.LogWith(QStringLiteral("KV-1: программа: завершена")).size(), 1);
  // One line per step, not one per cycle.
  QCOMPARE(rig.LogWith(QStringLiteral("KV-1: программа:")).size(), 3);
}

void TestRecorderProgram::GoesOnWhenTheThermostatIsBack() {
  RecorderRig rig;
  SimHidDevice* lab = rig.Plug("KV-1", "Lab Thermostat", SimFraming::Direct, 20.0);
  rig.Start(WithProgram("limits; 0; 90\nstep; 30\ndwell; 0:10:00\nstep; 40\n", "lab"));
  rig.time.Advance(2 * 60000);
  QCOMPARE(SetPointOf(lab), 30.0);
  rig.controller.Unplug(lab);
  QCOMPARE(rig.LogWith(QStringLiteral("KV-1: программа: пауза: термостат отключён")).size(), 1);
  rig.time.Advance(3 * 60000);
  // Back after three minutes, having forgotten its setpoint: the program writes it again and its
  // dwell goes on where it stood.
  lab = rig.Plug("KV-1", "Lab Thermostat", SimFraming::Direct, 37.0);
  rig.time.Advance(10000);
  QCOMPARE(SetPointOf(lab), 30.0);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_program_state", "KV-1"), std::optional(1.0));
  rig.time.Advance(7 * 60000);
  QCOMPARE(SetPointOf(lab), 30.0);
  rig.time.Advance(2 * 60000);
  QCOMPARE(SetPointOf(lab), 40.0);
}

void TestRecorderProgram::ProtectionBreaksItOff() {
  RecorderRig rig;
  SimHidDevice* lab = rig.Plug("KV-1", "Lab Thermostat", SimFraming::Direct, 20.0);
  rig.Start(WithProgram("limits; 0; 90\nramp; 60; 2\n", "lab"));
  rig.time.Advance(60000);
  lab->Thermostat().SetAlarmFlags("000010");
  rig.time.Advance(4000);
  const double held = SetPointOf(lab);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_program_state", "KV-1"), std::optional(5.0));
  QCOMPARE(rig.LogWith(QStringLiteral("KV-1: программа: прервана: защита: уровень")).size(), 1);
  // Cleared again, it stays broken off: a person decides whether to start it again.
  lab->Thermostat().SetAlarmFlags("000000");
  rig.time.Advance(5 * 60000);
  QCOMPARE(SetPointOf(lab), held);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_program_state", "KV-1"), std::optional(5.0));
}

void TestRecorderProgram::RestartInTheMiddleOfADwell_data() {
  QTest::addColumn<bool>("resume");
  QTest::addColumn<QByteArray>("program");
  QTest::addColumn<QString>("logged");
  QTest::addColumn<double>("state");
  QTest::addColumn<double>("setPointLater");
  const QByteArray soak = "limits; 0; 90\nstep; 26\ndwell; 0:30:00\nstep; 30\n";
  QTest::newRow("resumed") << true << soak
                           << "KV-1: программа test.vtp продолжена после перезапуска с места, "
                              "где она была: шаг 2 из 3: выдержка 1"
                           << 1.0 << 26.0;
  QTest::newRow("not resumed")
      << false << soak << "KV-1: программа test.vtp окончена перезапуском (шаг 2 из 3: выдержка 1"
      << 4.0 << 26.0;
  QTest::newRow("another program")
      << true << QByteArray("limits; 0; 90\nstep; 35\ndwell; 1:00:00\n")
      << "не подходит к этой программе; программа начата сначала" << 1.0 << 35.0;
}

void TestRecorderProgram::RestartInTheMiddleOfADwell() {
  QFETCH(bool, resume);
  QFETCH(QByteArray, program);
  QFETCH(QString, logged);
  QFETCH(double, state);
  QFETCH(double, setPointLater);
  const QByteArray soak = "limits; 0; 90\nstep; 26\ndwell; 0:30:00\nstep; 30\n";
  RecorderRig after;
  const QString kept = QDir(after.folder).filePath(Recorder::ProgramStateName("KV-1"));
  {
    RecorderRig before;
    before.Plug("KV-1", "Lab Thermostat", SimFraming::Direct, 20.0);
    before.Start(WithProgram(soak, "lab"));
    before.time.Advance(12 * 60000);
    // What the disk holds at the moment of a crash: the position of the last few seconds.
    const QString path = QDir(before.folder).filePath(Recorder::ProgramStateName("KV-1"));
    // Written on a thread of its own: the file holds the last few seconds once it has caught up.
    const auto spentMs = [&]() -> qint64 {
      const auto bytes = StateFile::Read(path, SavedProgram::kMaxBytes);
      const auto saved = bytes ? SavedProgram::Read(*bytes) : std::nullopt;
      return saved ? saved->position.spentMs : -1;
    };
    QTRY_VERIFY(spentMs() > 11 * 60000);
    QVERIFY(QDir().mkpath(after.folder));
    QFile source(path);
    QVERIFY2(source.copy(kept), qPrintable(source.errorString() + " " + kept));
  }
  // Back after the crash, the bath still at the dwell's setpoint.
  SimHidDevice* lab = after.Plug("KV-1", "Lab Thermostat", SimFraming::Direct, 26.0);
  Recorder::Options options = WithProgram(program, "lab");
  options.programResume = resume;
  after.Start(options);
  QCOMPARE(after.LogWith(logged).size(), 1);
  // Taking up the run is told in its own line, not by the states it passes on the way.
  QVERIFY(after.LogWith(QStringLiteral("KV-1: программа: пауза")).isEmpty());
  if (!resume) QCOMPARE(after.LogWith(QStringLiteral("KV-1: программа")).size(), 1);
  after.time.Advance(10000);
  QCOMPARE(MetricValue(after.Scrape(), "vestaplot_program_state", "KV-1"), std::optional(state));
  // Of the 30 minutes about 12 were spent before the crash (up to ten seconds not kept).
  after.time.Advance(17 * 60000);
  QCOMPARE(SetPointOf(lab), setPointLater);
  after.time.Advance(2 * 60000);
  QCOMPARE(SetPointOf(lab), resume && program == soak ? 30.0 : setPointLater);
  // Ended by the restart, it leaves nothing to go on with at the next one.
  if (!resume) QTRY_VERIFY(!QFile::exists(kept));
}

QTEST_GUILESS_MAIN(TestRecorderProgram)
#include "tst_recorderprogram.moc"
