#include <QRegularExpression>
#include <QTest>
#include <cmath>

#include "ProgramFixture.h"

using State = ProgramRunner::State;
using Cause = ProgramRunner::Cause;

// The program engine against the virtual thermostat on manual time.
class TestProgramRunner : public QObject {
  Q_OBJECT

 private slots:
  void RampsWithTheWriteRules_data();
  void RampsWithTheWriteRules();
  void StepsDwellsAndEnds_data();
  void StepsDwellsAndEnds();
  void WritesOnlyAfterAPollCycle();
  void BandHoldsARampAndADwell();
  void BandsLongestWaitPauses();
  void PausesAndEnds_data();
  void PausesAndEnds();
  void ReadBackTolerance_data();
  void ReadBackTolerance();
  void ResumesFromAPosition();
  void StartsInsideItsLimits();
};

void TestProgramRunner::RampsWithTheWriteRules_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<double>("minutes");
  // The least time between two writes before the target's.
  QTest::addColumn<int>("leastGapMs");

  QTest::newRow("by rate") << QByteArray("limits; 0; 100\nramp; 30; 1\n") << 10.0 << 10000;
  QTest::newRow("by time") << QByteArray("limits; 0; 100\nramptime; 25; 0:05:00\n") << 5.0 << 10000;
  QTest::newRow("down") << QByteArray("limits; 0; 100\nramp; 18; 0.5\n") << 4.0 << 10000;
  // 0.1 K/min moves the setpoint by 0.05 K in 30 s: no write for less.
  QTest::newRow("slow") << QByteArray("limits; 0; 100\nramp; 21; 0.1\n") << 10.0 << 30000;
}

void TestProgramRunner::RampsWithTheWriteRules() {
  QFETCH(QByteArray, file);
  QFETCH(double, minutes);
  QFETCH(int, leastGapMs);
  ProgramFixture f;
  f.Start(file);
  const std::int64_t begin = f.time.ElapsedMs();
  f.RunUntilDone(minutes + 1);
  QCOMPARE(f.runner.CurrentState(), State::Ended);
  QCOMPARE(f.runner.CurrentCause(), Cause::Finished);
  const double target = f.runner.CurrentProgram().steps[0].temperature;
  QCOMPARE(f.Bath().SetPoint(), target);
  QCOMPARE(f.writes.back().value, target);
  // The ramp takes its time, to a poll cycle.
  QVERIFY(std::abs(double(f.writes.back().ms - begin) - minutes * 60000) <= 2100);
  for (size_t i = 1; i + 1 < f.writes.size(); ++i) {
    QVERIFY2(f.writes[i].ms - f.writes[i - 1].ms >= leastGapMs, qPrintable(QString::number(i)));
    QVERIFY(std::abs(f.writes[i].value - f.writes[i - 1].value) >= ProgramRunner::kMinChange);
  }
  // Not much fewer writes than the rules allow either.
  const double expected = std::min(minutes * 60000 / leastGapMs, 1e9);
  QVERIFY2(double(f.writes.size()) >= expected * 0.8, qPrintable(QString::number(f.writes.size())));
  QVERIFY(f.errors.isEmpty());
}

void TestProgramRunner::StepsDwellsAndEnds_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QList<double>>("values");
  // The minutes from the start at which each value was written, to a poll cycle.
  QTest::addColumn<QList<double>>("at");

  QTest::newRow("step, dwell, step, end")
      << QByteArray("limits; 0; 100\nstep; 25\ndwell; 0:05:00\nstep; 22\nend\n")
      << QList<double>{25, 22} << QList<double>{0, 5};
  QTest::newRow("end with its setpoint")
      << QByteArray("limits; 0; 100\nstep; 25\ndwell; 0:01:00\nend; 30\nstep; 40\n")
      << QList<double>{25, 30} << QList<double>{0, 1};
  QTest::newRow("no end") << QByteArray("limits; 0; 100\ndwell; 0:02:00\nstep; 24\n")
                          << QList<double>{24} << QList<double>{2};
  QTest::newRow("repeat") << QByteArray(
                                 "limits; 0; 100\nstep; 25\ndwell; 0:01:00\nstep; 30\n"
                                 "dwell; 0:01:00\nrepeat; 1; 2\nend\n")
                          << QList<double>{25, 30, 25, 30, 25, 30}
                          << QList<double>{0, 1, 2, 3, 4, 5};
  QTest::newRow("repeat inside a repeat")
      << QByteArray(
             "limits; 0; 100\nstep; 25\nstep; 26\ndwell; 0:01:00\nrepeat; 2; 1\nstep; 30\n"
             "dwell; 0:01:00\nrepeat; 1; 1\n")
      // Steps passed in one cycle write only where they arrive, and nothing that is held already.
      << QList<double>{26, 30, 26, 30} << QList<double>{0, 2, 3, 5};
}

