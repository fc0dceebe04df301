/*
 * Runs a simulated thermostat against a hand-driven clock, so hours of heating and cooling pass
 * without waiting. Commands go in as text lines through HandleCommand, and their replies are
 * compared byte for byte, which pins down the status codes and number formats. The thermal
 * behaviour is checked by advancing the clock and then reading temperature, power and readiness.
 * Each test builds its own clock first and the thermostat on it second, so the clock outlives the
 * thermostat and no state passes between tests.
 */
#include <QtTest>

#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"

namespace {
// Milliseconds, the unit Advance takes. The 64-bit type matters for the longest span below, ten
// years, which is 315,360,000,000 ms and would overflow 32 bits.
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

// Takes the third field of a reply: "00000000 0 37.00\r" loses its CR, splits into address, status
// and value, and gives "37.00". A reply with fewer fields gives an empty array, so the comparison
// fails instead of the index going out of range.
QByteArray Value(const QByteArray& reply) {
  return reply.trimmed().split(' ').value(2);
}
}  // namespace

// Qt Test finds the private slots by name. A slot ending in _data fills the table for the slot it
// is named after, which then runs once per row, so both names must change together.
class TestThermostat : public QObject {
  Q_OBJECT

 private slots:
  void answersCommands_data();
  void answersCommands();
  void writtenSetPointIsReadBack();
  void switchedOffRefusesEveryCommand();
  void settlesToSetPoint_data();
  void settlesToSetPoint();
  void heatsAndCoolsAtItsOwnRate_data();
  void heatsAndCoolsAtItsOwnRate();
  void readyNeedsTheBathToStayInBand();
  void outerFollowsSlowly();
  void alarmFlags();
  void clockGoingBackOrJumping();
};

