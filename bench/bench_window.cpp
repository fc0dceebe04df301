// The main window recording a virtual thermostat at full speed on manual time: the cost of one
// poll cycle (the exchange, the thermostat, three points and a Values line) as the record grows to
// a million cycles, the same with the chart and the Values text repainted after every cycle, one
// redraw of the 15-minute window and of the whole record, the memory per cycle, and saving and
// opening the million-line record through the window's actions. At each size it also runs poll
// cycles as an idle program does, the event loop turned after each, with the Values page and with
// the chart page shown, and counts the chart's redraws.
// `bench_window --values-page N` records N cycles with the Values page shown, turning the event
// loop after each, and prints only their cost and the redraws: a run to time as a whole process.
// `bench_window --chart-page N M` records M cycles with the console page shown, then N with the
// chart page shown, turning the event loop after each reply: a run for a profiler to look at. It
// prints how much of a cycle the chart's redraw took, the window's repaint and the rest, and then
// runs N more with the event loop turned only when a timer fired, as a program on real timers
// wakes.
// Run it on an optimised build without sanitizers; the figures are printed, nothing is asserted.

#include <malloc.h>

#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "BenchTiming.h"
#include "app/TMainFrm.h"
#include "chart/Chart.h"
#include "chart/ChartPage.h"
#include "chart/ChartSeries.h"
#include "chart/ValuesView.h"
#include "record/ValuesModel.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

