// Chart figures: the cost of adding one poll cycle (three points) as the record grows, one redraw
// of the 15-minute window and of the whole record, and the memory the points take per cycle.
// Beside each redraw, stock QCustomPlot's own QCPGraph draws the same data in the same size with
// the same pens, so that every run shows the ratio.
// Run it on an optimised build without sanitizers, on one core (taskset -c N); the figures are
// printed, nothing is asserted. --max N stops at N cycles (default 10,000,000); the 30M row needs
// about 3 GB, most of it the stock graphs'. --profile N fills N cycles and then repeats only the
// chart's whole-record redraw (no stock graphs), for a profiler to look at.

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <qcustomplot.h>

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

  void AddCycle(Chart& chart, QCustomPlot& stock, bool toStock = true) {
    const double x = kBase + cycle * kPollPeriod;
    inner += step(rng);
    outer += step(rng);
    power = std::clamp(power + step(rng) * 20, 0.0, 100.0);
    // The three replies of one cycle arrive a few tens of milliseconds apart.
    const double xs[] = {x, x + 0.05 * kSecond, x + 0.1 * kSecond};
    const double ys[] = {inner, outer, power};
    for (int i = 0; i < 3; ++i) {
      chart.Series(i)->AddXY(xs[i], ys[i]);
      if (toStock) stock.graph(i)->addData(xs[i], ys[i]);
    }
    ++cycle;
  }
};

const QColor kColors[] = {QColor(0, 0, 255), QColor(255, 0, 255), QColor(128, 128, 128)};

// Stock QCustomPlot as a user of it would set it up for the same picture: three graphs with
// width-2 antialiased pens on the bottom and right axes of a black plot area.
void SetUpStock(QCustomPlot& stock) {
  stock.resize(900, 560);
  stock.setBackground(Qt::white);
  stock.axisRect()->setBackground(Qt::black);
  stock.yAxis2->setVisible(true);
  stock.yAxis->setTickLabels(false);
  stock.yAxis->grid()->setVisible(false);
  stock.yAxis2->grid()->setVisible(true);
  stock.xAxis2->setVisible(true);
  stock.xAxis2->setTickLabels(false);
  auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
  ticker->setDateTimeFormat(QStringLiteral("d hh:mm"));
  stock.xAxis->setTicker(ticker);
  for (const QColor& color : kColors) {
    QCPGraph* graph = stock.addGraph(stock.xAxis, stock.yAxis2);
    graph->setPen(QPen(color, 2));
    graph->setAntialiased(true);
  }
  stock.show();
}

// Both charts showing the same ranges.
void SameRanges(Chart& chart, QCustomPlot& stock) {
  chart.Redraw();
  stock.xAxis->setRange(chart.BottomAxis().Minimum(), chart.BottomAxis().Maximum());
  stock.yAxis2->setRange(chart.RightAxis().Minimum(), chart.RightAxis().Maximum());
}

struct Figure {
  Timing ours, stock;
};

Figure RedrawBoth(Chart& chart, QCustomPlot& stock, long long cycles) {
  SameRanges(chart, stock);
  // A redraw of ours is short beside the machine's other work: many runs for a steady median.
  const Timing ours = Measure(101, [&] { chart.Redraw(); });
  // Stock QCustomPlot walks every visible point: fewer runs where that takes long.
  const int stockRuns = cycles >= 20'000'000  ? 3
                        : cycles >= 5'000'000 ? 5
                        : cycles >= 500'000   ? 11
                                              : 31;
  const Timing theirs = Measure(stockRuns, [&] { stock.replot(QCustomPlot::rpImmediateRefresh); });
  return {ours, theirs};
}

void PrintFigure(const char* name, long long cycles, const Figure& f) {
  std::printf("%-34s %10lld %9.2f %9.2f %10.2f %9.1fx\n", name, cycles, f.ours.median, f.ours.best,
              f.stock.median, f.stock.median / f.ours.median);
}

// The reading part of a whole-record redraw alone: the three series decimated to 900 columns.
Timing DecimateWholeRecord(Chart& chart) {
  return Measure(101, [&] {
    for (int i = 0; i < chart.SeriesCount(); ++i) {
      const PointStore& points = chart.Series(i)->Points();
      const AxisMapping keyMap{points.MinX(), 0, 900 / (points.MaxX() - points.MinX())};
      const AxisMapping valueMap{points.MinY(), 560, -560 / (points.MaxY() - points.MinY() + 1)};
      volatile std::size_t bars = DecimateLine(points, keyMap, valueMap, 0, 900).bars.size();
      (void)bars;
    }
  });
}