// The column names and types must match the QFETCH calls in answersCommands. A reply holds eight
// zeros, a status code and a value, ended by CR; with a status other than 0 the value is a plain
// 0.
void TestThermostat::answersCommands_data() {
  QTest::addColumn<QByteArray>("command");
  QTest::addColumn<QByteArray>("reply");

  // A bath resting at 20 °C with setpoint 25, before any time has passed.
  QTest::newRow("inner") << QByteArray(":00000000 dat.t.1 rd\r")
                         << QByteArray("00000000 0 20.00\r");
  QTest::newRow("outer") << QByteArray(":00000000 dat.t.2 rd\r")
                         << QByteArray("00000000 0 20.00\r");
  // Power has one decimal where temperatures have two. It is already above zero before any time
  // has passed, because the setpoint lies five degrees above the bath.
  QTest::newRow("power") << QByteArray(":00000000 pid.1.pwr rd\r")
                         << QByteArray("00000000 0 16.7\r");
  QTest::newRow("alarm") << QByteArray(":00000000 alm.status rd\r")
                         << QByteArray("00000000 0 000000\r");
  QTest::newRow("ready") << QByteArray(":00000000 isrdy rd\r") << QByteArray("00000000 0 0\r");
  QTest::newRow("setpoint") << QByteArray(":00000000 set.val rd\r")
                            << QByteArray("00000000 0 25.00\r");
  // A command may end in LF, CR or nothing, but the reply ends in CR regardless.
  QTest::newRow("console LF") << QByteArray(":00000000 set.val rd\n")
                              << QByteArray("00000000 0 25.00\r");
  QTest::newRow("no terminator") << QByteArray(":00000000 set.val rd")
                                 << QByteArray("00000000 0 25.00\r");
  // Eight hex digits of either case make a valid address, and the reply still carries zeros rather
  // than echoing it. A run of blanks separates fields like a single one.
  QTest::newRow("other address, extra blanks")
      << QByteArray(":0A1b0000   set.val  rd\r") << QByteArray("00000000 0 25.00\r");

  // Status 0 for a write returns the new setpoint in the two-decimal form, whatever notation it
  // was written in.
  QTest::newRow("write") << QByteArray(":00000000 set.val wr 30\r")
                         << QByteArray("00000000 0 30.00\r");
  // Both limits belong to the range: -50 and 300 are accepted, while -50.5 and 300.01 below get
  // status 5.
  QTest::newRow("write low limit")
      << QByteArray(":00000000 set.val wr -50\r") << QByteArray("00000000 0 -50.00\r");
  QTest::newRow("write high limit")
      << QByteArray(":00000000 set.val wr 300.0\r") << QByteArray("00000000 0 300.00\r");
  QTest::newRow("write plus sign")
      << QByteArray(":00000000 set.val wr +42.5\r") << QByteArray("00000000 0 42.50\r");
  QTest::newRow("write bare fraction")
      << QByteArray(":00000000 set.val wr .5\r") << QByteArray("00000000 0 0.50\r");
  QTest::newRow("write exponent") << QByteArray(":00000000 set.val wr 1.5e2\r")
                                  << QByteArray("00000000 0 150.00\r");

  QTest::newRow("above range") << QByteArray(":00000000 set.val wr 300.01\r")
                               << QByteArray("00000000 5 0\r");
  QTest::newRow("below range") << QByteArray(":00000000 set.val wr -50.5\r")
                               << QByteArray("00000000 5 0\r");
  // Too large for a double, yet well formed as a number, so it counts as out of range (5) and not
  // as unreadable (2).
  QTest::newRow("huge") << QByteArray(":00000000 set.val wr 1e999\r")
                        << QByteArray("00000000 5 0\r");
  QTest::newRow("not a number") << QByteArray(":00000000 set.val wr abc\r")
                                << QByteArray("00000000 2 0\r");
  QTest::newRow("decimal comma") << QByteArray(":00000000 set.val wr 25,5\r")
                                 << QByteArray("00000000 2 0\r");
  // A missing value is a bad value, status 2, and not a malformed line, status 1.
  QTest::newRow("no value") << QByteArray(":00000000 set.val wr\r") << QByteArray("00000000 2 0\r");
  // Qt's own number parsing accepts inf and nan, so they need refusing separately. A NaN compares
  // false with both limits and would slip through a check written as "below or above".
  QTest::newRow("inf") << QByteArray(":00000000 set.val wr inf\r") << QByteArray("00000000 2 0\r");
  QTest::newRow("nan") << QByteArray(":00000000 set.val wr nan\r") << QByteArray("00000000 2 0\r");
  QTest::newRow("double sign") << QByteArray(":00000000 set.val wr +-5\r")
                               << QByteArray("00000000 2 0\r");

  QTest::newRow("unknown path") << QByteArray(":00000000 dat.t.3 rd\r")
                                << QByteArray("00000000 3 0\r");
  // Both the path and the operation are unknown here; status 3 shows that the path is judged
  // first.
  QTest::newRow("unknown path, unknown operation")
      << QByteArray(":00000000 foo get\r") << QByteArray("00000000 3 0\r");
  QTest::newRow("unknown operation")
      << QByteArray(":00000000 dat.t.1 get\r") << QByteArray("00000000 4 0\r");
  // The operation wr exists, but not for this path, so the answer is the same 4 as for an
  // operation nobody knows.
  QTest::newRow("write to a reading")
      << QByteArray(":00000000 dat.t.1 wr 5\r") << QByteArray("00000000 4 0\r");

  // Status 1 is for a line of the wrong shape. Shape comes before meaning: several rows below name
  // the valid path dat.t.1 and still get 1.
  QTest::newRow("empty line") << QByteArray("\r") << QByteArray("00000000 1 0\r");
  QTest::newRow("words") << QByteArray("hello\n") << QByteArray("00000000 1 0\r");
  QTest::newRow("no colon") << QByteArray("00000000 dat.t.1 rd\r") << QByteArray("00000000 1 0\r");
  QTest::newRow("short address") << QByteArray(":0000 dat.t.1 rd\r")
                                 << QByteArray("00000000 1 0\r");
  QTest::newRow("address not hex")
      << QByteArray(":0000000G dat.t.1 rd\r") << QByteArray("00000000 1 0\r");
  QTest::newRow("no operation") << QByteArray(":00000000 dat.t.1\r")
                                << QByteArray("00000000 1 0\r");
  // A read takes no value and a write at most one; anything more spoils the shape of the line.
  QTest::newRow("read with a value")
      << QByteArray(":00000000 dat.t.1 rd 5\r") << QByteArray("00000000 1 0\r");
  QTest::newRow("write two values")
      << QByteArray(":00000000 set.val wr 1 2\r") << QByteArray("00000000 1 0\r");
  // These bytes are negative where char is signed, which character classification has to
  // withstand; the answer is that of any malformed line.
  QTest::newRow("8-bit bytes") << QByteArray("\xd0\xe0\xe7 \xff\x80\r")
                               << QByteArray("00000000 1 0\r");
}

