#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// One HID device as the program sees it. The object belongs to its controller; the program holds
// plain references to the devices it has reserved.
class HidDevice : public QObject {
  Q_OBJECT
 public:
  // An input report: the report ID and the bytes after it.
  using DataHandler =
      std::function<void(HidDevice* device, quint8 reportId, const QByteArray& data)>;

  using QObject::QObject;
  ~HidDevice() override = default;

  // The USB string descriptors, as text (invalid UTF-8 already replaced).
  virtual QString VendorName() const = 0;
  virtual QString ProductName() const = 0;
  virtual QString SerialNumber() const = 0;
  // The device's place on the bus: the USB path of the port it is plugged into ("1-2.3": bus 1,
  // port 2 of the root hub, port 3 of the hub there), which stays the same for whatever device
  // is plugged in there. Empty when unknown. It tells apart devices whose strings are the same.
  virtual QString UsbPath() const { return {}; }

  // The output report length, report ID byte included (65 for 64-byte reports).
  virtual int OutputReportByteLength() const = 0;

  // Writes one whole output report (report ID first), or queues it for the device's own I/O
  // thread. Returns false when the device cannot take it. A write that fails later, or is not
  // done within its deadline, is told as the controller's DeviceDataError; the caller's own
  // time-out covers the lost command. A device whose writes keep missing their deadline is
  // removed.
  virtual bool WriteReport(const QByteArray& report) = 0;

  // The data event. Input reports are delivered only while a handler is attached, on the GUI
  // thread, one at a time.
  void SetOnData(DataHandler handler) { onData_ = std::move(handler); }
  bool HasOnData() const { return static_cast<bool>(onData_); }

 protected:
  void DeliverData(quint8 reportId, const QByteArray& data) {
    // A copy, because the handler may detach itself (another device chosen from a box it shows).
    const DataHandler handler = onData_;
    if (handler) handler(this, reportId, data);
  }

 private:
  DataHandler onData_;
};
