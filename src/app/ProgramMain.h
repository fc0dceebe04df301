#pragma once

#include <functional>
#include <memory>

class Clock;
class HidController;
class TimerFactory;

using MakeHidController = std::function<std::unique_ptr<HidController>(Clock&, TimerFactory&)>;

// The program's start-up: the application object, the real dialogs, clock and timers, the HID
// backend that `makeController` builds, the main window and its settings dialog, then the message
// loop. The controller is started once the loop runs, so that the first arrivals find the window
// shown.
int RunProgram(int argc, char** argv, const MakeHidController& makeController);