// A new thermostat for every row keeps a written setpoint from reaching the next one. The clock is
// never advanced, so the temperatures are exactly the starting ones.
void TestThermostat::answersCommands() {
  QFETCH(QByteArray, command);
  QFETCH(QByteArray, reply);
  ManualTime time(EncodeDateTime(2026, 3, 1, 9));
  VirtualThermostat thermostat(time, 20.0, 25.0);
  QCOMPARE(thermostat.HandleCommand(command), reply);
}

void TestThermostat::writtenSetPointIsReadBack() {
  ManualTime time;
  VirtualThermostat thermostat(time);
  thermostat.HandleCommand(":00000000 set.val wr 61.25\r");
  QCOMPARE(thermostat.HandleCommand(":00000000 set.val rd\r"), QByteArray("00000000 0 61.25\r"));
  // A refused value leaves the setpoint as it was.
  thermostat.HandleCommand(":00000000 set.val wr 1000\r");
  // The value 1000 fails on range and x on form, so both ways of refusing a value are shown to
  // leave 61.25 in place.
  thermostat.HandleCommand(":00000000 set.val wr x\r");
  QCOMPARE(thermostat.SetPoint(), 61.25);
}

// Being off outranks every other status: the unknown path, the garbage and the empty line would
// otherwise give 3, 1 and 1. The refused write must also leave no trace in the setpoint.
void TestThermostat::switchedOffRefusesEveryCommand() {
  ManualTime time;
  VirtualThermostat thermostat(time, 25.0, 25.0);
  thermostat.SetSwitchedOn(false);
  for (const QByteArray& command :
       {QByteArray(":00000000 dat.t.1 rd\r"), QByteArray(":00000000 set.val wr 30\r"),
        QByteArray(":00000000 dat.t.9 rd\r"), QByteArray("garbage\r"), QByteArray("\r")})
    QCOMPARE(thermostat.HandleCommand(command), QByteArray("00000000 6 0\r"));
  QCOMPARE(thermostat.SetPoint(), 25.0);

  // Off, the heater is off and the bath cools.
  time.Advance(10 * kMinute);
  thermostat.Update();
  QCOMPARE(thermostat.Power(), 0.0);
  // The bath began at 25, so it has to lose more than five degrees in the ten minutes.
  QVERIFY(thermostat.InnerTemperature() < 20.0);

  thermostat.SetSwitchedOn(true);
  QCOMPARE(thermostat.HandleCommand(":00000000 set.val rd\r"), QByteArray("00000000 0 25.00\r"));
}

// The hours column is the time a row gets to settle, so it has to grow when the heater is
// weakened: 20 to 300 gets 3 hours at rate 18 but 16 at rate 4.
void TestThermostat::settlesToSetPoint_data() {
  QTest::addColumn<double>("start");
  QTest::addColumn<double>("setPoint");
  QTest::addColumn<int>("hours");
  QTest::addColumn<double>("heaterRate");
  QTest::newRow("body temperature") << 20.0 << 37.0 << 1 << 18.0;
  QTest::newRow("top of range") << 20.0 << 300.0 << 3 << 18.0;
  QTest::newRow("bottom of range") << 20.0 << -50.0 << 8 << 18.0;
  QTest::newRow("cooling from hot") << 250.0 << 30.0 << 8 << 18.0;
  QTest::newRow("weak heater, top of range") << 20.0 << 300.0 << 16 << 4.0;
  QTest::newRow("weak heater, cooling") << 90.0 << 30.0 << 12 << 4.0;
}

