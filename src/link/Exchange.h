#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>

#include "hid/HidDevice.h"
#include "link/Request.h"

struct ExchangeHost;
class Timer;
class TimerFactory;

// The conversation with the selected thermostat: one FIFO of requests whose head is in flight,
// the poll timer that fills it one cycle at a time, the time-out that re-sends an unanswered head,
// the HID framing of commands and replies (direct or through an adapter) and the handling of each
// reply line. Runs on the GUI thread only.
//
// Device selection drives it: on selecting a device it calls SetCurDevice, attaches
// DataHandler() as the device's data event, SizeOutReport, RemoveEveryRequest, SetAdapterMode
// (and SendAdapterSetup for an adapter), queues the initial batch and enables DataTimer(). When
// the selected device goes away it calls SetCurDevice(nullptr) and disables DataTimer() and
// Timeout(); the queue is kept until the next selection.
class Exchange {
 public:
  static constexpr int kDataTimerInterval = 2000;
  // The shortest poll period; a longer one may be set.
  static constexpr int kMinPollTime = 2000;
  // The longest poll period the settings dialog and the recorder accept.
  static constexpr int kMaxPollTime = 60000;
  static constexpr int kTimeoutInterval = 1500;
  // Bytes of an output report before its payload: the report ID, and for an adapter also a
  // 16-bit payload length and two unused bytes.
  static constexpr int kDirectHeader = 1;
  static constexpr int kAdapterHeader = 5;
  // Input reports arrive without their report ID: the adapter's count is the first byte and its
  // payload starts after three unread bytes.
  static constexpr int kAdapterInputPayloadOffset = 4;
  // Adapter input reports never carry more payload than this.
  static constexpr int kMaxAdapterPayload = 60;
  // A reply line is a few dozen bytes; a device that sends text without ever ending a line must
  // not grow the reply text without bound. Text bytes beyond this are dropped.
  static constexpr int kMaxRxText = 65536;

  // Creates the disabled timers "DataTimer" and "Timeout" from the factory.
  Exchange(ExchangeHost& host, TimerFactory& timers);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // --- the selected device ---------------------------------------------------------------
  // Does not attach or detach the data event; the caller does (see DataHandler()).
  void SetCurDevice(HidDevice* device);
  HidDevice* CurDevice() const { return curDevice_; }
  void SetAdapterMode(bool adapter) { adapterMode_ = adapter; }
  bool AdapterMode() const { return adapterMode_; }
  // Sizes the output report buffer to the device's output report length (report ID included);
  // the buffer keeps its contents when the length is unchanged.
  void SizeOutReport(int length);
  const QByteArray& OutReport() const { return outReport_; }
  // A data event handler that calls HidControllerDeviceData on this exchange; it must be
  // detached from the device before the exchange is destroyed.
  HidDevice::DataHandler DataHandler();

  // --- the request queue -------------------------------------------------------------------
  // Dropped silently without a device; sent at once when the queue was empty.
  void QueueRequest(qint32 kind, const QByteArray& command);
  // Removes every request, the one in flight included, and the partial reply line with them.
  // Nothing is sent. This is also the queue side of the console's prompt timer.
  void RemoveEveryRequest();
  const std::deque<Request>& Requests() const { return requests_; }

  // --- timers --------------------------------------------------------------------------------
  Timer& DataTimer() { return *dataTimer_; }
  Timer& Timeout() { return *timeout_; }
  // Queues one poll cycle (inner, outer temperature, power, alarm, ready) when a device is
  // selected and nothing is outstanding.
  void DataTimerTimer();
  // Re-sends the head request.
  void TimeoutTimer();

  // --- framing ------------------------------------------------------------------------------
  // Writes the command as output reports of the selected device's length and enables Timeout.
  void SendCommand(const QByteArray& command);
  // The adapter's set-up report ("bw", 9600 baud); no reply is expected.
  void SendAdapterSetup();
  // One input report of the selected device: data holds the bytes after the report ID.
  void HidControllerDeviceData(HidDevice* hidDev, quint8 reportId, const QByteArray& data);
  const QByteArray& RxText() const { return rxText_; }

  // --- replies --------------------------------------------------------------------------------
  // Consumes the head request and hands the reply's value to the host by the request's kind.
  void HandleReply(const QString& line);
  // A modal error box.
  void ReportError(const QString& text);
  const QStringList& ReplyFields() const { return replyFields_; }
  const QStringList& StatusTexts() const { return statusTexts_; }

 private:
  void SendNext();

  ExchangeHost& host_;
  std::unique_ptr<Timer> dataTimer_;
  std::unique_ptr<Timer> timeout_;
  HidDevice* curDevice_ = nullptr;
  // Count selections and removals, and commands sent, so that a report can tell what happened
  // while an error box for one of its lines was open.
  quint64 selection_ = 0;
  quint64 sent_ = 0;
  bool adapterMode_ = false;
  // A report that ended no line has restarted Timeout for the head in flight; until a line ends
  // or a command is sent, later reports leave Timeout running.
  bool partialPutOff_ = false;
  QByteArray outReport_;
  QByteArray rxText_;
  std::deque<Request> requests_;
  QStringList replyFields_;
  QStringList statusTexts_;
};
