#pragma once

class Clock;
class SimHidController;
class TimerFactory;

// Plugs the demo program's two virtual thermostats into `controller`: "Lab Thermostat" direct and
// a thermostat behind a "USB Serial Adapter", both from the expected vendor. The clock and the
// timer factory must outlive the controller's devices.
void PlugDemoThermostats(SimHidController& controller, const Clock& clock, TimerFactory& timers);