void TestThermostat::settlesToSetPoint() {
  QFETCH(double, start);
  QFETCH(double, setPoint);
  QFETCH(int, hours);
  QFETCH(double, heaterRate);
  ManualTime time(EncodeDateTime(2026, 3, 1));
  VirtualThermostat thermostat(time, start, setPoint);
  thermostat.SetHeaterRate(heaterRate);
  // The sign makes passing the setpoint positive in both directions. Cooling from 250 to 30, a
  // reading of 29.6 gives -1 * (29.6 - 30) = 0.4, while readings still on the way are negative and
  // leave the maximum at 0.
  const double rising = setPoint > start ? 1.0 : -1.0;
  double overshoot = 0.0;
  for (std::int64_t t = 0; t < hours * kHour; t += 10 * kSecond) {
    time.Advance(10 * kSecond);
    thermostat.Update();
    QVERIFY2(thermostat.Power() >= 0.0 && thermostat.Power() <= 100.0,
             qPrintable(QString::number(thermostat.Power())));
    overshoot = std::max(overshoot, rising * (thermostat.InnerTemperature() - setPoint));
  }
  QVERIFY2(std::abs(thermostat.InnerTemperature() - setPoint) < 0.05,
           qPrintable(QString::number(thermostat.InnerTemperature())));
  QVERIFY2(overshoot < 1.0, qPrintable(QString::number(overshoot)));
  QVERIFY(thermostat.Ready());
  QCOMPARE(thermostat.HandleCommand(":00000000 isrdy rd\r"), QByteArray("00000000 0 1\r"));
  // Stricter than the 0.05 above: the reading must round to the setpoint at two decimals, so it
  // has to be within about 0.005.
  QCOMPARE(Value(thermostat.HandleCommand(":00000000 dat.t.1 rd\r")),
           QByteArray::number(setPoint, 'f', 2));

  // And it stays there for a day.
  for (int i = 0; i < 24; ++i) {
    // One step of an hour, 360 times the step used while settling, so the model must stay stable
    // however seldom it is updated.
    time.Advance(kHour);
    thermostat.Update();
    QVERIFY(std::abs(thermostat.InnerTemperature() - setPoint) < 0.05);
  }
}

void TestThermostat::heatsAndCoolsAtItsOwnRate_data() {
  QTest::addColumn<double>("heaterRate");
  QTest::newRow("strong") << 18.0;
  QTest::newRow("lab") << 6.0;
  QTest::newRow("weak") << 3.0;
}

void TestThermostat::heatsAndCoolsAtItsOwnRate() {
  QFETCH(double, heaterRate);
  ManualTime time(EncodeDateTime(2026, 3, 1));
  VirtualThermostat thermostat(time, 40.0, 40.0);
  thermostat.SetHeaterRate(heaterRate);
  // Held where it was, then the fastest minute up and, from the top, down.
  time.Advance(10 * 60 * kSecond);
  QVERIFY(std::abs(thermostat.InnerTemperature() - 40.0) < 0.01);
  // Returns the largest change within one minute over eight hours, in degrees per minute, so it
  // compares directly with the heater rate. It leaves the bath near the new setpoint, which is why
  // the upward run must come first: the downward one starts from its 90 degrees.
  auto fastest = [&](double setPoint) {
    thermostat.SetSetPoint(setPoint);
    double most = 0;
    for (int minute = 0; minute < 8 * 60; ++minute) {
      const double before = thermostat.InnerTemperature();
      time.Advance(60 * kSecond);
      thermostat.Update();
      most = std::max(most, std::abs(thermostat.InnerTemperature() - before));
    }
    return most;
  };
  const double up = fastest(90.0);
  // For rate 18 the fastest minute up must lie above 10.8 and not exceed 18; the fastest minute
  // down, checked below, must lie between 2.7 and 9.
  QVERIFY2(up <= heaterRate && up > heaterRate * 0.6, qPrintable(QString::number(up)));
  const double down = fastest(40.0);
  // The cooling machine is sized to the heater: a weaker bath also cools more slowly.
  QVERIFY2(down > heaterRate * 0.15 && down < heaterRate * 0.5, qPrintable(QString::number(down)));
}

