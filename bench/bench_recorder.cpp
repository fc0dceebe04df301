// The unattended recorder with 100 virtual thermostats at the 2 s poll period, on manual time:
// the CPU time of one poll cycle of all of them (the exchanges, the data lines appended and
// synced, the metrics; the virtual thermostats' own simulation included), the heap over a
// simulated week (the recorder keeps no record in memory, so it stays flat), and the time to
// serve one scrape of /metrics over HTTP.
// Run it on an optimised build without sanitizers; the figures are printed, nothing is asserted.
//
// Arguments (optional): <thermostats> <simulated days>; 100 and 7 by default. The data files are
// removed every simulated hour, so that a week takes little disk; the recorder makes them again
// behind their first start line, as for a folder that vanished.

#include <malloc.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "BenchTiming.h"
#include "LoopbackHttp.h"
#include "recorder/Metrics.h"
#include "recorder/MetricsServer.h"
#include "recorder/Recorder.h"
#include "recorder/RecorderLog.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"

namespace {

constexpr int kPeriodMs = 2000;
constexpr qint64 kHourMs = 3600 * 1000;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::size_t Heap() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

QByteArray Scrape(int port) {
  return HttpGet(port, "GET /metrics HTTP/1.0\r\n\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
  const int days = argc > 2 ? std::max(1, atoi(argv[2])) : 7;

  QTemporaryDir dir;
  const QString folder = dir.filePath("records");
  ManualTime time(EncodeDateTime(2026, 12, 15, 10, 0, 0));
  SimHidController controller;
  for (int i = 0; i < count; ++i) {
    SimDeviceConfig config;
    config.serialNumber = QStringLiteral("KV-%1").arg(i, 4, 10, QLatin1Char('0'));
    config.framing = i % 2 ? SimFraming::Adapter : SimFraming::Direct;
    config.productName =
        i % 2 ? QStringLiteral("USB Serial Adapter") : QStringLiteral("Lab Thermostat");
    controller.Plug(std::make_unique<SimHidDevice>(
        config, std::make_unique<VirtualThermostat>(time, 20.0, 30.0 + i % 40), time, &controller));
  }
  RecorderLog log([](int, const QString&) {});
  MetricsRegistry metrics;
  MetricsServer server(metrics);
  if (!server.Start({QStringLiteral("127.0.0.1"), 0})) return 1;
  Recorder::Options options;
  options.outputDir = folder;
  options.periodMs = kPeriodMs;
  Recorder recorder(controller, time, time, log, metrics, options);
  recorder.Start();
  time.Advance(kPeriodMs);

  std::printf("vestaplot-record, %d virtual thermostats, poll period %d ms\n", count, kPeriodMs);
  const int warmCycles = 300;
  const double cpu0 = CpuSeconds();
  time.Advance(qint64(kPeriodMs) * warmCycles);
  const double cpu = (CpuSeconds() - cpu0) / warmCycles;
  std::printf("CPU per poll cycle of all %d:  %.3f ms (%.1f us per thermostat)\n", count, cpu * 1e3,
              cpu * 1e6 / count);

  const Timing scrape = Measure(50, [&] { Scrape(server.Port()); });
  std::printf("one scrape of /metrics (%lld bytes): median %.3f ms, best %.3f ms\n",
              static_cast<long long>(Scrape(server.Port()).size()), scrape.median, scrape.best);

  // The virtual thermostats keep their last 4096 to 8192 commands each, so the heap swings by
  // tens of MB every 23 minutes of simulated time. Each day's figure is taken right after their
  // logs were cut back, where that swing is at its low; the highest hourly sample shows its top.
  const SimHidDevice* first = controller.Present().front();
  auto afterTrim = [&] {
    for (std::size_t before = first->Commands().size();;) {
      time.Advance(kPeriodMs);
      const std::size_t now = first->Commands().size();
      if (now < before) return;
      before = now;
    }
  };
  afterTrim();
  malloc_trim(0);
  const double start = double(Heap()) / 1e6;
  std::printf("simulated day   heap after the logs' cut   highest hourly sample\n");
  std::printf("  0             %7.2f MB\n", start);
  double last = start;
  for (int day = 1; day <= days; ++day) {
    double high = 0;
    for (int h = 0; h < 24; ++h) {
      time.Advance(kHourMs);
      QDir(folder).removeRecursively();
      high = std::max(high, double(Heap()) / 1e6);
    }
    afterTrim();
    malloc_trim(0);
    last = double(Heap()) / 1e6;
    std::printf("%3d             %7.2f MB                %7.2f MB\n", day, last, high);
  }
  std::printf("heap after %d days against the start: %+.3f MB\n", days, last - start);
  recorder.Stop();
  return 0;
}
