/*
 * Tracks devices in two lists, those plugged in and those checked out. A device is released once
 * it is in neither, whether Unplug or CheckIn comes last. Arrivals and removals are signalled only
 * after Start.
 */
#include "sim/SimHidController.h"

#include "sim/SimHidDevice.h"

SimHidController::SimHidController(QObject* parent) : HidController(parent) {}

SimHidController::~SimHidController() = default;

SimHidDevice* SimHidController::Plug(std::unique_ptr<SimHidDevice> device) {
  // From here on the QObject parent owns the device and deletes it with the controller, unless
  // Release comes first.
  SimHidDevice* plugged = device.release();
  plugged->setParent(this);
  plugged->SetPlugged(true);
  connect(plugged, &SimHidDevice::ReadFailed, this,
          [this, plugged](int error) { emit DeviceDataError(plugged, error); });
  present_.append(plugged);
  if (started_) emit Arrival(plugged);
  return plugged;
}

void SimHidController::Unplug(SimHidDevice* device) {
  if (!present_.removeOne(device)) return;
  device->SetPlugged(false);
  if (started_) emit Removal(device);
  // A handler of Removal may already have checked the device in and so released it; a second
  // deleteLater does no harm.
  if (!IsReserved(device)) Release(device);
}

void SimHidController::Start() {
  if (started_) return;
  started_ = true;
  // A handler may plug or unplug devices; report the ones present now.
  const QList<SimHidDevice*> present = present_;
  // Skips a device that an earlier handler unplugged. One that a handler plugs in is reported by
  // Plug, as started_ is already set.
  for (SimHidDevice* device : present)
    if (present_.contains(device)) emit Arrival(device);
}

HidDevice* SimHidController::CheckOutByProductName(const QString& productName) {
  for (SimHidDevice* device : present_) {
    if (device->ProductName() == productName && !IsReserved(device)) {
      reserved_.append(device);
      return device;
    }
  }
  return nullptr;
}

void SimHidController::CheckIn(HidDevice* device) {
  if (!reserved_.removeOne(device)) return;
  // Detaches the former holder's data handler before the device can be checked out again.
  device->SetOnData(nullptr);
  auto* sim = static_cast<SimHidDevice*>(device);
  if (!present_.contains(sim)) Release(sim);
}

bool SimHidController::IsReserved(const HidDevice* device) const {
  return reserved_.contains(device);
}

void SimHidController::Release(SimHidDevice* device) {
  // The caller may still be inside a handler that holds the device.
  device->deleteLater();
}
