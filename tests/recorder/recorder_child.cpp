// A recording that the kill test ends. The recorder records two virtual thermostats (one direct,
// one behind an adapter) on manual time until <cycles> poll cycles of each are complete and the
// next one is in progress, prints
//   ready<TAB><file of KV-1><TAB><file of KV-2>
// and then waits, with the program's own handling of SIGTERM, SIGINT and SIGHUP, for its end.
//
// Arguments: <output folder> <cycles>.

#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "core/Clock.h"
#include "recorder/Metrics.h"
#include "recorder/Recorder.h"
#include "recorder/RecorderLog.h"
#include "recorder/StopSignals.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"

int main(int argc, char** argv) {
  StopSignals::Block();
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: recorder_child <output folder> <cycles>\n");
    return 2;
  }
  const int cycles = args[2].toInt();
  constexpr int kPeriod = 2000;

  ManualTime time(EncodeDateTime(2026, 12, 15, 10, 0, 0));
  SimHidController controller;
  for (const SimFraming framing : {SimFraming::Direct, SimFraming::Adapter}) {
    SimDeviceConfig config;
    config.framing = framing;
    config.productName = framing == SimFraming::Direct ? QStringLiteral("Lab Thermostat")
                                                       : QStringLiteral("USB Serial Adapter");
    config.serialNumber =
        framing == SimFraming::Direct ? QStringLiteral("KV-1") : QStringLiteral("KV-2");
    controller.Plug(std::make_unique<SimHidDevice>(
        config, std::make_unique<VirtualThermostat>(time, 20.0, 40.0), time, &controller));
  }
  RecorderLog log([](int, const QString&) {});
  MetricsRegistry metrics;
  Recorder::Options options;
  options.outputDir = args[1];
  Recorder recorder(controller, time, time, log, metrics, options);
  recorder.Start();
  // The initial batch and cycles - 1 ticks complete; then the next tick has had two replies.
  time.Advance(qint64(kPeriod) * (cycles - 1) + kPeriod / 2);
  time.Advance(kPeriod / 2 + 50);
  recorder.FlushFiles();

  StopSignals stop([&](int) {
    recorder.Stop();
    app.exit(0);
  });
  QStringList paths;
  for (const Recorder::Entry& e : recorder.Entries()) paths.append(e.path);
  std::printf("ready\t%s\n", paths.join(u'\t').toUtf8().constData());
  std::fflush(stdout);
  return app.exec();
}
