#pragma once

#include <QtGlobal>
#include <cmath>
#include <limits>

// Count, mean, standard deviation and extremes of a run of temperatures, gathered one value at a
// time in constant memory. Values that are not finite numbers (gaps of the record) are left out.
class TemperatureFigures {
 public:
  void Add(double value) {
    if (!std::isfinite(value)) return;
    ++count_;
    // Welford's update: no sum of squares that loses the small spread of a steady bath.
    const double delta = value - mean_;
    mean_ += delta / double(count_);
    m2_ += delta * (value - mean_);
    min_ = count_ == 1 ? value : std::min(min_, value);
    max_ = count_ == 1 ? value : std::max(max_, value);
  }

  qsizetype Count() const { return count_; }
  // Not a number while there is no value.
  double Mean() const { return count_ > 0 ? mean_ : kNone; }
  // The sample standard deviation (n - 1); not a number below two values.
  double StandardDeviation() const {
    return count_ > 1 ? std::sqrt(std::max(0.0, m2_ / double(count_ - 1))) : kNone;
  }
  double Min() const { return count_ > 0 ? min_ : kNone; }
  double Max() const { return count_ > 0 ? max_ : kNone; }

 private:
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  qsizetype count_ = 0;
  double mean_ = 0;
  double m2_ = 0;
  double min_ = 0;
  double max_ = 0;
};
