#include "link/Exchange.h"

#include <algorithm>

#include "core/RuntimeRules.h"
#include "core/Strings.h"
#include "core/Timer.h"
#include "link/ExchangeHost.h"
#include "link/Protocol.h"

namespace {

bool IsTextByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x0E && b <= 0x7F;
}

}  // namespace

Exchange::Exchange(ExchangeHost& host, TimerFactory& timers)
    : host_(host),
      dataTimer_(timers.CreateTimer(QStringLiteral("DataTimer"), kDataTimerInterval)),
      timeout_(timers.CreateTimer(QStringLiteral("Timeout"), kTimeoutInterval)),
      statusTexts_(BuildStatusTexts()) {
  dataTimer_->SetOnTimer([this] { DataTimerTimer(); });
  timeout_->SetOnTimer([this] { TimeoutTimer(); });
}

Exchange::~Exchange() = default;

void Exchange::SetCurDevice(HidDevice* device) {
  curDevice_ = device;
  ++selection_;
}

void Exchange::SizeOutReport(int length) {
  length = std::max(length, 0);
  if (outReport_.size() != length) outReport_ = QByteArray(length, '\0');
}

HidDevice::DataHandler Exchange::DataHandler() {
  return [this](HidDevice* device, quint8 reportId, const QByteArray& data) {
    HidControllerDeviceData(device, reportId, data);
  };
}

void Exchange::QueueRequest(qint32 kind, const QByteArray& command) {
  if (!curDevice_) return;
  requests_.push_back(Request{kind, command});
  if (requests_.size() == 1) SendCommand(command);
}

void Exchange::RemoveEveryRequest() {
  requests_.clear();
  // The fragment of a reply to a removed request would prefix the next reply, whatever device
  // or request that comes from: it goes with the queue, as when the queue runs empty in a report.
  rxText_.clear();
  partialPutOff_ = false;
}

void Exchange::DataTimerTimer() {
  if (!dataTimer_->Enabled() || !curDevice_ || !requests_.empty()) return;
  // Recording relies on this order: a cycle's values arrive as inner, outer temperature, power.
  for (qint32 kind : {ReqTempInner, ReqTempOuter, ReqPower, ReqAlarm, ReqReady})
    QueueRequest(kind, ReadCommand(kind));
}

void Exchange::TimeoutTimer() {
  timeout_->SetEnabled(false);
  if (requests_.empty()) return;
  // A reply that began but never ended is abandoned with its head: the re-sent command gets a
  // fresh line.
  rxText_.clear();
  partialPutOff_ = false;
  SendCommand(requests_.front().Command);
}

void Exchange::SendNext() {
  if (!requests_.empty()) SendCommand(requests_.front().Command);
}

void Exchange::SendCommand(const QByteArray& command) {
  if (!curDevice_ || command.isEmpty()) return;
  const int length = curDevice_->OutputReportByteLength();
  const int header = adapterMode_ ? kAdapterHeader : kDirectHeader;
  const qsizetype payload = length - header;
  if (payload <= 0) return;  // such devices are never selected; nothing could be carried
  SizeOutReport(length);
  // Zero-filled once per command: behind a shorter last payload the buffer keeps the bytes of
  // the report before, which is what the thermostats have always been sent.
  outReport_.fill('\0');
  for (qsizetype offset = 0; offset < command.size(); offset += payload) {
    const qsizetype n = std::min(payload, command.size() - offset);
    std::copy_n(command.constData() + offset, n, outReport_.data() + header);
    if (adapterMode_) {
      outReport_[1] = static_cast<char>(n & 0xFF);
      outReport_[2] = static_cast<char>((n >> 8) & 0xFF);
    }
    // A failed write is covered by the time-out like a lost command.
    curDevice_->WriteReport(outReport_);
  }
  ++sent_;
  partialPutOff_ = false;
  timeout_->SetEnabled(true);
}

void Exchange::SendAdapterSetup() {
  if (!curDevice_) return;
  SizeOutReport(curDevice_->OutputReportByteLength());
  outReport_.fill('\0');
  static constexpr char kSetup[] = {0x62, 0x77, static_cast<char>(0x80), 0x25};  // "bw", 9600
  for (qsizetype i = 0; i < qsizetype(sizeof kSetup) && 3 + i < outReport_.size(); ++i)
    outReport_[3 + i] = kSetup[i];
  if (!outReport_.isEmpty()) curDevice_->WriteReport(outReport_);
}

