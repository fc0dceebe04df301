#pragma once

#include <QtGlobal>
#include <deque>

// The inner temperature over a sliding window of record time: its extremes, mean and standard
// deviation, kept up to date at O(1) amortised per point (monotonic deques for the extremes,
// running sums for the mean), so that a week's record costs no more per point than its first
// hour. The window holds the finite values whose X lies within its length of the newest X;
// values that are not finite numbers move the window on but are left out of the figures.
class StabilityWindow {
 public:
  // `length` in days (record time).
  explicit StabilityWindow(double length);

  void Add(double x, double y);
  void Reset();
  double Length() const { return length_; }

  // The points seen since the reset span the whole window: its figures stand for its length.
  bool Full() const;
  // Record time the points seen so far span, up to the window's length.
  double Covered() const;
  qsizetype Count() const { return qsizetype(points_.size()); }
  // ±(max − min) / 2 of the window; the figures are not numbers while it holds no value.
  double Stability() const;
  double Min() const;
  double Max() const;
  double Mean() const;
  // The sample standard deviation (n − 1); not a number below two values.
  double StandardDeviation() const;

 private:
  struct Point {
    double x;
    double y;
  };
  void Evict(double newestX);
  // The running sums are taken afresh from the points every so often, so that rounding does not
  // pile up over millions of additions and removals.
  void Resum();

  double length_;
  bool any_ = false;
  double firstX_ = 0;
  double newestX_ = 0;
  std::deque<Point> points_;
  std::deque<Point> minima_;  // increasing y: the front is the window's minimum
  std::deque<Point> maxima_;  // decreasing y: the front is the window's maximum
  // Sums of (y − shift_) and its square over the window; shift_ is a recent mean.
  double shift_ = 0;
  double sum_ = 0;
  double sumSquares_ = 0;
  qsizetype removedSinceResum_ = 0;
};
