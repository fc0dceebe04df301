/*
 * Builds two virtual thermostats, wraps each in a simulated HID device and plugs them into the
 * controller. One device uses raw text reports and the other adapter framing, so a demo run covers
 * both formats.
 */
#include "sim/SimDemo.h"

#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"

void PlugDemoThermostats(SimHidController& controller, const Clock& clock, TimerFactory& timers) {
  auto direct = std::make_unique<VirtualThermostat>(clock, 21.0, 37.0);
  direct->SetNoise(0.02);
  // Slower than a program's steep ramp can ask, so that the demo shows a holdback wait.
  direct->SetHeaterRate(6.0);
  SimDeviceConfig directConfig;
  directConfig.productName = QStringLiteral("Lab Thermostat");
  directConfig.serialNumber = QStringLiteral("KV-104517");
  directConfig.usbPath = QStringLiteral("1-1");
  // The thermostat moves into the device and the device into the controller, so nothing is left to
  // free here.
  controller.Plug(
      std::make_unique<SimHidDevice>(directConfig, std::move(direct), timers, &controller));

  auto relayed = std::make_unique<VirtualThermostat>(clock, 19.5, 60.0);
  relayed->SetNoise(0.02);
  relayed->SetHeaterRate(4.0);
  SimDeviceConfig adapterConfig;
  adapterConfig.productName = QStringLiteral("USB Serial Adapter");
  adapterConfig.serialNumber = QStringLiteral("KV-A20931");
  adapterConfig.framing = SimFraming::Adapter;
  // Differs from the first device's path, so that the two have distinct places on the bus.
  adapterConfig.usbPath = QStringLiteral("1-2");
  controller.Plug(
      std::make_unique<SimHidDevice>(adapterConfig, std::move(relayed), timers, &controller));
}
