// The stability meter's cost per recorded inner temperature as a record grows from 10k to 10M
// points (a poll every 2 s: 10M points are 231 days): the 30-minute window, a picked 5-minute
// one, the settling after a setpoint change every 50,000 points and the setpoint held. Each row
// is the mean over the points that took the record to its size, and the slowest point among
// them; the window holds 900 points whatever the size.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "record/RecordingCore.h"
#include "record/StabilityMeter.h"
#include "testing/ManualTime.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ManualTime time(EncodeDateTime(2026, 12, 31, 9, 0));
  const FormatSettings dot = MakeDotFormat(FormatSettings{});
  RecordingCore core(time, dot, dot);
  StabilityMeter meter(core);
  meter.SetWindowMinutes(5);
  meter.SetPointRead(25);

  constexpr double kPoll = 2.0 / 86400;
  unsigned long long noise = 1;
  double setPoint = 25;
  qint64 next = 0;
  double sink = 0;
  std::printf("%10s %14s %14s %12s %8s\n", "points", "ns/point", "worst us", "in window", "holds");
  for (const qint64 target : {10'000LL, 100'000LL, 1'000'000LL, 10'000'000LL}) {
    const qint64 from = next;
    double worst = 0;
    QElapsedTimer all;
    QElapsedTimer one;
    all.start();
    for (; next < target; ++next) {
      if (next % 50'000 == 0 && next > 0) {
        setPoint = setPoint == 25 ? 37 : 25;
        meter.SetPointRead(setPoint);
      }
      noise = noise * 6364136223846793005ULL + 1442695040888963407ULL;
      const double y = setPoint + double(noise >> 40) / double(1ULL << 24) * 0.04 - 0.02;
      // Every 1024th point is timed alone, so that the timer's own cost stays out of the mean.
      const bool timed = (next & 1023) == 0;
      if (timed) one.start();
      meter.PointRecorded(1, double(next) * kPoll, y);
      if (timed) worst = std::max(worst, one.nsecsElapsed() / 1e3);
    }
    const double ns = double(all.nsecsElapsed()) / double(target - from);
    sink += meter.StandardWindow().Stability();
    std::printf("%10lld %14.1f %14.1f %12lld %8zu\n", target, ns, worst,
                static_cast<long long>(meter.StandardWindow().Count()), meter.Holds().size());
  }
  return std::isnan(sink) ? 1 : 0;
}
