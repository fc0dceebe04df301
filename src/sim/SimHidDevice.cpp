/*
 * Simulates a thermostat that is reached through HID reports. WriteReport feeds Receive, which
 * gathers bytes into a command line until a terminator lets Execute run it on the virtual
 * thermostat. Answer applies the faults that are due and cuts the reply into input reports, and
 * Schedule puts them into a timer slot. When the timer fires, Fire pushes them through the queue
 * to the reader. Unplugging drops whatever is still on its way.
 */
#include "sim/SimHidDevice.h"

#include <QPointer>
#include <algorithm>

#include "core/Timer.h"
#include "hid/ReportQueue.h"

namespace {
// The code a failed read reports (an I/O error).
constexpr int kReadErrorCode = 5;
}  // namespace

// One reusable slot for a scheduled answer, either reports or a read error. The vector holds slots
// by pointer, so the address captured in the timer's callback stays valid when the vector grows.
struct SimHidDevice::Delivery {
  std::unique_ptr<Timer> timer;
  std::vector<QByteArray> reports;
  bool readError = false;
  bool busy = false;
};

SimHidDevice::SimHidDevice(SimDeviceConfig config, std::unique_ptr<VirtualThermostat> thermostat,
                           TimerFactory& timers, QObject* parent)
    : HidDevice(parent),
      config_(std::move(config)),
      thermostat_(std::move(thermostat)),
      timers_(timers),
      queue_(std::make_unique<ReportQueue>(
          [this](quint8 reportId, const QByteArray& data) { DeliverData(reportId, data); })),
      batchTimer_(timers.CreateTimer(QStringLiteral("SimBatchHold"), 3000)) {
  batchTimer_->SetOnTimer([this] { FlushBatch(); });
}

SimHidDevice::~SimHidDevice() = default;

int SimHidDevice::InputDataLength() const {
  // The report ID takes one byte: 65 gives 64, and a configured 0 gives 0 instead of -1.
  return std::max(config_.inputReportByteLength - 1, 0);
}

void SimHidDevice::SetFault(SimFault fault, int everyNth) {
  const auto i = static_cast<size_t>(fault);
  faultRate_[i] = std::max(everyNth, 0);
  faultCounter_[i] = 0;
}

void SimHidDevice::ClearFaults() {
  faultRate_.fill(0);
  faultCounter_.fill(0);
}

bool SimHidDevice::FaultHits(SimFault fault) {
  const auto i = static_cast<size_t>(fault);
  if (faultRate_[i] <= 0) return false;
  // With a rate of 3 the counter passes 1 and 2, and the third call hits and starts again at 0.
  if (++faultCounter_[i] < faultRate_[i]) return false;
  faultCounter_[i] = 0;
  return true;
}

int SimHidDevice::PendingDeliveries() const {
  int pending = static_cast<int>(
      std::count_if(deliveries_.begin(), deliveries_.end(), [](const auto& d) { return d->busy; }));
  // A held batch counts as one delivery, however many replies it contains.
  return pending + (batchCount_ > 0 ? 1 : 0) + queue_->Pending();
}

void SimHidDevice::SetPlugged(bool plugged) {
  plugged_ = plugged;
  if (plugged) return;
  // The slots are emptied but kept, so their timers can serve again once the device is plugged in.
  for (auto& d : deliveries_) {
    d->timer->SetEnabled(false);
    d->reports.clear();
    d->busy = false;
  }
  batchTimer_->SetEnabled(false);
  batch_.clear();
  batchCount_ = 0;
  queue_->Clear();
}

bool SimHidDevice::WriteReport(const QByteArray& report) {
  if (!plugged_ || report.size() != config_.outputReportByteLength) return false;
  ++reportsWritten_;
  Receive(report);
  return true;
}