void Exchange::HidControllerDeviceData(HidDevice*, quint8, const QByteArray& data) {
  // Once a partial line has put the re-send off, further text may not put it off again: a device
  // that streams text without a line end would otherwise hold the head in flight for ever.
  const bool putOff = partialPutOff_ && curDevice_ && !requests_.empty();
  if (!putOff) timeout_->SetEnabled(false);
  if (!curDevice_ || requests_.empty()) return;

  qsizetype begin = 0;
  qsizetype end = data.size();
  if (adapterMode_) {
    const int count =
        data.isEmpty() ? 0 : std::min<int>(static_cast<unsigned char>(data[0]), kMaxAdapterPayload);
    begin = std::min<qsizetype>(kAdapterInputPayloadOffset, data.size());
    end = std::min<qsizetype>(begin + count, data.size());
  }

  const quint64 selection = selection_;
  const quint64 sent = sent_;
  bool completed = false;
  for (qsizetype i = begin; i < end; ++i) {
    const char b = data[i];
    if (IsTextByte(b)) {
      if (rxText_.size() < kMaxRxText) rxText_.append(b);
      continue;
    }
    completed = true;
    // The head is answered: whatever an error box for the reply lets through (a poll tick's
    // send) starts a time-out of its own.
    timeout_->SetEnabled(false);
    partialPutOff_ = false;
    HandleReply(QString::fromLatin1(rxText_));
    rxText_.clear();
    // An error box for the reply lets timer ticks and device events through. When the device
    // went away meanwhile, or a poll tick found the queue emptied and sent a new cycle's first
    // command, the rest of this report answers none of the requests now queued, and sending the
    // head once more would bring a second reply that is taken for the next request's.
    if (selection_ != selection || sent_ != sent) return;
    if (!adapterMode_) break;
    // With no request left to answer, the rest of the report (more lines than requests, or the
    // beginning of one) is dropped like a report that arrives with an empty queue; kept, it would
    // prefix the reply to the next request.
    if (requests_.empty()) break;
  }

  if (completed) {
    SendNext();
  } else if (!putOff) {
    // A reply that never ends must not stall the exchange: one more time-out, then the re-send.
    timeout_->SetEnabled(true);
    partialPutOff_ = true;
  }
}

void Exchange::HandleReply(const QString& line) {
  if (requests_.empty()) return;
  // Every completed line consumes its request, whatever it holds.
  const Request request = requests_.front();
  requests_.pop_front();

  replyFields_ = SplitFields(line);
  if (request.Kind != ReqConsole)
    host_.RequestAnswered(request.Kind, replyFields_.size() < 2 ? -1 : ReadStatus(replyFields_[1]),
                          replyFields_.size() < 3 ? QString() : replyFields_[2]);
  if (replyFields_.size() < 2) {
    ReportError(QString(Strings::kUnexpectedReply));
    return;
  }
  if (request.Kind == ReqConsole) {
    host_.EchoReply(line);
    return;
  }

  const int status = ReadStatus(replyFields_[1]);
  if (status == 0) {
    if (request.Kind == ReqSetWrite) return;
    if (replyFields_.size() < 3) {
      ReportError(QString(Strings::kUnexpectedReply));
      return;
    }
    const QString& value = replyFields_[2];
    switch (request.Kind) {
      case ReqTempInner:
        host_.AddValue(value, 1);
        break;
      case ReqTempOuter:
        host_.AddValue(value, 2);
        break;
      case ReqPower:
        host_.AddValue(value, 3);
        break;
      case ReqSetRead:
        host_.ShowSetPoint(value);
        break;
      case ReqReady:
        host_.ShowReady(value);
        break;
      case ReqAlarm:
        host_.ShowAlarm(value);
        break;
      default:
        break;
    }
  } else if (status == 6) {
    host_.SetStatusPanelText(StatusPanel::Power, QString(Strings::kThermostatOff));
  } else if (status == 3 && request.Kind == ReqReady) {
    host_.ShowReady(QStringLiteral("2"));
  } else {
    QString text = QString(Strings::kBadRequestStatus) + QString::number(status);
    if (status > 0 && status < statusTexts_.size()) text += statusTexts_[status];
    ReportError(text);
  }
}

void Exchange::ReportError(const QString& text) {
  host_.ShowErrorBox(text);
}