void TestProgramRunner::StepsDwellsAndEnds() {
  QFETCH(QByteArray, file);
  QFETCH(QList<double>, values);
  QFETCH(QList<double>, at);
  ProgramFixture f;
  f.Start(file);
  const std::int64_t begin = f.time.ElapsedMs();
  f.RunUntilDone(20);
  f.RunMinutes(0.1);
  QCOMPARE(f.runner.CurrentState(), State::Ended);
  QCOMPARE(f.runner.StateText(), QStringLiteral("завершена"));
  const std::vector<double> written = f.Values();
  QCOMPARE(QList<double>(written.begin(), written.end()), values);
  for (qsizetype i = 0; i < at.size(); ++i)
    QVERIFY2(std::abs(double(f.writes[size_t(i)].ms - begin) - at[i] * 60000) <= 2100,
             qPrintable(QString::number(i)));
  QCOMPARE(f.Bath().SetPoint(), values.back());
}

void TestProgramRunner::WritesOnlyAfterAPollCycle() {
  ProgramFixture f;
  f.Start("limits; 0; 100\nramp; 30; 2\nstep; 40\n");
  f.RunUntilDone(10);
  f.RunMinutes(0.1);
  const std::vector<QByteArray>& commands = f.device.Commands();
  int writes = 0;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (!commands[i].contains("set.val wr")) continue;
    ++writes;
    // The poll cycle's last request, then the write, then its read-back.
    QVERIFY(i > 0 && commands[i - 1].contains("isrdy rd"));
    QVERIFY(i + 1 < commands.size() && commands[i + 1].contains("set.val rd"));
  }
  QCOMPARE(writes, int(f.writes.size()));
  QVERIFY(writes > 20);
}

void TestProgramRunner::BandHoldsARampAndADwell() {
  // The bath heats at about 18 K/min at full power; a 50 K/min ramp outruns it.
  ProgramFixture f;
  f.Start("limits; 0; 100\nband; 0.5\nramp; 60; 50\ndwell; 0:05:00\nstep; 20\n");
  bool waited = false;
  double furthest = 0;
  while (f.runner.Active()) {
    f.time.Advance(2000);
    waited = waited || f.runner.CurrentState() == State::WaitingForBand;
    if (f.runner.StepNumber() == 2)
      furthest = std::max(furthest, f.runner.SetPoint() - f.Bath().InnerTemperature());
  }
  QVERIFY(waited);
  // Held within the band and one cycle's advance of the bath.
  QVERIFY2(furthest < 0.5 + 50.0 / 30 + 0.2, qPrintable(QString::number(furthest)));
  QCOMPARE(f.runner.CurrentCause(), Cause::Finished);
  // Nominal 48 s of ramp and 5 min of dwell; the bath needs minutes to climb 40 K and to settle.
  const double minutes = double(f.writes.back().ms) / 60000;
  QVERIFY2(minutes > 0.8 + 5 + 1, qPrintable(QString::number(minutes)));
  QCOMPARE(f.Bath().SetPoint(), 20.0);
}