void SimHidDevice::Receive(const QByteArray& report) {
  const qsizetype length = report.size();
  if (config_.framing == SimFraming::Direct) {
    // Text runs up to the first terminator or padding zero; what follows in the report is either
    // padding or bytes left over from the report before.
    for (qsizetype i = 1; i < length; ++i) {
      const char b = report[i];
      // A zero ends the report but not the command: line_ keeps its bytes and the next report
      // continues it.
      if (b == '\0') return;
      if (b == '\r' || b == '\n') {
        Execute();
        return;
      }
      AppendCommandByte(b);
    }
    return;
  }

  if (length < 5) return;
  // The count is stored low byte first: 44 and 1 mean 44 + 256 = 300. The relayed bytes start at
  // index 5.
  const int count = static_cast<quint8>(report[1]) | (static_cast<quint8>(report[2]) << 8);
  // A zero count followed by these two letters is the set-up report. The rate is low byte first
  // too: 128 and 37 give 128 + 37 * 256 = 9600. A command begun earlier is discarded.
  if (count == 0 && report[3] == 'b' && report[4] == 'w') {
    adapterReady_ = true;
    baudRate_ =
        length >= 7 ? (static_cast<quint8>(report[5]) | (static_cast<quint8>(report[6]) << 8)) : 0;
    line_.clear();
    lineOverflow_ = false;
    return;
  }
  if (!adapterReady_) return;
  // The adapter relays a byte stream: a terminator ends one command and the next byte starts
  // another.
  const qsizetype end = std::min<qsizetype>(5 + count, length);
  // The end is capped by the report's size: in a report of 65 bytes, a count of 100 still stops
  // after index 64.
  for (qsizetype i = 5; i < end; ++i) {
    const char b = report[i];
    if (b == '\0') continue;
    if (b == '\r' || b == '\n')
      Execute();
    else
      AppendCommandByte(b);
  }
}

void SimHidDevice::AppendCommandByte(char byte) {
  // Once 256 bytes are held, further ones only set the mark, so input without a terminator cannot
  // grow the line.
  if (line_.size() >= kMaxCommandLength)
    lineOverflow_ = true;
  else
    line_.append(byte);
}

void SimHidDevice::Execute() {
  const QByteArray line = line_;
  const bool overflow = lineOverflow_;
  line_.clear();
  lineOverflow_ = false;

  ++commandCount_;
  commands_.push_back(line);
  // Trimming waits for 8192 entries and then keeps the newest 4096, so the erase at the front is
  // not paid on each command.
  if (commands_.size() >= 2 * static_cast<size_t>(kCommandLog))
    commands_.erase(commands_.begin(), commands_.end() - kCommandLog);

  // An overlong line reaches the thermostat cut short, which it does not take for a request.
  Answer(thermostat_->HandleCommand(overflow ? QByteArray() : line));
}

void SimHidDevice::Answer(const QByteArray& reply) {
  // Every fault that is on counts this reply, so that each keeps its own rhythm.
  const bool drop = FaultHits(SimFault::DropReply);
  const bool readError = FaultHits(SimFault::ReadError);
  const bool garbage = FaultHits(SimFault::Garbage);
  const bool delay = FaultHits(SimFault::DelayReply);
  const bool split = FaultHits(SimFault::SplitReply);
  const bool batch = FaultHits(SimFault::BatchReplies) && config_.framing == SimFraming::Adapter;

  // When several faults hit one reply, the order below decides: drop, read error, garbage, split,
  // batch. A delay applies only to a split or an ordinary reply.
  if (drop) return;
  if (readError) {
    Schedule(replyDelayMs_, {}, true);
    return;
  }
  if (garbage) {
    Schedule(replyDelayMs_, {GarbageReport()});
    return;
  }
  const int delayMs = delay ? delayedReplyMs_ : replyDelayMs_;
  if (split) {
    Schedule(delayMs, SplitFrame(reply));
    return;
  }
  if (batch) {
    batch_ += reply;
    ++batchCount_;
    // With a batch size of 2, the first reply starts the hold timer and the second flushes. A
    // running timer is not restarted, so the hold is measured from the first reply.
    if (batchCount_ >= batchSize_)
      FlushBatch();
    else if (!batchTimer_->Enabled()) {
      batchTimer_->SetInterval(std::max(batchHoldMs_, 0));
      batchTimer_->SetEnabled(true);
    }
    return;
  }
  Schedule(delayMs, Frame(reply));
}

void SimHidDevice::FlushBatch() {
  batchTimer_->SetEnabled(false);
  if (batchCount_ == 0) return;
  Schedule(replyDelayMs_, Frame(batch_));
  batch_.clear();
  batchCount_ = 0;
}