void PrintRedraws(Chart& chart, QCustomPlot& stock, long long cycles) {
  const double maxX = chart.MaxXValue();
  const double frame = 15 * 60 * kSecond;
  chart.RightAxis().SetMinMax(-20, 120);
  chart.BottomAxis().SetMinMax(maxX - frame + frame / 60, maxX + frame / 60);
  PrintFigure("redraw, 15-minute window", cycles, RedrawBoth(chart, stock, cycles));
  chart.BottomAxis().SetAutomatic(true);
  chart.RightAxis().SetAutomatic(true);
  PrintFigure("redraw, whole record", cycles, RedrawBoth(chart, stock, cycles));
  const Timing reading = DecimateWholeRecord(chart);
  std::printf("%-34s %10lld %9.2f %9.2f\n", "  of which reading the points", cycles, reading.median,
              reading.best);
  chart.BottomAxis().SetAutomatic(false);
  chart.RightAxis().SetAutomatic(false);
}

// Our whole-record redraw alone, many times over, for perf to look at.
int Profile(Chart& chart, long long cycles) {
  QCoreApplication::processEvents();
  QCustomPlot none;
  Feed feed;
  while (feed.cycle < cycles) feed.AddCycle(chart, none, false);
  chart.BottomAxis().SetAutomatic(true);
  chart.RightAxis().SetAutomatic(true);
  const Timing t = Measure(5000, [&] { chart.Redraw(); });
  const Timing reading = DecimateWholeRecord(chart);
  std::printf(
      "whole-record redraw at %lld cycles: median %.3f ms, best %.3f ms; reading the points alone "
      "%.3f, best %.3f ms\n",
      cycles, t.median, t.best, reading.median, reading.best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  auto option = [&](const char* name, long long fallback) {
    const qsizetype at = app.arguments().indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < app.arguments().size() ? app.arguments()[at + 1].toLongLong()
                                                      : fallback;
  };
  const long long maxCycles = option("--max", 30'000'000);
  const long long profileCycles = option("--profile", 0);
  Chart chart;
  chart.resize(900, 560);
  for (const QColor& color : kColors) {
    ChartSeries* series = chart.AddSeries();
    series->SetPenWidth(2);
    series->SetColor(color);
  }
  chart.show();
  if (profileCycles > 0) return Profile(chart, profileCycles);
  QCustomPlot stock;
  SetUpStock(stock);
  QCoreApplication::processEvents();

  std::printf("%-34s %10s %9s %9s %10s %10s\n", "figure (ms, 900 x 560 px)", "cycles", "median",
              "best", "QCPGraph", "ratio");
  chart.BottomAxis().SetMinMax(kBase, kBase + 15 * 60 * kSecond);
  chart.RightAxis().SetMinMax(-20, 120);
  PrintFigure("redraw, empty chart", 0, RedrawBoth(chart, stock, 0));

  // The stock graphs' data are not the chart's: the heap figure counts the point stores alone.
  std::vector<double> perCycle;
  Feed feed;
  constexpr int kBatch = 5000;
  for (long long checkpoint : {10'000LL, 100'000LL, 1'000'000LL, 10'000'000LL, 30'000'000LL}) {
    if (checkpoint > maxCycles) break;
    while (feed.cycle < checkpoint - kBatch) feed.AddCycle(chart, stock);
    QElapsedTimer timer;
    timer.start();
    while (feed.cycle < checkpoint) feed.AddCycle(chart, stock);
    perCycle.push_back(timer.nsecsElapsed() / double(kBatch));
    PrintRedraws(chart, stock, checkpoint);
  }
  std::printf("adding one cycle (3 points to the chart and to the stock graphs), ns:");
  for (double ns : perCycle) std::printf(" %.0f", ns);
  std::printf("\n");
  // The feed's values are arbitrary doubles; a device gives two decimals, which the stores keep
  // in less room. The same points so rounded, in stores of their own.
  std::size_t store = 0, rounded = 0;
  for (int i = 0; i < chart.SeriesCount(); ++i) {
    const PointStore& points = chart.Series(i)->Points();
    store += points.MemoryBytes();
    PointStore readings;
    for (int j = 0; j < points.Count(); ++j)
      readings.Add(points.X(j), std::round(points.Y(j) * 100) / 100);
    rounded += readings.MemoryBytes();
  }
  std::printf(
      "chart memory per cycle: %.1f bytes (point stores); %.1f bytes with the values rounded to "
      "two decimals as a device gives them\n",
      double(store) / feed.cycle, double(rounded) / feed.cycle);
  return 0;
}
