/*
 * Checks the hand-driven clock and the timers it creates. Advance moves the time forward and runs
 * the handlers that fall due on the way, in order and before it returns, so the tests can compare
 * firing moments exactly. The last test separates the three clocks: local date and time, Unix time
 * and elapsed time.
 */
#include <QtTest>
#include <vector>

#include "testing/ManualTime.h"

class TestManualTime : public QObject {
  Q_OBJECT

 private slots:
  void firesDueTimersInTimeOrder();
  void reEnablingKeepsTheSchedule();
  void newIntervalRestartsThePeriod();
  void disabledInsideAnotherHandlerDoesNotFire();
  void clockFollowsAdvance();
};

void TestManualTime::firesDueTimersInTimeOrder() {
  ManualTime time;
  std::vector<QString> fired;
  auto a = time.CreateTimer(QStringLiteral("A"), 300);
  auto b = time.CreateTimer(QStringLiteral("B"), 200);
  auto c = time.CreateTimer(QStringLiteral("C"), 300);
  for (Timer* t : {a.get(), b.get(), c.get()}) {
    // The pointer t is captured by value because the loop variable is gone when the handler runs.
    // NowMs inside a handler gives the moment the timer was due, not the end of the Advance.
    t->SetOnTimer(
        [&fired, t, &time] { fired.push_back(t->Name() + QString::number(time.NowMs())); });
    t->SetEnabled(true);
  }
  // At 600 all three are due. A and C were rescheduled at 300 and B only at 400, so B comes last.
  time.Advance(600);
  // Timers due at the same moment fire in the order they were last scheduled.
  const std::vector<QString> expected = {"B200", "A300", "C300", "B400", "A600", "C600", "B600"};
  QCOMPARE(fired, expected);
  QCOMPARE(time.NowMs(), 600);
}

void TestManualTime::reEnablingKeepsTheSchedule() {
  ManualTime time;
  auto t = time.CreateTimer(QStringLiteral("T"), 1000);
  std::vector<qint64> fired;
  t->SetOnTimer([&] { fired.push_back(time.NowMs()); });
  t->SetEnabled(true);
  time.Advance(700);
  // Enabling a running timer changes nothing: it fires at 1000, not at 1700.
  t->SetEnabled(true);
  time.Advance(300);
  QCOMPARE(fired, std::vector<qint64>{1000});
  // Disabled and enabled again, the period starts afresh.
  time.Advance(500);
  // Restarted at 1500, so the next firing is at 2500 and the old one at 2000 is dropped.
  t->SetEnabled(false);
  t->SetEnabled(true);
  time.Advance(999);
  QCOMPARE(fired, std::vector<qint64>{1000});
  time.Advance(1);
  QCOMPARE(fired, (std::vector<qint64>{1000, 2500}));
}

void TestManualTime::newIntervalRestartsThePeriod() {
  ManualTime time;
  auto t = time.CreateTimer(QStringLiteral("T"), 1000);
  std::vector<qint64> fired;
  t->SetOnTimer([&] { fired.push_back(time.NowMs()); });
  t->SetEnabled(true);
  time.Advance(800);
  // Even the same interval restarts the period: 800 + 1000 = 1800, and the firing due at 1000 is
  // lost.
  t->SetInterval(1000);
  time.Advance(999);
  QVERIFY(fired.empty());
  time.Advance(1);
  QCOMPARE(fired, std::vector<qint64>{1800});
  // A disabled timer takes the new interval without starting.
  t->SetEnabled(false);
  t->SetInterval(50);
  time.Advance(500);
  QCOMPARE(fired, std::vector<qint64>{1800});
  QCOMPARE(t->Interval(), 50);
}

void TestManualTime::disabledInsideAnotherHandlerDoesNotFire() {
  ManualTime time;
  auto first = time.CreateTimer(QStringLiteral("First"), 100);
  auto second = time.CreateTimer(QStringLiteral("Second"), 100);
  int secondFired = 0;
  // Both are due at 100 and First goes first, so Advance must look at Second again before firing
  // it.
  first->SetOnTimer([&] { second->SetEnabled(false); });
  second->SetOnTimer([&] { ++secondFired; });
  first->SetEnabled(true);
  second->SetEnabled(true);
  time.Advance(1000);
  QCOMPARE(secondFired, 0);
  QVERIFY(first->Enabled());
}

void TestManualTime::clockFollowsAdvance() {
  ManualTime time(45000.5);
  // Now counts days, so these six hours add 0.25.
  time.Advance(86400000 / 4);
  QCOMPARE(time.Now(), 45000.75);
  const std::int64_t unixMs = time.UnixMs();
  time.SetNow(45001.0);
  QCOMPARE(time.Now(), 45001.0);
  // A negative step is ignored.
  time.Advance(-5);
  QCOMPARE(time.Now(), 45001.0);
  // A time-zone change moves neither Unix time nor the monotonic clock; a clock set moves the
  // former alone.
  QCOMPARE(time.UnixMs(), unixMs);
  QCOMPARE(time.ElapsedMs(), std::int64_t(86400000 / 4));
  time.SetUnixMs(unixMs - 3600000);
  time.Advance(1000);
  QCOMPARE(time.UnixMs(), unixMs - 3599000);
  QCOMPARE(time.ElapsedMs(), std::int64_t(86400000 / 4 + 1000));
  // One day and one second after the Unix epoch: the starting date is taken as UTC.
  QCOMPARE(ManualTime(EncodeDateTime(1970, 1, 2, 0, 0, 1)).UnixMs(), std::int64_t(86401000));
}

QTEST_GUILESS_MAIN(TestManualTime)
#include "tst_manualtime.moc"