void TestProgramRunner::BandsLongestWaitPauses() {
  ProgramFixture f;
  f.Start("limits; 0; 100\nband; 0.5; 0:01:00\nstep; 60\ndwell; 0:05:00\nstep; 20\n");
  f.RunMinutes(0.9);
  QCOMPARE(f.runner.CurrentState(), State::WaitingForBand);
  QCOMPARE(f.runner.StateText(), QStringLiteral("ожидание: T вне полосы ±0,50 K"));
  f.RunMinutes(0.2);
  QCOMPARE(f.runner.CurrentState(), State::Paused);
  QCOMPARE(f.runner.StateText(), QStringLiteral("пауза: T не достигла полосы"));
  // Paused: nothing more is written, whatever the bath does meanwhile.
  const size_t writes = f.writes.size();
  f.RunMinutes(10);
  QCOMPARE(f.writes.size(), writes);
  QCOMPARE(f.Bath().SetPoint(), 60.0);
  // Resumed with the bath in the band now: the dwell runs its five minutes.
  f.runner.Resume();
  f.RunUntilDone(7);
  QCOMPARE(f.runner.CurrentCause(), Cause::Finished);
  QCOMPARE(f.Bath().SetPoint(), 20.0);
}

void TestProgramRunner::PausesAndEnds_data() {
  QTest::addColumn<QString>("what");
  QTest::addColumn<int>("state");
  QTest::addColumn<QString>("text");

  QTest::newRow("user") << "pause" << int(State::Paused)
                        << QStringLiteral("пауза: по команде пользователя");
  QTest::newRow("manual setpoint")
      << "manual" << int(State::Paused) << QStringLiteral("пауза: уставка задана вручную");
  QTest::newRow("removed") << "removed" << int(State::Paused)
                           << QStringLiteral("пауза: термостат отключён");
  QTest::newRow("stopped") << "stop" << int(State::Ended) << QStringLiteral("остановлена");
  QTest::newRow("protection") << "overheat" << int(State::BrokenOff)
                              << QStringLiteral("прервана: защита: перегрев");
  QTest::newRow("protection while paused")
      << "pause,overheat" << int(State::BrokenOff) << QStringLiteral("прервана: защита: перегрев");
  QTest::newRow("refused write") << "refuse" << int(State::Paused)
                                 << QStringLiteral("пауза: термостат не принял уставку");
}

void TestProgramRunner::PausesAndEnds() {
  QFETCH(QString, what);
  QFETCH(int, state);
  QFETCH(QString, text);
  ProgramFixture f;
  // The thermostat accepts setpoints up to 300 °C; the program's own range goes beyond it.
  f.Start("limits; 0; 400\nramp; 40; 1\nstep; 350\nramp; 30; 1\n");
  f.RunMinutes(3);
  QCOMPARE(f.runner.CurrentState(), State::Running);
  for (const QString& step : what.split(u',')) {
    if (step == QLatin1String("pause")) f.runner.Pause();
    if (step == QLatin1String("manual")) f.runner.Pause(Cause::ManualSetPoint);
    if (step == QLatin1String("removed")) f.runner.Removed();
    if (step == QLatin1String("stop")) f.runner.Stop();
    // The panel reads the conditions from the right-hand end of the value.
    if (step == QLatin1String("overheat")) f.Bath().SetAlarmFlags("000001");
    if (step == QLatin1String("refuse")) f.RunMinutes(20);
    f.RunMinutes(0.1);
  }
  QCOMPARE(int(f.runner.CurrentState()), state);
  QCOMPARE(f.runner.StateText(), text);
  // Whatever stopped it, the thermostat keeps the setpoint it had and nothing more is written.
  const size_t writes = f.writes.size();
  const double held = f.Bath().SetPoint();
  f.RunMinutes(5);
  QCOMPARE(f.writes.size(), writes);
  QCOMPARE(f.Bath().SetPoint(), held);
  if (what == QLatin1String("refuse")) {
    QCOMPARE(f.writes.back().value, 350.0);
    QCOMPARE(held, f.writes[f.writes.size() - 2].value);
  }
  // A refused write shows its error box once, as any refused write does.
  QCOMPARE(f.errors.size(), what == QLatin1String("refuse") ? 1 : 0);
  // A pause can be resumed; an end cannot.
  f.runner.Resume();
  QCOMPARE(f.runner.Active(), state == int(State::Paused));
}

