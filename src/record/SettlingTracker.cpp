#include "record/SettlingTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// The thermostat's two decimals land on the band's edge; rounding must not push them out.
constexpr double kEdge = 1e-9;
// Record times come from a clock: a hold of exactly five minutes may read a hair shorter.
constexpr double kHoldEdge = 1e-9;  // days, under a millisecond
}  // namespace

void SettlingTracker::Start(double x, double from, double to, double band, double hold) {
  *this = SettlingTracker();
  active_ = true;
  changeX_ = x;
  from_ = from;
  to_ = to;
  band_ = band;
  hold_ = hold;
  insideSince_ = kNone;
  settlingTime_ = kNone;
}

void SettlingTracker::Stop() {
  *this = SettlingTracker();
}

void SettlingTracker::Add(double x, double y) {
  if (!active_ || settled_ || !std::isfinite(x)) return;
  if (std::isnan(changeX_)) changeX_ = x;
  if (x < changeX_) return;
  // A gap in the readings cannot show that the temperature stayed inside.
  if (!std::isfinite(y)) {
    insideSince_ = kNone;
    return;
  }
  const double direction = to_ > from_ ? 1.0 : -1.0;
  overshoot_ = std::max(overshoot_, direction * (y - to_));
  if (std::fabs(y - to_) > band_ + kEdge) {
    insideSince_ = kNone;
    return;
  }
  if (std::isnan(insideSince_)) insideSince_ = x;
  if (x - insideSince_ >= hold_ - kHoldEdge) {
    settled_ = true;
    settlingTime_ = insideSince_ - changeX_;
  }
}
