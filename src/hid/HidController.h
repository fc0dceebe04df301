#pragma once

#include <QObject>
#include <QString>

#include "hid/HidDevice.h"

// The HID controller: reports devices as they arrive and leave, reserves devices for the program
// and delivers their input reports. All signals are emitted on the GUI thread.
class HidController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~HidController() override = default;

  // Reports every device present as an arrival, then watches for devices plugged in later.
  virtual void Start() = 0;

  // Reserves a device with this product name that is not yet reserved; nullptr when none is left.
  // A device that another program holds is not reserved: it is told as Busy instead.
  virtual HidDevice* CheckOutByProductName(const QString& productName) = 0;

  // Ends the reservation; the controller may free the device afterwards.
  virtual void CheckIn(HidDevice* device) = 0;

 signals:
  void Arrival(HidDevice* device);
  // Whoever holds the device lets go of it here: the controller may free it once this returns.
  void Removal(HidDevice* device);
  // A read or write of the device whose data is taken failed (an errno value); told once until
  // the device works again.
  void DeviceDataError(HidDevice* device, int error);
  // A reservation found this device held by another program (which would take the replies to
  // our requests, and we its). Told once; when the other program lets go, the device is reported
  // as an arrival again.
  void Busy(HidDevice* device);
};
