#include "record/StabilityWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// How much a removed square may outweigh the squares left before their sum has lost too many
// digits.
constexpr double kOutweighs = 1e6;
}  // namespace

StabilityWindow::StabilityWindow(double length) : length_(length) {}

void StabilityWindow::Reset() {
  *this = StabilityWindow(length_);
}

void StabilityWindow::Add(double x, double y) {
  if (!std::isfinite(x)) return;
  // Record time does not run back; should a point claim to, it counts as the newest moment.
  if (any_) x = std::max(x, newestX_);
  if (!any_) firstX_ = x;
  any_ = true;
  newestX_ = x;
  Evict(x);
  if (!std::isfinite(y)) return;
  if (points_.empty()) {
    shift_ = y;
    sum_ = sumSquares_ = 0;
  }
  points_.push_back({x, y});
  const double d = y - shift_;
  sum_ += d;
  sumSquares_ += d * d;
  while (!minima_.empty() && minima_.back().y >= y) minima_.pop_back();
  minima_.push_back({x, y});
  while (!maxima_.empty() && maxima_.back().y <= y) maxima_.pop_back();
  maxima_.push_back({x, y});
}

void StabilityWindow::Evict(double newestX) {
  const double from = newestX - length_;
  bool outweighed = false;
  while (!points_.empty() && points_.front().x <= from) {
    const double d = points_.front().y - shift_;
    sum_ -= d;
    sumSquares_ -= d * d;
    // A value that outweighed all the others (a reply of 1e308, say) takes their digits with it
    // when it goes: the sums are taken afresh. Written so that an infinite or undefined sum
    // counts too.
    if (!(d * d <= kOutweighs * std::fabs(sumSquares_))) outweighed = true;
    points_.pop_front();
    ++removedSinceResum_;
  }
  while (!minima_.empty() && minima_.front().x <= from) minima_.pop_front();
  while (!maxima_.empty() && maxima_.front().x <= from) maxima_.pop_front();
  if (outweighed || removedSinceResum_ > std::max<qsizetype>(1024, Count())) Resum();
}

void StabilityWindow::Resum() {
  removedSinceResum_ = 0;
  sum_ = sumSquares_ = 0;
  if (points_.empty()) return;
  double mean = 0;
  for (const Point& p : points_) mean += p.y;
  shift_ = mean / double(points_.size());
  for (const Point& p : points_) {
    const double d = p.y - shift_;
    sum_ += d;
    sumSquares_ += d * d;
  }
}

bool StabilityWindow::Full() const {
  return any_ && newestX_ - firstX_ >= length_;
}

double StabilityWindow::Covered() const {
  return any_ ? std::min(length_, newestX_ - firstX_) : 0;
}

double StabilityWindow::Min() const {
  return minima_.empty() ? kNone : minima_.front().y;
}

double StabilityWindow::Max() const {
  return maxima_.empty() ? kNone : maxima_.front().y;
}

double StabilityWindow::Stability() const {
  return points_.empty() ? kNone : (Max() - Min()) / 2;
}

double StabilityWindow::Mean() const {
  return points_.empty() ? kNone : shift_ + sum_ / double(points_.size());
}

double StabilityWindow::StandardDeviation() const {
  const auto n = double(points_.size());
  if (points_.size() < 2) return kNone;
  const double variance = (sumSquares_ - sum_ * sum_ / n) / (n - 1);
  return std::sqrt(std::max(0.0, variance));
}
