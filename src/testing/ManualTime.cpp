#include "testing/ManualTime.h"

#include <algorithm>
#include <cmath>
#include <limits>

class ManualTime::ManualTimer : public Timer {
 public:
  ManualTimer(ManualTime* owner, const QString& name, int intervalMs)
      : owner_(owner), name_(name), interval_(intervalMs) {}
  ~ManualTimer() override {
    if (owner_) std::erase(owner_->timers_, this);
  }
  void SetEnabled(bool enabled) override {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled_) Schedule();
  }
  bool Enabled() const override { return enabled_; }
  void SetInterval(int ms) override {
    interval_ = ms;
    if (enabled_) Schedule();
  }
  int Interval() const override { return interval_; }
  QString Name() const override { return name_; }

  void Schedule() {
    due_ = owner_->nowMs_ + std::max(interval_, 1);
    order_ = ++owner_->sequence_;
  }
  void Trigger() {
    Schedule();
    Fire();
  }
  void Detach() { owner_ = nullptr; }

  ManualTime* owner_;
  QString name_;
  int interval_;
  bool enabled_ = false;
  std::int64_t due_ = 0;
  std::uint64_t order_ = 0;
};

namespace {
// Days from the program's date-time origin (30 December 1899) to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;
}  // namespace

ManualTime::ManualTime(double start)
    : start_(start), unixStartMs_(std::llround((start - kUnixEpochDays) * 86400000.0)) {}

ManualTime::~ManualTime() {
  for (ManualTimer* t : timers_) t->Detach();
}

double ManualTime::Now() const {
  return start_ + static_cast<double>(nowMs_) / 86400000.0;
}

std::unique_ptr<Timer> ManualTime::CreateTimer(const QString& name, int intervalMs) {
  auto timer = std::make_unique<ManualTimer>(this, name, intervalMs);
  timers_.push_back(timer.get());
  return timer;
}

void ManualTime::Advance(std::int64_t ms) {
  const std::int64_t target = nowMs_ + std::max<std::int64_t>(ms, 0);
  for (;;) {
    ManualTimer* next = nullptr;
    for (ManualTimer* t : timers_) {
      if (!t->enabled_ || t->due_ > target) continue;
      if (!next || t->due_ < next->due_ || (t->due_ == next->due_ && t->order_ < next->order_))
        next = t;
    }
    if (!next) break;
    nowMs_ = next->due_;
    ++fired_;
    next->Trigger();
  }
  nowMs_ = target;
}

void ManualTime::SetNow(double dateTime) {
  start_ = dateTime - static_cast<double>(nowMs_) / 86400000.0;
}
