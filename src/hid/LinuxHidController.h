#pragma once

#include <QSet>
#include <QString>
#include <vector>

#include "hid/HidController.h"

class QSocketNotifier;
struct udev;
struct udev_device;
struct udev_monitor;

// The HID controller over Linux hidraw: libudev lists the hidraw nodes and reports nodes plugged
// in or out later; the strings come from the USB device above each node, the report lengths from
// its report descriptor. A reserved device's node stays open, read by a thread of its own and
// written by another. A read or write that fails is a DeviceDataError; a node that has gone or
// keeps failing to read is removed as if udev had said so.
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
  };

  explicit LinuxHidController(std::vector<Node> extraNodes = {}, QObject* parent = nullptr);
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
             const QString& productName, const QString& serialNumber);
  void Remove(Device* device);
  Device* Find(HidDevice* device) const;
  void ReportOnce(const QString& path, const QString& what, int error);
  // The node of an open device has gone, or its reads keep failing: what a removal does.
  void NodeLost(Device* device);

  std::vector<Node> extraNodes_;
  std::vector<Device*> devices_;  // children of this controller, in arrival order
  QSet<QString> reported_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  bool started_ = false;
};
