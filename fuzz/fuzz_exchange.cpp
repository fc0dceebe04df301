// Input reports into the exchange, direct and through an adapter, mixed with everything else that
// happens to it: requests queued, timer ticks, the queue emptied, the device going away and
// coming back, each of the last also while an error box is open in the middle of a report.
//
// Checked after every step: the reply text holds only text bytes and stays bounded, every report
// written has the device's length, an adapter report never announces more payload than it has
// room for, a request in flight always has the time-out running (or the exchange would wait for
// ever), and each input report changes the reply text and the queue exactly as the receiving rule
// says, worked out here once more on its own.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "FuzzSupport.h"
#include "core/Timer.h"
#include "link/Exchange.h"
#include "link/Request.h"
#include "testing/ManualTime.h"

namespace {

constexpr int kMaxSteps = 256;

bool IsTextByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x0E && b <= 0x7F;
}

struct Expected {
  QByteArray rxText;
  std::size_t linesEnded = 0;
};

// The receiving rule: text bytes are collected, any other byte ends a line and consumes the head
// request; a direct report ends at its first line end, an adapter report scans its announced
// count (at most 60, at most what was delivered) after a four-byte header and stops once no
// request is left.
Expected Receive(QByteArray rxText, bool adapter, const QByteArray& data, std::size_t requests) {
  qsizetype begin = 0;
  qsizetype end = data.size();
  if (adapter) {
    const int count = data.isEmpty() ? 0 : std::min(static_cast<unsigned char>(data[0]) + 0, 60);
    begin = std::min<qsizetype>(4, data.size());
    end = std::min<qsizetype>(begin + count, data.size());
  }
  Expected e;
  for (qsizetype i = begin; i < end; ++i) {
    if (IsTextByte(data[i])) {
      if (rxText.size() < Exchange::kMaxRxText) rxText.append(data[i]);
      continue;
    }
    ++e.linesEnded;
    rxText.clear();
    if (!adapter || e.linesEnded == requests) break;
  }
  e.rxText = rxText;
  return e;
}

// The reports written for one command carry it whole and in order, each part as long as the
// report allows; the first report is zero behind its part.
void CheckFraming(const std::vector<QByteArray>& reports, const QByteArray& command, bool adapter,
                  int length) {
  const int header = adapter ? Exchange::kAdapterHeader : Exchange::kDirectHeader;
  const qsizetype payload = length - header;
  FUZZ_CHECK(qsizetype(reports.size()) == (command.size() + payload - 1) / payload);
  QByteArray carried;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const QByteArray& r = reports[i];
    FUZZ_CHECK(r.size() == length && r[0] == 0);
    const qsizetype n = std::min(payload, command.size() - carried.size());
    if (adapter) {
      FUZZ_CHECK((static_cast<unsigned char>(r[1]) | (static_cast<unsigned char>(r[2]) << 8)) == n);
      FUZZ_CHECK(r[3] == 0 && r[4] == 0);
    }
    carried += r.mid(header, n);
    if (i == 0) {
      const QByteArray rest = r.mid(header + n);
      FUZZ_CHECK(std::all_of(rest.begin(), rest.end(), [](char c) { return c == 0; }));
    }
  }
  FUZZ_CHECK(carried == command);
}

