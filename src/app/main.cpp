/*
 * Runs the program with a factory that makes the Linux HID controller.
 */
#include "app/ProgramMain.h"
#include "hid/LinuxHidController.h"

int main(int argc, char** argv) {
  return RunProgram(argc, argv, [](Clock&, TimerFactory&) -> std::unique_ptr<HidController> {
    return std::make_unique<LinuxHidController>();
  });
}