namespace {

constexpr int kPollPeriodMs = 2000;
constexpr long long kBatch = 5000;

// Bytes in use on the heap, large blocks (which malloc maps on their own) included.
std::size_t Heap() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The chart's point stores and the Values text's line store, in bytes.
struct StoreSizes {
  std::size_t points = 0;
  std::size_t lines = 0;
  std::size_t text = 0;  // of lines: the text itself
  std::size_t Total() const { return points + lines; }
};

StoreSizes StoreBytes(TMainFrm& w) {
  StoreSizes sizes;
  sizes.lines = std::size_t(w.Values().Lines().AllocatedBytes());
  sizes.text = std::size_t(w.Values().Lines().ByteSize());
  for (int n = 1; n <= ChartPage::kSeriesCount; ++n)
    sizes.points += w.GraphPage->Series(n)->Points().MemoryBytes();
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  ManualTime time(EncodeDateTime(2026, 12, 15, 10, 0, 0));
  ScriptedDialogs dialogs;
  SimHidController controller;
  SimDeviceConfig config;
  auto thermostat = std::make_unique<VirtualThermostat>(time, 20.0, 37.0);
  thermostat->SetNoise(0.05);
  controller.Plug(std::make_unique<SimHidDevice>(config, std::move(thermostat), time, &controller));
  auto window = std::make_unique<TMainFrm>(&controller, &dialogs, &time, &time,
                                           dir.filePath(QStringLiteral("Vestaplot.ini")));
  TMainFrm& w = *window;
  w.show();
  QCoreApplication::processEvents();
  std::printf("chart %dx%d px, Values view %dx%d px\n", w.Chart->width(), w.Chart->height(),
              w.Memo->width(), w.Memo->height());

  controller.Start();
  time.Advance(500);
  QCoreApplication::processEvents();
  const std::size_t heapBefore = Heap();
  const StoreSizes storeBefore = StoreBytes(w);
  w.GraphPage->RecordBtnClick();
  long long cycles = 0;
  auto runCycles = [&](long long n) {
    time.Advance(n * kPollPeriodMs);
    cycles += n;
  };
  // Cycles on one page with the event loop turned every stepMs (after each cycle, or after each
  // reply as on a real device, where the replies come 20 ms apart); the chart's redraws counted.
  auto loopCycles = [&](int tab, int n, int stepMs = kPollPeriodMs) {
    w.Tabs->setCurrentIndex(tab);
    QCoreApplication::processEvents();
    const long long redrawsBefore = w.Chart->RedrawCount();
    const Timing t = Measure(n, [&] {
      for (int ms = 0; ms < kPollPeriodMs; ms += stepMs) {
        time.Advance(stepMs);
        QCoreApplication::processEvents();
      }
      ++cycles;
    });
    return std::pair(t, w.Chart->RedrawCount() - redrawsBefore);
  };

  const QStringList args = QCoreApplication::arguments();
  if (args.size() == 3 && args[1] == QStringLiteral("--values-page")) {
    const int n = args[2].toInt();
    QElapsedTimer timer;
    timer.start();
    const auto [t, redraws] = loopCycles(1, n);
    std::printf(
        "%d cycles with the Values page shown, the event loop turned after each: %.0f ms, "
        "%.3f ms per cycle (median %.3f ms), %lld chart redraws\n",
        n, timer.nsecsElapsed() / 1e6, timer.nsecsElapsed() / 1e6 / n, t.median, redraws);
    window.reset();
    return 0;
  }

  // The record grows with the console page shown, where neither the chart nor the Values view
  // draws: the cost of a cycle itself. The chart page shown draws a frame after each reply.
  constexpr int kConsolePage = 2;
  if (args.size() == 4 && args[1] == QStringLiteral("--chart-page")) {
    w.Tabs->setCurrentIndex(kConsolePage);
    for (long long grown = args[3].toLongLong(); cycles < grown;) {
      runCycles(std::min(kBatch, grown - cycles));
      QCoreApplication::processEvents();
    }
    const int n = args[2].toInt();
    // The chart's redraws into its picture, timed by the plot's own signals; what the event loop
    // does besides (the window's repaint, idle turns) and the poll cycle itself are the rest.
    auto* plot = w.Chart->findChild<QCustomPlot*>();
    QElapsedTimer drawTimer, loopTimer;
    qint64 drawNs = 0, loopNs = 0;
    QObject::connect(plot, &QCustomPlot::beforeReplot, [&] { drawTimer.start(); });
    QObject::connect(plot, &QCustomPlot::afterReplot, [&] { drawNs += drawTimer.nsecsElapsed(); });
    w.Tabs->setCurrentIndex(0);
    QCoreApplication::processEvents();
    const long long redrawsBefore = w.Chart->RedrawCount();
    QElapsedTimer total;
    total.start();
    const Timing t = Measure(n, [&] {
      for (int ms = 0; ms < kPollPeriodMs; ms += 20) {
        time.Advance(20);
        loopTimer.start();
        QCoreApplication::processEvents();
        loopNs += loopTimer.nsecsElapsed();
      }
      ++cycles;
    });
    const double perCycle = total.nsecsElapsed() / 1e3 / n;
    std::printf(
        "%d cycles with the chart page shown at %lld cycles: median %.3f ms, %lld redraws; of a "
        "cycle's mean %.0f us: the chart's redraw %.0f us, the event loop %.0f us (the window's "
        "repaint and %d turns, most of them idle), the rest %.0f us\n",
        n, cycles, t.median, w.Chart->RedrawCount() - redrawsBefore, perCycle, drawNs / 1e3 / n,
        loopNs / 1e3 / n, kPollPeriodMs / 20, perCycle - (drawNs + loopNs) / 1e3 / n);
    // The same with the loop turned only after a step in which a timer fired: a program on real
    // timers sleeps in between.
    long long turns = 0;
    const long long redrawsBeforeWoken = w.Chart->RedrawCount();
    const Timing woken = Measure(n, [&] {
      for (int ms = 0; ms < kPollPeriodMs; ms += 20) {
        const std::uint64_t fired = time.FiredCount();
        time.Advance(20);
        if (time.FiredCount() == fired) continue;
        QCoreApplication::processEvents();
        ++turns;
      }
      ++cycles;
    });
    std::printf(
        "%d cycles with the event loop turned only when a timer fired (%.1f turns a cycle): median "
        "%.3f ms, %lld redraws\n",
        n, double(turns) / n, woken.median, w.Chart->RedrawCount() - redrawsBeforeWoken);
    window.reset();
    return 0;
  }
  w.Tabs->setCurrentIndex(kConsolePage);
  for (const long long checkpoint : {10'000LL, 100'000LL, 1'000'000LL}) {
    // In batches, with the queued repaints done between them, as an idle event loop would.
    while (cycles < checkpoint - kBatch) {
      runCycles(std::min(kBatch, checkpoint - kBatch - cycles));
      QCoreApplication::processEvents();
    }
    QElapsedTimer timer;
    timer.start();
    runCycles(kBatch);
    const double perCycle = timer.nsecsElapsed() / 1e3 / kBatch;
    QCoreApplication::processEvents();

    // The same with the Values view taken off its model, to tell its share from the rest.
    w.Memo->setModel(nullptr);
    timer.start();
    runCycles(kBatch);
    const double withoutView = timer.nsecsElapsed() / 1e3 / kBatch;
    w.Memo->setModel(&w.Values());
    QCoreApplication::processEvents();

    // A poll cycle with one redraw of the chart, or one repaint of the Values text, after it.
    // The chart is drawn by hand on a page where it draws nothing on its own; the Values text
    // is repainted on its page.
    std::vector<double> shown;
    for (int what : {0, 1}) {
      w.Tabs->setCurrentIndex(what == 0 ? kConsolePage : 1);
      QCoreApplication::processEvents();
      const Timing t = Measure(51, [&] {
        runCycles(1);
        if (what == 0)
          w.Chart->Redraw();
        else
          w.Memo->repaint();
      });
      shown.push_back(t.median);
    }
    std::printf(
        "%8lld cycles: one poll cycle %.1f us (%.1f us without the Values view); with a chart "
        "redraw %.2f ms, with a Values repaint %.2f ms (medians of 51)\n",
        checkpoint, perCycle, withoutView, shown[0], shown[1]);

    // As an idle program runs them: the event loop turned after each cycle, then after each
    // reply.
    for (const int stepMs : {kPollPeriodMs, 20}) {
      const auto [onValues, valuesRedraws] = loopCycles(1, 51, stepMs);
      const auto [onChart, chartRedraws] = loopCycles(0, 51, stepMs);
      std::printf(
          "%8lld cycles, the event loop turned after each %s: Values page shown %.2f ms per "
          "cycle, %lld chart redraws in 51 cycles; chart page shown %.2f ms per cycle, %lld chart "
          "redraws in 51 cycles (medians of 51)\n",
          checkpoint, stepMs == kPollPeriodMs ? "cycle" : "reply", onValues.median, valuesRedraws,
          onChart.median, chartRedraws);
    }
    w.Tabs->setCurrentIndex(kConsolePage);
  }
  w.Tabs->setCurrentIndex(0);
  if (dialogs.History().size() != 0) {
    std::fprintf(stderr, "unexpected dialog: %s\n", qPrintable(dialogs.Texts().join(u'|')));
    return 1;
  }

  const long long points = w.GraphPage->Series(1)->Count();
  const std::size_t heapAfter = Heap();
  const StoreSizes storeAfter = StoreBytes(w);
  auto perCycle = [&](std::size_t after, std::size_t before) {
    return (double(after) - double(before)) / double(cycles);
  };
  std::printf(
      "memory per cycle at %lld cycles: %.1f bytes in the chart's and the Values text's stores "
      "(the three series %.1f, the Values text %.1f of which its characters %.1f), %.1f bytes of "
      "heap growth (everything)\n",
      cycles, perCycle(storeAfter.Total(), storeBefore.Total()),
      perCycle(storeAfter.points, storeBefore.points),
      perCycle(storeAfter.lines, storeBefore.lines), perCycle(storeAfter.text, storeBefore.text),
      perCycle(heapAfter, heapBefore));

  // The 15-minute window follows the newest points; the whole record is the automatic axis.
  const Timing frame = Measure(31, [&] { w.Chart->Redraw(); });
  w.cbXAuto->click();
  const Timing whole = Measure(31, [&] { w.Chart->Redraw(); });
  w.cbXAuto->click();
  std::printf(
      "redraw at %lld points per series (median / best of 31): 15-minute window %.2f / %.2f ms, "
      "whole record %.2f / %.2f ms\n",
      points, frame.median, frame.best, whole.median, whole.best);

  w.GraphPage->RecordBtnClick();
  const QString path = dir.filePath(QStringLiteral("record.csv"));
  dialogs.ExpectSaveFile(path);
  QElapsedTimer timer;
  timer.start();
  w.SaveAction->trigger();
  const double saveMs = timer.nsecsElapsed() / 1e6;
  const double mb = QFileInfo(path).size() / 1e6;
  const qsizetype lines = w.Values().Count();

  dialogs.ExpectOpenFile(path);
  timer.start();
  w.OpenAction->trigger();
  const double openMs = timer.nsecsElapsed() / 1e6;
  w.Chart->Redraw();
  const double shownMs = timer.nsecsElapsed() / 1e6;
  if (w.Values().Count() != lines || w.GraphPage->Series(1)->Count() != points ||
      w.Record().Modified()) {
    std::fprintf(stderr, "the record did not come back whole\n");
    return 1;
  }
  std::printf(
      "%lld lines, %.1f MB: save %.0f ms (%.0f MB/s); open %.0f ms (%.0f MB/s), %.0f ms with the "
      "first redraw of the chart\n",
      static_cast<long long>(lines), mb, saveMs, mb / saveMs * 1000, openMs, mb / openMs * 1000,
      shownMs);
  window.reset();
  return 0;
}