std::vector<QByteArray> SimHidDevice::Frame(const QByteArray& text) const {
  std::vector<QByteArray> reports;
  const int dataLength = InputDataLength();
  if (config_.framing == SimFraming::Direct) {
    if (dataLength < 1) return reports;
    for (qsizetype pos = 0; pos < text.size(); pos += dataLength) {
      QByteArray data(dataLength, '\0');
      const qsizetype n = std::min<qsizetype>(dataLength, text.size() - pos);
      std::copy_n(text.constData() + pos, n, data.data());
      reports.push_back(data);
    }
    return reports;
  }
  // Four bytes go to the header: 64 data bytes leave 60 for text, so 100 bytes of text become
  // reports of 60 and 40, each with its count in byte 0.
  const int payload = std::min(kAdapterMaxPayload, dataLength - 4);
  if (payload < 1) return reports;
  for (qsizetype pos = 0; pos < text.size(); pos += payload) {
    QByteArray data(dataLength, '\0');
    const qsizetype n = std::min<qsizetype>(payload, text.size() - pos);
    data[0] = static_cast<char>(n);
    std::copy_n(text.constData() + pos, n, data.data() + 4);
    reports.push_back(data);
  }
  return reports;
}

std::vector<QByteArray> SimHidDevice::SplitFrame(const QByteArray& reply) const {
  // A reply of 21 bytes is cut after (21 - 1) / 2 = 10. In direct framing with 64 data bytes, 54
  // blanks and those 10 fill the first report, and the other 11 go into the second.
  const qsizetype half = std::max<qsizetype>((reply.size() - 1) / 2, 1);
  if (config_.framing == SimFraming::Direct) {
    // Leading blanks separate no fields, so they fill the first report without changing the reply.
    const qsizetype fill = std::max<qsizetype>(InputDataLength() - half, 0);
    return Frame(QByteArray(fill, ' ') + reply);
  }
  std::vector<QByteArray> reports = Frame(reply.left(half));
  for (QByteArray& r : Frame(reply.mid(half))) reports.push_back(std::move(r));
  return reports;
}

QByteArray SimHidDevice::GarbageReport() {
  QByteArray data(InputDataLength(), '\0');
  for (char& b : data) {
    // A xorshift step. A state of 0 would stay 0 and yield only zero bytes, which is why
    // SetGarbageSeed turns 0 into 1. The state carries over between reports, so a given seed
    // repeats its sequence.
    garbageState_ ^= garbageState_ << 13;
    garbageState_ ^= garbageState_ >> 17;
    garbageState_ ^= garbageState_ << 5;
    b = static_cast<char>(garbageState_ >> 24);
  }
  return data;
}

void SimHidDevice::Schedule(int delayMs, std::vector<QByteArray> reports, bool readError) {
  // An empty reply frames to no reports, so it takes no slot and starts no timer.
  if (reports.empty() && !readError) return;
  auto idle =
      std::find_if(deliveries_.begin(), deliveries_.end(), [](const auto& d) { return !d->busy; });
  Delivery* delivery = nullptr;
  if (idle != deliveries_.end()) {
    delivery = idle->get();
  } else {
    auto created = std::make_unique<Delivery>();
    delivery = created.get();
    created->timer = timers_.CreateTimer(QStringLiteral("SimReply"), delayMs);
    created->timer->SetOnTimer([this, delivery] { Fire(delivery); });
    deliveries_.push_back(std::move(created));
  }
  delivery->reports = std::move(reports);
  delivery->readError = readError;
  delivery->busy = true;
  // A reused slot still has the interval of its last delivery, so it is set anew, with negative
  // delays raised to 0.
  delivery->timer->SetInterval(std::max(delayMs, 0));
  delivery->timer->SetEnabled(true);
}

void SimHidDevice::Fire(Delivery* delivery) {
  // Stopped before any handler runs: one may reuse this slot and start its timer, and a later stop
  // would cancel that delivery.
  delivery->timer->SetEnabled(false);
  // Taken out first: a handler that writes the next command may reuse this slot.
  const std::vector<QByteArray> reports = std::move(delivery->reports);
  const bool readError = delivery->readError;
  delivery->reports.clear();
  delivery->busy = false;
  if (!plugged_) return;
  if (readError) {
    // Only a device that is being read can fail a read.
    if (HasOnData()) emit ReadFailed(kReadErrorCode);
    return;
  }
  // A handler may run a nested event loop in which this device is unplugged and freed.
  const QPointer<SimHidDevice> self(this);
  for (const QByteArray& data : reports) {
    queue_->Push(0, data);
    // The reports are a local copy and outlive the device, but queue_ is a member and is gone with
    // it.
    if (!self) return;
  }
}
