// A recording that the recovery test kills. The main window records a virtual thermostat on
// manual time, which runs as fast as the machine does; the program prints, one line each and
// flushed at once:
//   start<TAB><the start line>
//   cycle<TAB><the data line>      after every complete poll cycle
//   partial<TAB><the data line>    once the cycle after the last one has begun its line
// and then waits for its kill in the middle of that poll cycle.
//
// Arguments: <recovery folder> <settings file> <complete cycles>.

#include <unistd.h>
#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/TMainFrm.h"
#include "chart/ChartPage.h"
#include "core/Clock.h"
#include "files/RecoveryLog.h"
#include "record/ValuesModel.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

namespace {

// Manual time a cycle may take before the child gives up (the test then sees no line).
constexpr int kMaxStepsPerCycle = 60000;

int ValueCount(const QString& line) {
  return int(line.count(QStringLiteral("; ")));
}

void Print(const char* kind, const QString& line) {
  std::printf("%s\t%s\n", kind, line.toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: recovery_child <recovery folder> <settings file> <cycles>\n");
    return 2;
  }
  const int cycles = args[3].toInt();

  ManualTime time(EncodeDateTime(2026, 12, 15, 10, 0, 0));
  ScriptedDialogs dialogs;
  SimHidController controller;
  SimDeviceConfig config;
  config.productName = QStringLiteral("Lab Thermostat");
  controller.Plug(std::make_unique<SimHidDevice>(
      config, std::make_unique<VirtualThermostat>(time, 20.0, 60.0), time, &controller));
  TMainFrm frm(&controller, &dialogs, &time, &time, args[2]);
  frm.StartRecovery(args[1]);
  controller.Start();
  frm.GraphPage->RecordBtnClick();
  const ValuesModel& values = frm.Values();
  frm.Recovery()->WaitForWriter();
  Print("start", values.LastLine());

  auto advanceUntil = [&](auto done) {
    for (int step = 0; step < kMaxStepsPerCycle && !done(); ++step) time.Advance(1);
    return done();
  };
  for (int n = 1; n <= cycles; ++n) {
    // The three values of a cycle arrive as three changes of its line.
    if (!advanceUntil(
            [&] { return values.Count() == 1 + n && ValueCount(values.LastLine()) == 3; }))
      return 1;
    // Printed once the line is with the disk, as a line of a record running for long would be.
    frm.Recovery()->WaitForWriter();
    Print("cycle", values.LastLine());
  }
  if (!advanceUntil([&] { return values.Count() == 2 + cycles; })) return 1;
  if (ValueCount(values.LastLine()) != 1) return 1;
  frm.Recovery()->WaitForWriter();
  Print("partial", values.LastLine());
  for (;;) ::pause();
}