void TestProgramRunner::ReadBackTolerance_data() {
  QTest::addColumn<double>("offset");
  QTest::addColumn<bool>("paused");
  QTest::newRow("same") << 0.0 << false;
  QTest::newRow("0.04 K off") << 0.04 << false;
  QTest::newRow("0.06 K off") << 0.06 << true;
  QTest::newRow("1 K below") << -1.0 << true;
}

void TestProgramRunner::ReadBackTolerance() {
  QFETCH(double, offset);
  QFETCH(bool, paused);
  ProgramFixture f;
  f.writeOffset = offset;
  f.Start("limits; 0; 100\nstep; 30\ndwell; 0:01:00\n");
  f.RunMinutes(0.2);
  QCOMPARE(f.runner.CurrentState() == State::Paused, paused);
  if (paused)
    QCOMPARE(f.runner.StateText(),
             QStringLiteral("пауза: прочитана уставка %1 °C вместо 30,00 °C")
                 .arg(QString::number(30 + offset, 'f', 2).replace(u'.', u',')));
}

void TestProgramRunner::ResumesFromAPosition() {
  const QByteArray file = "limits; 0; 100\nstep; 25\ndwell; 0:30:00\nstep; 30\n";
  ProgramRunner::Position position;
  {
    ProgramFixture f;
    f.Start(file);
    f.RunMinutes(10);
    // The run begins at the first poll cycle's end, a few seconds after the start.
    QVERIFY2(f.runner.StateText().contains(
                 QRegularExpression(QStringLiteral("^шаг 2 из 3: выдержка 09:5[0-9] из 30:00$"))),
             qPrintable(f.runner.StateText()));
    position = f.runner.CurrentPosition();
  }
  // After a crash: the thermostat still holds 25 °C, the program goes on with its dwell.
  ProgramFixture f(25.0, 25.0);
  const ProgramFile::Result r = ProgramFile::Parse(file);
  QVERIFY(f.runner.Restore(*r.program, position));
  QCOMPARE(f.runner.CurrentState(), State::Paused);
  f.runner.Resume();
  f.RunMinutes(19.8);
  QCOMPARE(f.runner.StepNumber(), 2);
  QCOMPARE(f.Bath().SetPoint(), 25.0);
  f.RunMinutes(0.3);
  QCOMPARE(f.runner.CurrentCause(), Cause::Finished);
  QCOMPARE(f.Bath().SetPoint(), 30.0);

  // A position that does not fit the program is refused, whatever the file held.
  ProgramRunner::Position bad = position;
  bad.step = 3;
  QVERIFY(!f.runner.Restore(*r.program, bad));
  bad = position;
  bad.setPoint = 101;
  QVERIFY(!f.runner.Restore(*r.program, bad));
  bad = position;
  bad.repeatsLeft.push_back(0);
  QVERIFY(!f.runner.Restore(*r.program, bad));
  // A ramp from far outside the range would have no time that a number can hold.
  bad = position;
  bad.rampFrom = 2.5e25;
  QVERIFY(!f.runner.Restore(*r.program, bad));
}

void TestProgramRunner::StartsInsideItsLimits() {
  // The thermostat holds 20 °C; a program for 30…50 °C brings it into its range at once and ramps
  // from there.
  ProgramFixture f;
  f.Start("limits; 30; 50\nramp; 40; 1\n");
  f.RunMinutes(0.1);
  QCOMPARE(f.Values(), std::vector<double>{30.0});
  f.RunUntilDone(11);
  QCOMPARE(f.Bath().SetPoint(), 40.0);
  for (const ProgramFixture::Write& w : f.writes) QVERIFY(w.value >= 30 && w.value <= 50);
  QCOMPARE(f.runner.RemainingMs(), std::int64_t(0));
}

QTEST_GUILESS_MAIN(TestProgramRunner)
#include "tst_programrunner.moc"
