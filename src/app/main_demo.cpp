#include "app/ProgramMain.h"
#include "sim/SimDemo.h"
#include "sim/SimHidController.h"

// The program with two virtual thermostats plugged in instead of USB devices.
int main(int argc, char** argv) {
  return RunProgram(argc, argv,
                    [](Clock& clock, TimerFactory& timers) -> std::unique_ptr<HidController> {
                      auto controller = std::make_unique<SimHidController>();
                      PlugDemoThermostats(*controller, clock, timers);
                      return controller;
                    });
}
