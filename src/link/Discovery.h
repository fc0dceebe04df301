#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "link/DiscoveryHost.h"
#include "link/RegexPattern.h"

class Exchange;
class HidController;
class HidDevice;

// Only A..Z become a..z; every other character, Cyrillic included, stays as it is.
QString LowerCaseAZ(const QString& text);

// Recognises the program's thermostats and adapters among the HID devices the controller reports,
// keeps them in arrival order, offers them in the thermostat menu and selects one, starting the
// exchange with it. The selected device itself is the exchange's CurDevice. GUI thread only.
class Discovery : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kExpectedVendorName = "kalvor";
  static constexpr const char* kDefaultDevicePattern = "velquin|thermostat|(usb.{0,}adapter)";
  static constexpr const char* kAdapterPatternText = "adapter";

  // Listens to the controller's arrival, removal and read-error events.
  Discovery(HidController& controller, Exchange& exchange, DiscoveryHost& host,
            QObject* parent = nullptr);
  ~Discovery() override;

  // Builds AdapterPattern and DevicePattern. `pname` is the setting as written in the file; it
  // is lower-cased here, A..Z only, like the product names it is matched against.
  // A pattern that is empty or does not compile is reported once, when a device is first
  // checked against it, and the default pattern is used instead.
  void CreatePatterns(const QString& pname);

  bool IsThermostat(HidDevice* device);
  bool IsAdapter(HidDevice* device);
  QString DeviceCaption(HidDevice* device);

  void HidControllerArrival(HidDevice* hidDev);
  void HidControllerRemoval(HidDevice* hidDev);
  void HidControllerDeviceDataError(HidDevice* hidDev, int error);
  // A recognised device that another program holds: listed as busy until it arrives again free,
  // which reserves it like any arrival.
  void HidControllerBusy(HidDevice* hidDev);

  // For an owner that serves every recognised device at once (the unattended recorder): with
  // handlers set, an arrival that reserves a device hands it to `reserved` instead of selecting
  // it, and the removal of a held device hands it to `released` before it is checked in, so that
  // the owner drops every reference to it first. The window sets none.
  using DeviceHandler = std::function<void(HidDevice*)>;
  void SetDeviceHandlers(DeviceHandler reserved, DeviceHandler released);
  // Told once when a recognised device is found held by another program.
  void SetBusyHandler(DeviceHandler busy) { onBusy_ = std::move(busy); }

  void RebuildDeviceMenu();
  // A click on item `itemIndex` of DevPopup; an index that names no item is ignored.
  void DevPopupItemClick(int itemIndex);
  void ShowDevice();
  void ShowNoDevice();

  const std::vector<HidDevice*>& Devices() const { return devices_; }
  // Recognised devices that another program holds, in the order they were found so.
  const std::vector<HidDevice*>& BusyDevices() const { return busy_; }
  HidDevice* CurDevice() const;
  bool AdapterMode() const;
  const std::vector<DeviceMenuItem>& DevPopup() const { return devPopup_; }
  const RegexPattern& DevicePattern() const { return devicePattern_; }
  const RegexPattern& AdapterPattern() const { return adapterPattern_; }

 private:
  bool HasPayloadRoom(HidDevice* device);
  bool Held(HidDevice* device) const;
  // Drops the device from the busy list; whether it was there.
  bool ForgetBusy(HidDevice* device);
  bool VendorMatches(HidDevice* device) const;
  void ReportPatternErrorOnce();

  HidController& controller_;
  Exchange& exchange_;
  DiscoveryHost& host_;
  std::vector<HidDevice*> devices_;
  std::vector<HidDevice*> busy_;
  std::vector<DeviceMenuItem> devPopup_;
  RegexPattern devicePattern_{QString::fromLatin1(kDefaultDevicePattern)};
  RegexPattern adapterPattern_{QString::fromLatin1(kAdapterPatternText)};
  QString pendingPatternError_;
  DeviceHandler onReserved_;
  DeviceHandler onReleased_;
  DeviceHandler onBusy_;
};