void TestThermostat::readyNeedsTheBathToStayInBand() {
  ManualTime time;
  VirtualThermostat thermostat(time, 25.0, 25.0);
  // The bath starts on its setpoint, so the wait counts from construction. Not ready at 29 seconds
  // and ready at 31 places the required time between the two.
  time.Advance(29 * kSecond);
  QCOMPARE(thermostat.HandleCommand(":00000000 isrdy rd\r"), QByteArray("00000000 0 0\r"));
  time.Advance(2 * kSecond);
  QCOMPARE(thermostat.HandleCommand(":00000000 isrdy rd\r"), QByteArray("00000000 0 1\r"));

  // A new setpoint takes the bath out of the band; back in it, it must wait again.
  thermostat.HandleCommand(":00000000 set.val wr 26\r");
  QCOMPARE(thermostat.HandleCommand(":00000000 isrdy rd\r"), QByteArray("00000000 0 0\r"));
  // Minus one means the band has not been reached yet, since 0 is a valid loop time.
  std::int64_t inBandAt = -1;
  for (std::int64_t t = 0; t < kHour && !thermostat.Ready(); t += kSecond) {
    time.Advance(kSecond);
    thermostat.Update();
    if (inBandAt < 0 && std::abs(thermostat.InnerTemperature() - 26.0) <= 0.1) inBandAt = t;
  }
  QVERIFY(thermostat.Ready());
  QVERIFY(inBandAt >= 0);
}

void TestThermostat::outerFollowsSlowly() {
  ManualTime time;
  VirtualThermostat thermostat(time, 20.0, 80.0);
  time.Advance(5 * kMinute);
  thermostat.Update();
  const double inner = thermostat.InnerTemperature();
  const double outer = thermostat.OuterTemperature();
  QVERIFY(outer > 20.0);
  // Five minutes into heating, the outer circuit must have started to warm but still trail the
  // bath clearly.
  QVERIFY(inner - outer > 5.0);
  time.Advance(5 * kHour);
  thermostat.Update();
  // Settled, the outer circuit sits a little below the bath, losing heat to the room.
  QVERIFY(thermostat.OuterTemperature() < 80.0);
  QVERIFY(thermostat.OuterTemperature() > 70.0);
}

void TestThermostat::alarmFlags() {
  ManualTime time;
  VirtualThermostat thermostat(time, 20.0, 25.0);
  // Flags are normalised to six digits: 0 and 1 are kept, x becomes 0 and the missing two are
  // filled with 0, giving 010100.
  thermostat.SetAlarmFlags("01x1");
  QCOMPARE(thermostat.HandleCommand(":00000000 alm.status rd\r"),
           QByteArray("00000000 0 010100\r"));
  // Over-temperature raises the first flag by itself.
  VirtualThermostat hot(time, 310.0, 300.0);
  QCOMPARE(hot.HandleCommand(":00000000 alm.status rd\r"), QByteArray("00000000 0 100000\r"));
  // The flag follows the temperature and does not latch: once the bath has cooled from 310 towards
  // 300, it clears without a reset.
  time.Advance(2 * kHour);
  QCOMPARE(hot.HandleCommand(":00000000 alm.status rd\r"), QByteArray("00000000 0 000000\r"));
}

// The bath follows elapsed time: the wall clock set back or a year ahead moves it not at all.
void TestThermostat::clockGoingBackOrJumping() {
  ManualTime time(EncodeDateTime(2026, 3, 1));
  VirtualThermostat thermostat(time, 20.0, 60.0);
  time.Advance(kMinute);
  thermostat.Update();
  const double after = thermostat.InnerTemperature();
  time.SetNow(EncodeDateTime(2026, 2, 1));
  thermostat.Update();
  QCOMPARE(thermostat.InnerTemperature(), after);
  time.SetNow(EncodeDateTime(2027, 2, 1));
  thermostat.Update();
  QCOMPARE(thermostat.InnerTemperature(), after);
  // A minute of elapsed time must heat the bath again, so neither clock change has stalled the
  // model.
  time.Advance(kMinute);
  thermostat.Update();
  QVERIFY(thermostat.InnerTemperature() > after);
  // Years of a suspend later: settled, without integrating the years.
  time.Advance(std::int64_t(10) * 365 * 24 * kHour);
  thermostat.Update();
  QVERIFY(std::abs(thermostat.InnerTemperature() - 60.0) < 0.05);
}

// Needs no display, as it creates a QCoreApplication. The include after it supplies the
// meta-object code, needed here because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestThermostat)
#include "tst_thermostat.moc"
