#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/Timer.h"
#include "hid/HidDevice.h"
#include "link/Exchange.h"
#include "link/ExchangeHost.h"
#include "link/Request.h"

// A HID device that keeps every output report written to it and delivers input reports on demand.
class FakeDevice : public HidDevice {
 public:
  explicit FakeDevice(int outputLength = 65) : length_(outputLength) {}
  QString VendorName() const override { return QStringLiteral("Kalvor"); }
  QString ProductName() const override { return QStringLiteral("Fake"); }
  QString SerialNumber() const override { return {}; }
  int OutputReportByteLength() const override { return length_; }
  bool WriteReport(const QByteArray& report) override {
    writes.append(report);
    return true;
  }
  // data: the bytes after the report ID.
  void Deliver(const QByteArray& data) { DeliverData(0, data); }

  // The command text of every direct report written (payload up to the first zero byte).
  QStringList DirectTexts() const {
    QStringList texts;
    for (const QByteArray& w : writes) texts.append(QString::fromLatin1(w.mid(1).split('\0')[0]));
    return texts;
  }

  QList<QByteArray> writes;

 private:
  int length_;
};

// Records every call out of the exchange as one line of text.
class FakeHost : public ExchangeHost {
 public:
  FakeHost() {
    AddValue = [this](const QString& value, int series) {
      log.append(QStringLiteral("AddValue %1 %2").arg(value).arg(series));
    };
    ShowSetPoint = [this](const QString& value) { log.append("ShowSetPoint " + value); };
    ShowReady = [this](const QString& value) { log.append("ShowReady " + value); };
    ShowAlarm = [this](const QString& value) { log.append("ShowAlarm " + value); };
    EchoReply = [this](const QString& line) { log.append("EchoReply " + line); };
    SetStatusPanelText = [this](StatusPanel panel, const QString& text) {
      log.append(QStringLiteral("Panel %1 %2").arg(int(panel)).arg(text));
    };
    ShowErrorBox = [this](const QString& text) {
      log.append("Error " + text);
      // What happens while the modal box is open (timers keep firing).
      if (whileBoxOpen) whileBoxOpen();
    };
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  QStringList log;
  std::function<void()> whileBoxOpen;
};

// An adapter input report as delivered (without report ID): count, three unread bytes, payload,
// padded with zeros to 64 bytes.
inline QByteArray AdapterInput(const QByteArray& payload, int count = -1) {
  QByteArray data(64, '\0');
  data[0] = static_cast<char>(count < 0 ? payload.size() : count);
  for (qsizetype i = 0; i < payload.size() && 4 + i < data.size(); ++i) data[4 + i] = payload[i];
  return data;
}

// A direct input report as delivered: the text padded with zeros to 64 bytes.
inline QByteArray DirectInput(const QByteArray& text) {
  QByteArray data = text.left(64);
  data.append(QByteArray(64 - data.size(), '\0'));
  return data;
}

// The exchange's side of selecting a device, in the order device selection takes it: the data
// event attached, the report buffer sized, the queue emptied, the framing set (and an adapter's
// set-up report written).
inline void AttachSelected(Exchange& exchange, HidDevice& device, bool adapter) {
  exchange.SetCurDevice(&device);
  device.SetOnData(exchange.DataHandler());
  exchange.SizeOutReport(device.OutputReportByteLength());
  exchange.RemoveEveryRequest();
  exchange.SetAdapterMode(adapter);
  if (adapter) exchange.SendAdapterSetup();
}

// What follows the attaching: the initial batch and the poll timer.
inline void StartPolling(Exchange& exchange) {
  for (const qint32 kind : {ReqSetRead, ReqReady, ReqTempInner, ReqTempOuter, ReqPower})
    exchange.QueueRequest(kind, ReadCommand(kind));
  exchange.DataTimer().SetEnabled(true);
}
