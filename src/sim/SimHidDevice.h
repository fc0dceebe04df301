#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "hid/HidDevice.h"
#include "sim/VirtualThermostat.h"

class ReportQueue;
class Timer;
class TimerFactory;

enum class SimFraming {
  // The thermostat is the HID device: reports carry raw text.
  Direct,
  // A USB adapter relays the text: every report carries a length header, and the adapter wants
  // its set-up report before it relays anything.
  Adapter,
};

struct SimDeviceConfig {
  QString vendorName = QStringLiteral("Kalvor");
  QString productName = QStringLiteral("Lab Thermostat");
  QString serialNumber = QStringLiteral("KV-000001");
  int outputReportByteLength = 65;
  // Input reports are this long including the report ID; the data event carries one byte less.
  int inputReportByteLength = 65;
  SimFraming framing = SimFraming::Direct;
  // The place on the bus (HidDevice::UsbPath), empty when unknown.
  QString usbPath;
};

// Faults the device can inject into its replies, each switched on separately.
enum class SimFault {
  // The command is executed but its reply never comes.
  DropReply,
  // The reply comes after DelayedReplyMs (2000 ms by default, beyond the 1500 ms time-out).
  DelayReply,
  // The reply is split across two input reports. Direct reports end at their first line end, so
  // the first report is filled up with text: the reply is preceded by spaces.
  SplitReply,
  // Adapter only: replies are held until BatchSize of them are waiting (or BatchHoldMs has
  // passed since the first) and then go out together in one input report.
  BatchReplies,
  // The reply is replaced by an input report of pseudo-random bytes (the adapter count included).
  Garbage,
  // The reply is lost and the controller reports a read error instead.
  ReadError,
};

// A virtual thermostat behind the HID device interface, direct or behind an adapter. Replies are
// delivered through a report queue after ReplyDelayMs, driven by timers of the given factory, and
// never from inside WriteReport.
class SimHidDevice : public HidDevice {
  Q_OBJECT
 public:
  static constexpr int kSetupBaudRate = 9600;
  static constexpr int kAdapterMaxPayload = 60;
  // A command line that grows beyond this without a terminator is discarded and answered with
  // status 1, as a thermostat with a small line buffer would.
  static constexpr int kMaxCommandLength = 256;

  SimHidDevice(SimDeviceConfig config, std::unique_ptr<VirtualThermostat> thermostat,
               TimerFactory& timers, QObject* parent = nullptr);
  ~SimHidDevice() override;

  QString VendorName() const override { return config_.vendorName; }
  QString ProductName() const override { return config_.productName; }
  QString SerialNumber() const override { return config_.serialNumber; }
  QString UsbPath() const override { return config_.usbPath; }
  int OutputReportByteLength() const override { return config_.outputReportByteLength; }
  // False (and nothing happens) when the report is not OutputReportByteLength bytes long or the
  // device is unplugged.
  bool WriteReport(const QByteArray& report) override;

  VirtualThermostat& Thermostat() { return *thermostat_; }
  const SimDeviceConfig& Config() const { return config_; }

  // `everyNth`: the fault hits every nth reply from now on (1: every reply); 0 switches it off.
  void SetFault(SimFault fault, int everyNth = 1);
  void ClearFaults();

  void SetReplyDelayMs(int ms) { replyDelayMs_ = ms; }
  int ReplyDelayMs() const { return replyDelayMs_; }
  void SetDelayedReplyMs(int ms) { delayedReplyMs_ = ms; }
  void SetGarbageSeed(quint32 seed) { garbageState_ = seed ? seed : 1; }

  // Adapter framing: whether the set-up report has been seen, and the baud rate it asked for.
  bool AdapterReady() const { return adapterReady_; }
  int AdapterBaudRate() const { return baudRate_; }

  // The command lines the thermostat has executed, without terminators, oldest first: the most
  // recent ones, at least the last kCommandLog, so that a long demo run does not grow without end.
  static constexpr int kCommandLog = 4096;
  const std::vector<QByteArray>& Commands() const { return commands_; }
  std::int64_t CommandCount() const { return commandCount_; }
  // Output reports written, including those the adapter ignored before its set-up report.
  int ReportsWritten() const { return reportsWritten_; }
  // Input reports and read errors scheduled but not delivered yet.
  int PendingDeliveries() const;

  // Set by the controller. An unplugged device accepts no writes and delivers nothing more.
  void SetPlugged(bool plugged);
  bool Plugged() const { return plugged_; }

 signals:
  // A read of this device failed; the controller turns it into its DeviceDataError.
  void ReadFailed(int error);

 private:
  struct Delivery;
  void Receive(const QByteArray& report);
  void AppendCommandByte(char byte);
  void Execute();
  void Answer(const QByteArray& reply);
  bool FaultHits(SimFault fault);
  // Cuts text into input reports (the data after the report ID) of this device's framing.
  std::vector<QByteArray> Frame(const QByteArray& text) const;
  std::vector<QByteArray> SplitFrame(const QByteArray& reply) const;
  QByteArray GarbageReport();
  void Schedule(int delayMs, std::vector<QByteArray> reports, bool readError = false);
  void Fire(Delivery* delivery);
  void FlushBatch();
  int InputDataLength() const;

  SimDeviceConfig config_;
  std::unique_ptr<VirtualThermostat> thermostat_;
  TimerFactory& timers_;
  std::unique_ptr<ReportQueue> queue_;
  std::vector<std::unique_ptr<Delivery>> deliveries_;
  std::unique_ptr<Timer> batchTimer_;
  QByteArray batch_;
  int batchCount_ = 0;

  static constexpr int kFaultCount = 6;
  std::array<int, kFaultCount> faultRate_{};
  std::array<int, kFaultCount> faultCounter_{};
  int replyDelayMs_ = 20;
  int delayedReplyMs_ = 2000;
  int batchSize_ = 2;
  int batchHoldMs_ = 3000;
  quint32 garbageState_ = 0x9E3779B9u;

  QByteArray line_;
  bool lineOverflow_ = false;
  bool adapterReady_ = false;
  int baudRate_ = 0;
  bool plugged_ = true;
  int reportsWritten_ = 0;
  std::vector<QByteArray> commands_;
  std::int64_t commandCount_ = 0;
};
