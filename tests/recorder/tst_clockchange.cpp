#include <QtTest>
#include <cmath>

#include "RecorderFixture.h"

// The recorder across clock changes, on manual time: record time and the age of a thermostat's
// last cycle follow elapsed time, exported timestamps follow Unix time, and only start lines and
// file names show the local wall clock.
class TestClockChange : public QObject {
  Q_OBJECT

 private slots:
  void recordTimeRunsOn_data();
  void recordTimeRunsOn();
};

void TestClockChange::recordTimeRunsOn_data() {
  QTest::addColumn<int>("stepMinutes");
  QTest::addColumn<bool>("clockSet");  // the clock itself set (Unix time moves), not its zone
  QTest::addColumn<QString>("replugLine");
  QTest::newRow("autumn change") << -60 << false << ">15/12/2026 09:00:19";
  QTest::newRow("spring change") << 60 << false << ">15/12/2026 11:00:19";
  QTest::newRow("another time zone") << -7 * 60 << false << ">15/12/2026 03:00:19";
  QTest::newRow("set back by hand") << -60 << true << ">15/12/2026 09:00:19";
  QTest::newRow("set ahead by hand") << 60 << true << ">15/12/2026 11:00:19";
}

void TestClockChange::recordTimeRunsOn() {
  QFETCH(int, stepMinutes);
  QFETCH(bool, clockSet);
  QFETCH(QString, replugLine);
  const QString kInner = QStringLiteral("vestaplot_inner_temperature_celsius");
  const QString kStamp = QStringLiteral("vestaplot_last_cycle_timestamp_seconds");

  RecorderRig rig;  // 10:00:00 on 15 December 2026
  SimHidDevice* device = rig.Plug("KV-1");
  rig.Start();
  rig.time.Advance(9000);
  const std::optional<double> stampBefore = MetricValue(rig.Scrape(), kStamp, "KV-1");
  QVERIFY(stampBefore);
  // The cycle of the tick at 8 s completed within a poll period.
  QVERIFY(*stampBefore * 1000 <= double(rig.time.UnixMs()));
  QVERIFY(*stampBefore * 1000 > double(rig.time.UnixMs() - 2000));

  rig.time.SetNow(rig.time.Now() + stepMinutes / 1440.0);
  if (clockSet) rig.time.SetUnixMs(rig.time.UnixMs() + std::int64_t(stepMinutes) * 60000);
  // Right after the next tick the values are still there: the last cycle is 2 s old, not an hour.
  rig.time.Advance(1001);
  QVERIFY(MetricValue(rig.Scrape(), kInner, "KV-1"));
  rig.time.Advance(8999);
  // The cycle of the tick at 18 s, ten seconds after that of 8 s, at the Unix time of the clock.
  const std::optional<double> stampAfter = MetricValue(rig.Scrape(), kStamp, "KV-1");
  QVERIFY(stampAfter);
  QCOMPARE(std::llround((*stampAfter - *stampBefore) * 1000),
           10000 + (clockSet ? std::int64_t(stepMinutes) * 60000 : 0));

  // A stretch begun after the change: its start line shows the wall clock as it now reads.
  const QString path = rig.PathOf("KV-1");
  rig.controller.Unplug(device);
  rig.Plug("KV-1");
  rig.time.Advance(5000);
  QCOMPARE(rig.PathOf("KV-1"), path);

  const ReadBack back = ReadRecord(path);
  QVERIFY(back.result.ok);
  QCOMPARE(back.lines.filter(QRegularExpression(QStringLiteral("^>"))),
           (QStringList{QStringLiteral(">15/12/2026 10:00:00"), replugLine}));
  // One line every poll period, X running on through the change and the new stretch.
  const QList<double>& xs = back.xs[0];
  QCOMPARE(xs.size(), 13);
  QCOMPARE(back.DataLines().first().section(u';', 0, 1), QStringLiteral("1;00:00:00"));
  for (qsizetype i = 1; i < xs.size(); ++i) {
    const double seconds = (xs[i] - xs[i - 1]) * 86400;
    QVERIFY2(seconds > -1e-6 && seconds < 2 + 1e-6,
             qPrintable(QStringLiteral("line %1: %2 s").arg(i).arg(seconds)));
  }
  QCOMPARE(back.DataLines().last().section(u';', 0, 1), QStringLiteral("1;00:00:22"));
}

QTEST_GUILESS_MAIN(TestClockChange)
#include "tst_clockchange.moc"