QByteArray CommandFor(qint32 kind, FuzzedDataProvider& in) {
  if (kind == ReqConsole)
    return ConsoleCommand(QString::fromStdString(in.ConsumeRandomLengthString(100)));
  if (kind == ReqSetWrite)
    return SetWriteCommand(QString::fromStdString(in.ConsumeRandomLengthString(100)));
  return ReadCommand(kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool adapter = in.ConsumeBool();
  const int header = adapter ? Exchange::kAdapterHeader : Exchange::kDirectHeader;
  // Devices without room for one payload byte are never selected.
  const int length = header + in.ConsumeIntegralInRange<int>(1, 128);
  // What happens while an error box is open: nothing, timer ticks, or the device unplugged (and
  // plugged back), since hot-plug events are not held back by the box as input reports are.
  enum BoxAction { kNothing, kTicks, kUnplug, kReplug };
  const int boxAction = in.ConsumeIntegralInRange<int>(kNothing, kReplug);
  const int boxOpenMs = in.ConsumeIntegralInRange<int>(1, 4000);

  ManualTime time;
  CountingHost host;
  FuzzDevice device(length);
  Exchange exchange(host, time);

  std::size_t queuedByUs = 0;
  // The way device selection starts the exchange, and the way a removal stops it.
  auto select = [&] {
    exchange.SetCurDevice(&device);
    device.SetOnData(exchange.DataHandler());
    exchange.SizeOutReport(device.OutputReportByteLength());
    exchange.RemoveEveryRequest();
    exchange.SetAdapterMode(adapter);
    if (adapter) exchange.SendAdapterSetup();
    for (const qint32 kind : {ReqSetRead, ReqReady, ReqTempInner, ReqTempOuter, ReqPower})
      exchange.QueueRequest(kind, ReadCommand(kind));
    exchange.DataTimer().SetEnabled(true);
    queuedByUs += 5;
  };
  auto remove = [&] {
    device.SetOnData(nullptr);
    exchange.SetCurDevice(nullptr);
    exchange.DataTimer().SetEnabled(false);
    exchange.Timeout().SetEnabled(false);
  };

  bool boxActed = false;
  // What a box that sent something (a new selection's or a poll tick's first command) left: the
  // queue and the reports written.
  std::optional<std::pair<std::size_t, int>> afterBoxSent;
  host.whileBoxOpen = [&] {
    if (boxAction == kNothing) return;
    boxActed = true;
    if (boxAction == kTicks) {
      const int writes = device.writes;
      time.Advance(boxOpenMs);
      if (device.writes != writes) afterBoxSent.emplace(exchange.Requests().size(), device.writes);
    } else if (exchange.CurDevice() != nullptr) {
      remove();
      if (boxAction == kReplug) {
        select();
        afterBoxSent.emplace(exchange.Requests().size(), device.writes);
      }
    }
  };

  select();
  for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
    const int op = in.ConsumeIntegralInRange<int>(0, 9);
    if (op <= 5) {
      // Real devices deliver their input report length less the ID; any length must be safe.
      const auto bytes = in.ConsumeBytes<char>(in.ConsumeIntegralInRange<int>(0, 2 * length));
      const QByteArray report(bytes.data(), qsizetype(bytes.size()));
      const QByteArray rxBefore = exchange.RxText();
      const std::size_t requestsBefore = exchange.Requests().size();
      const bool listening = exchange.CurDevice() != nullptr && requestsBefore > 0;
      boxActed = false;
      afterBoxSent.reset();
      // Through the data event while it is attached, else straight into the handler: a report of
      // a device that has just gone away can still be on its way.
      if (device.HasOnData())
        device.Deliver(report);
      else
        exchange.HidControllerDeviceData(&device, 0, report);
      // Once a box has let a command out, the rest of the report answers none of the requests
      // queued since, and the head is not sent a second time.
      if (afterBoxSent) {
        FUZZ_CHECK(exchange.Requests().size() == afterBoxSent->first);
        FUZZ_CHECK(device.writes == afterBoxSent->second);
      }
      // What a box let happen changes the queue; the rule below is for the report alone.
      if (!boxActed) {
        const Expected e =
            listening ? Receive(rxBefore, adapter, report, requestsBefore) : Expected{rxBefore, 0};
        FUZZ_CHECK(exchange.RxText() == e.rxText);
        FUZZ_CHECK(requestsBefore - exchange.Requests().size() == e.linesEnded);
      }
    } else if (op == 6) {
      const qint32 kind = in.ConsumeIntegralInRange<qint32>(ReqTempInner, ReqConsole);
      const QByteArray command = CommandFor(kind, in);
      const bool sentAtOnce = exchange.CurDevice() != nullptr && exchange.Requests().empty();
      device.reports.clear();
      exchange.QueueRequest(kind, command);
      ++queuedByUs;
      if (sentAtOnce) CheckFraming(device.reports, command, adapter, length);
    } else if (op == 7) {
      time.Advance(in.ConsumeIntegralInRange<int>(0, 5000));
    } else if (op == 8) {
      exchange.RemoveEveryRequest();
    } else if (exchange.CurDevice() != nullptr) {
      remove();
    } else {
      select();
    }

    const QByteArray& rx = exchange.RxText();
    FUZZ_CHECK(rx.size() <= Exchange::kMaxRxText);
    FUZZ_CHECK(std::all_of(rx.begin(), rx.end(), IsTextByte));
    if (exchange.CurDevice() != nullptr && !exchange.Requests().empty())
      FUZZ_CHECK(exchange.Timeout().Enabled());
    // A poll cycle is queued only into an empty queue: beyond one cycle, only what was asked.
    FUZZ_CHECK(exchange.Requests().size() <= queuedByUs + 5);
    if (adapter && device.last.size() >= 3) {
      const int announced = static_cast<unsigned char>(device.last[1]) |
                            (static_cast<unsigned char>(device.last[2]) << 8);
      FUZZ_CHECK(announced <= length - Exchange::kAdapterHeader);
    }
  }
  remove();
  return 0;
}
