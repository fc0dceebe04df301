// Chart figures: the cost of adding one poll cycle (three points) as the record grows, one redraw
// of the 15-minute window and of the whole record, and the memory the points take per cycle.
// Run it on an optimised build without sanitizers; the figures are printed, nothing is asserted.

#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchTiming.h"
#include "chart/Chart.h"
#include "chart/LineDecimation.h"

namespace {

constexpr double kSecond = 1.0 / 86400;
constexpr double kPollPeriod = 2 * kSecond;
constexpr double kBase = 45352;  // 00:00 on the 1st of a month

struct Feed {
  std::mt19937 rng{1};
  std::normal_distribution<double> step{0, 0.02};
  double inner = 25, outer = 24, power = 40;
  long long cycle = 0;

  void AddCycle(Chart& chart) {
    const double x = kBase + cycle * kPollPeriod;
    inner += step(rng);
    outer += step(rng);
    power = std::clamp(power + step(rng) * 20, 0.0, 100.0);
    // The three replies of one cycle arrive a few tens of milliseconds apart.
    chart.Series(0)->AddXY(x, inner);
    chart.Series(1)->AddXY(x + 0.05 * kSecond, outer);
    chart.Series(2)->AddXY(x + 0.1 * kSecond, power);
    ++cycle;
  }
};

// The reading part of a whole-record redraw alone: the three series decimated to 900 columns.
Timing DecimateWholeRecord(Chart& chart) {
  return Measure(31, [&] {
    for (int i = 0; i < chart.SeriesCount(); ++i) {
      const PointStore& points = chart.Series(i)->Points();
      const AxisMapping keyMap{points.MinX(), 0, 900 / (points.MaxX() - points.MinX())};
      const AxisMapping valueMap{points.MinY(), 560, -560 / (points.MaxY() - points.MinY() + 1)};
      volatile std::size_t bars = DecimateLine(points, keyMap, valueMap, 0, 900).bars.size();
      (void)bars;
    }
  });
}

void PrintRedraws(Chart& chart, long long cycles) {
  const double maxX = chart.MaxXValue();
  const double frame = 15 * 60 * kSecond;
  chart.RightAxis().SetMinMax(-20, 120);
  chart.BottomAxis().SetMinMax(maxX - frame + frame / 60, maxX + frame / 60);
  const Timing window = Measure(31, [&] { chart.Redraw(); });
  chart.BottomAxis().SetAutomatic(true);
  chart.RightAxis().SetAutomatic(true);
  const Timing whole = Measure(31, [&] { chart.Redraw(); });
  const Timing reading = DecimateWholeRecord(chart);
  std::printf(
      "redraw at %lld points per series (median / best of 31): 15-minute window %.2f / %.2f ms, "
      "whole record %.2f / %.2f ms, of which reading the points %.2f / %.2f ms\n",
      cycles, window.median, window.best, whole.median, whole.best, reading.median, reading.best);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Chart chart;
  chart.resize(900, 560);
  for (int i = 0; i < 3; ++i) {
    ChartSeries* series = chart.AddSeries();
    series->SetPenWidth(2);
    series->SetColor(i == 0   ? QColor(0, 0, 255)
                     : i == 1 ? QColor(255, 0, 255)
                              : QColor(128, 128, 128));
  }
  chart.show();
  QCoreApplication::processEvents();

  chart.BottomAxis().SetMinMax(kBase, kBase + 15 * 60 * kSecond);
  chart.RightAxis().SetMinMax(-20, 120);
  const Timing empty = Measure(31, [&] { chart.Redraw(); });
  std::printf("redraw of the empty chart (axes, labels, grid): %.2f / %.2f ms\n", empty.median,
              empty.best);

  const std::size_t heapBefore = mallinfo2().uordblks;
  Feed feed;
  const long long checkpoints[] = {10000, 100000, 1000000};
  constexpr int kBatch = 5000;
  for (long long checkpoint : checkpoints) {
    while (feed.cycle < checkpoint - kBatch) feed.AddCycle(chart);
    QElapsedTimer timer;
    timer.start();
    while (feed.cycle < checkpoint) feed.AddCycle(chart);
    const double perCycle = timer.nsecsElapsed() / double(kBatch);
    std::printf("adding one cycle (3 points) at %lld cycles: %.0f ns\n", checkpoint, perCycle);
    if (checkpoint == 100000 || checkpoint == 1000000) PrintRedraws(chart, checkpoint);
    chart.BottomAxis().SetAutomatic(false);
  }
  const std::size_t heapAfter = mallinfo2().uordblks;
  std::size_t store = 0;
  for (int i = 0; i < chart.SeriesCount(); ++i) store += chart.Series(i)->Points().MemoryBytes();
  std::printf("chart memory per cycle: %.1f bytes (heap growth), %.1f bytes (point stores)\n",
              double(heapAfter - heapBefore) / feed.cycle, double(store) / feed.cycle);
  return 0;
}
