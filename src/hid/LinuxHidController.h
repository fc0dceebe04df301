#pragma once

#include <QSet>
#include <QString>
#include <memory>
#include <vector>

#include "hid/HidController.h"

class QSocketNotifier;
class Timer;
class TimerFactory;
struct udev;
struct udev_device;
struct udev_monitor;

// The HID controller over Linux hidraw: libudev lists the hidraw nodes and reports nodes plugged
// in or out later; the strings come from the USB device above each node, the report lengths from
// its report descriptor. A reserved device's node stays open, read by a thread of its own and
// written by another. A read or write that fails is a DeviceDataError; a node that has gone, keeps
// failing to read or takes no more writes is removed as if udev had said so.
//
// A reserved node carries an exclusive flock, so that two programs (the recorder and a window, or
// two windows) never poll one thermostat, each taking the other's replies for its own. A node
// locked by another program is not opened but told as Busy, and looked at again every
// kBusyRetryMs until it is free, when it is reported as an arrival once more.
class LinuxHidController : public HidController {
  Q_OBJECT
 public:
  // A device node that udev does not list (a test's stand-in for a hidraw node), with the strings
  // the USB device would give.
  struct Node {
    QString path;
    QString vendorName;
    QString productName;
    QString serialNumber;
    QString usbPath = {};  // the place on the bus (HidDevice::UsbPath), empty when unknown
  };

  static constexpr int kBusyRetryMs = 1000;

  // The timer that looks at busy nodes again comes from `timers` (tests: manual time), else from
  // Qt's own timers.
  explicit LinuxHidController(std::vector<Node> extraNodes = {}, TimerFactory* timers = nullptr,
                              QObject* parent = nullptr);
  ~LinuxHidController() override;

  void Start() override;
  HidDevice* CheckOutByProductName(const QString& productName) override;
  void CheckIn(HidDevice* device) override;

  // For a node given to the constructor: what a removal reported by udev does (tests unplug their
  // stand-in nodes with it). Unknown paths are ignored.
  void RemoveNode(const QString& path);

  // A USB string as sysfs gives it: at most a page, UTF-8 checked (invalid bytes become U+FFFD),
  // without the trailing newline.
  static QString UsbString(const char* bytes);

 private:
  class Device;

  void StartMonitor();
  void OnMonitorEvent();
  void OfferUdevDevice(udev_device* device);
  void Offer(const QString& path, const QString& sysPath, const QString& vendorName,
             const QString& productName, const QString& serialNumber, const QString& usbPath);
  void Remove(Device* device);
  Device* Find(HidDevice* device) const;
  void ReportOnce(const QString& path, const QString& what, int error);
  // The node of an open device has gone, or its reads keep failing: what a removal does.
  void NodeLost(Device* device);
  // A reservation found the device's node locked by another program.
  void HeldElsewhere(Device* device);
  // The retry timer: every busy node that has been let go is reported as an arrival again.
  void RetryBusy();

  std::vector<Node> extraNodes_;
  std::vector<Device*> devices_;  // children of this controller, in arrival order
  QSet<QString> reported_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  std::unique_ptr<TimerFactory> ownTimers_;
  std::unique_ptr<Timer> busyRetry_;
  bool started_ = false;
};
