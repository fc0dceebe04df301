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
//
// `--slow-disk [thermostats] [seconds]` (1000 and 30 by default) runs the recorder in real time
// instead, with real timers, on a disk whose fdatasync takes 10 ms: whether every thermostat is
// polled every period (no missed period), the longest the event loop was held, the CPU time per
// poll cycle, and the file descriptors and threads per thermostat. A fourth argument
// `--on-event-loop` writes the files on the event loop's thread, for comparison.

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "BenchTiming.h"
#include "LoopbackHttp.h"
#include "core/Clock.h"
#include "core/Timer.h"
#include "recorder/Metrics.h"
#include "recorder/MetricsServer.h"
#include "recorder/Recorder.h"
#include "recorder/RecorderLog.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"

// The slow disk: this program's own fdatasync, which the recorder's calls reach before the C
// library's, waits 10 ms before the real one.
std::atomic<bool> g_slowSync{false};
std::atomic<long> g_syncs{0};
extern "C" int fdatasync(int fd) {
  ++g_syncs;
  if (g_slowSync) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return int(::syscall(SYS_fdatasync, fd));
}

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

int Entries(const char* folder) {
  int n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n - 1;  // the one opendir itself holds, or nothing
}

void PlugThermostats(SimHidController& controller, const Clock& clock, TimerFactory& timers,
                     int count) {
  for (int i = 0; i < count; ++i) {
    SimDeviceConfig config;
    config.serialNumber = QStringLiteral("KV-%1").arg(i, 4, 10, QLatin1Char('0'));
    config.framing = i % 2 ? SimFraming::Adapter : SimFraming::Direct;
    config.productName =
        i % 2 ? QStringLiteral("USB Serial Adapter") : QStringLiteral("Lab Thermostat");
    controller.Plug(std::make_unique<SimHidDevice>(
        config, std::make_unique<VirtualThermostat>(clock, 20.0, 30.0 + i % 40), timers,
        &controller));
  }
}

// Every thermostat's completed poll cycles, in the order of their serial numbers.
std::vector<double> Cycles(const MetricsRegistry& metrics, int count) {
  const QByteArray scrape = metrics.Render(MetricsRegistry::Format::Prometheus);
  std::vector<double> cycles(size_t(count), 0);
  for (const QByteArray& line : scrape.split('\n')) {
    if (!line.startsWith("vestaplot_poll_cycles_total{serial=\"KV-")) continue;
    const int i = line.mid(line.indexOf("KV-") + 3, 4).toInt();
    if (i >= 0 && i < count) cycles[size_t(i)] = line.mid(line.lastIndexOf(' ') + 1).toDouble();
  }
  return cycles;
}

int SlowDisk(QCoreApplication& app, int count, int seconds, bool onEventLoop) {
  // One file per thermostat.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  g_slowSync = true;

  QTemporaryDir dir;
  SystemClock clock;
  QtTimerFactory timers(&app);
  SimHidController controller;
  PlugThermostats(controller, clock, timers, count);
  RecorderLog log([](int, const QString&) {});
  MetricsRegistry metrics;
  Recorder::Options options;
  options.outputDir = dir.filePath("records");
  options.periodMs = kPeriodMs;
  if (onEventLoop) options.writerThreads = 0;
  const int fds0 = Entries("/proc/self/fd");
  const int threads0 = Entries("/proc/self/task");
  Recorder recorder(controller, clock, timers, log, metrics, options);
  recorder.Start();
  std::printf(
      "vestaplot-record in real time, %d virtual thermostats, poll period %d ms, "
      "fdatasync 10 ms\n",
      count, kPeriodMs);

  // How late the event loop comes to a timer of 10 ms: what it was held by.
  QElapsedTimer sinceTick;
  double held = 0;
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    held = std::max(held, sinceTick.nsecsElapsed() / 1e6 - 10);
    sinceTick.start();
  });
  const auto runFor = [&](int ms) {
    QTimer::singleShot(ms, &app, [&app] { app.quit(); });
    app.exec();
  };
  runFor(4 * kPeriodMs);  // past the start and the first cycles
  const std::vector<double> before = Cycles(metrics, count);
  const int fds = Entries("/proc/self/fd") - fds0;
  const int threads = Entries("/proc/self/task") - threads0;
  const double cpu0 = CpuSeconds();
  const long syncs0 = g_syncs;
  QElapsedTimer wall;
  wall.start();
  sinceTick.start();
  probe.start();
  runFor(seconds * 1000);
  probe.stop();
  const double elapsed = wall.nsecsElapsed() / 1e9;
  const double cpu = CpuSeconds() - cpu0;
  const long syncs = g_syncs - syncs0;
  const std::vector<double> after = Cycles(metrics, count);
  QElapsedTimer drain;
  drain.start();
  recorder.FlushFiles();
  const double drained = drain.nsecsElapsed() / 1e6;

  const double periods = elapsed * 1000 / kPeriodMs;
  double fewest = 1e300;
  double most = 0;
  int missed = 0;
  for (int i = 0; i < count; ++i) {
    const double n = after[size_t(i)] - before[size_t(i)];
    fewest = std::min(fewest, n);
    most = std::max(most, n);
    // A period whose tick came finds its cycle complete by the next one.
    if (n < std::floor(periods) - 1) ++missed;
  }
  std::printf(
      "%.1f s, %.1f poll periods: cycles per thermostat %g to %g; "
      "thermostats that missed a period: %d\n",
      elapsed, periods, fewest, most, missed);
  std::printf("event loop held at most %.1f ms\n", held);
  std::printf("CPU per poll cycle of all %d: %.1f ms (%.1f %% of a core)\n", count,
              cpu / periods * 1e3, cpu / elapsed * 100);
  std::printf(
      "file descriptors per thermostat: %.3f; threads per thermostat: %.3f "
      "(%d writer threads)\n",
      double(fds) / count, double(threads) / count, threads);
  std::printf("fdatasync calls of 10 ms: %.1f per thermostat and period\n",
              double(syncs) / count / periods);
  std::printf("lines still waiting for the disk at the end written in %.0f ms\n", drained);
  recorder.Stop();
  return missed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::strcmp(argv[1], "--slow-disk") == 0)
    return SlowDisk(app, argc > 2 ? std::max(1, atoi(argv[2])) : 1000,
                    argc > 3 ? std::max(1, atoi(argv[3])) : 30,
                    argc > 4 && std::strcmp(argv[4], "--on-event-loop") == 0);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
  const int days = argc > 2 ? std::max(1, atoi(argv[2])) : 7;

  QTemporaryDir dir;
  const QString folder = dir.filePath("records");
  ManualTime time(EncodeDateTime(2026, 12, 15, 10, 0, 0));
  SimHidController controller;
  PlugThermostats(controller, time, time, count);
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
