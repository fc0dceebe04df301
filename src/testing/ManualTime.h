#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "core/Clock.h"
#include "core/Timer.h"

// A fixed clock and manual timers for deterministic tests and fast simulations: time moves only by
// Advance(), which fires every timer that falls due on the way, in time order, with the clock set
// to the moment it falls due. Advance() moves the wall clock, Unix time and the monotonic clock
// together; SetNow() sets the local wall clock alone, as a time-zone change does, and SetUnixMs()
// Unix time alone: a clock set by hand moves both. Unix time begins at `start` read as UTC.
class ManualTime : public Clock, public TimerFactory {
 public:
  explicit ManualTime(double start = 0.0);
  ~ManualTime() override;

  double Now() const override;
  std::int64_t ElapsedMs() const override { return nowMs_; }
  std::int64_t UnixMs() const override { return unixStartMs_ + nowMs_; }
  std::unique_ptr<Timer> CreateTimer(const QString& name, int intervalMs) override;

  void Advance(std::int64_t ms);
  void SetNow(double dateTime);
  void SetUnixMs(std::int64_t ms) { unixStartMs_ = ms - nowMs_; }
  std::int64_t NowMs() const { return nowMs_; }
  // The timers fired so far: whether an event loop driven by real timers would have woken.
  std::uint64_t FiredCount() const { return fired_; }

 private:
  class ManualTimer;
  friend class ManualTimer;

  double start_;
  std::int64_t unixStartMs_;
  std::int64_t nowMs_ = 0;
  std::uint64_t sequence_ = 0;
  std::uint64_t fired_ = 0;
  std::vector<ManualTimer*> timers_;
};
