/*
 * Keeps one axis's range in min_ and max_, passes it to the plot's axis and leaves the labels to a
 * ticker. SetMinMax and Scroll fix the range and report the change; FitToData sets it during a
 * draw and reports nothing. Both ways end in SetRange, which makes the ends usable for the plot.
 */
#include "ChartAxis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "LabelTicker.h"

namespace {

constexpr double kMinSpan = 1e-10;
// QCustomPlot refuses ranges that reach 1e250.
constexpr double kMaxCoord = 1e249;

}  // namespace

ChartAxis::ChartAxis(QCPAxis* axis, bool dateTime, DataExtent extent, std::function<void()> changed)
    : axis_(axis),
      ticker_(
          new LabelTicker(dateTime ? LabelTicker::Kind::DateTime : LabelTicker::Kind::Value, axis)),
      extent_(std::move(extent)),
      changed_(std::move(changed)) {
  axis_->setTicker(ticker_);
  // Starting from the plot's own range gives a NaN end something to fall back on.
  min_ = axis_->range().lower;
  max_ = axis_->range().upper;
}

ChartAxis::~ChartAxis() = default;

void ChartAxis::SetMinMax(double min, double max) {
  automatic_ = false;
  SetRange(min, max);
  if (changed_) changed_();
}

void ChartAxis::SetRange(double min, double max) {
  if (std::isnan(min)) min = min_;
  if (std::isnan(max)) max = max_;
  min = std::clamp(min, -kMaxCoord, kMaxCoord);
  max = std::clamp(max, -kMaxCoord, kMaxCoord);
  if (min > max) std::swap(min, max);
  if (max - min < kMinSpan) {
    const double mid = min + (max - min) / 2;
    min = mid - kMinSpan / 2;
    max = mid + kMinSpan / 2;
    // Far from zero 1e-10 is below the spacing of doubles; the axis still needs two ends.
    if (!(max > min)) {
      // At 1e9 doubles lie about 1.2e-7 apart, so adding 5e-11 changes nothing; the neighbours on
      // either side become the ends. At the coordinate limit mid itself replaces the neighbour
      // outside it.
      const double up = std::nextafter(mid, kMaxCoord * 2);
      const double down = std::nextafter(mid, -kMaxCoord * 2);
      min = up > kMaxCoord ? down : (down < -kMaxCoord ? mid : down);
      max = up > kMaxCoord ? mid : up;
    }
  }
  min_ = min;
  max_ = max;
  axis_->setRange(min_, max_);
}

void ChartAxis::SetAutomatic(bool automatic) {
  automatic_ = automatic;
  if (changed_) changed_();
}

void ChartAxis::FitToData() {
  if (!automatic_) return;
  double lo = 0, hi = 0;
  // Called while the plot draws: no redraw may be requested from here.
  if (!extent_ || !extent_(lo, hi)) return;
  // Data from 20 to 30 with a margin of 0.05 gives 19.5 to 30.5. A single value has no pad and is
  // widened by SetRange.
  const double pad = (hi - lo) * margin_;
  if (std::isfinite(pad) && pad > 0) {
    lo -= pad;
    hi += pad;
  }
  SetRange(lo, hi);
}

void ChartAxis::Scroll(double offset, bool checkLimits) {
  if (std::isnan(offset)) return;
  if (checkLimits) {
    double lo = 0, hi = 0;
    if (extent_) extent_(lo, hi);
    // The range before the move is tested, so a step may pass the data: with data up to 10 and
    // max_ at 9, an offset of 5 gives 14.
    if (offset > 0 && !(hi > max_)) return;
    if (offset < 0 && !(lo < min_)) return;
  }
  SetMinMax(min_ + offset, max_ + offset);
}

void ChartAxis::SetIncrement(double step) {
  // A zero, negative or non-finite step leaves the earlier one in force.
  if (step > 0 && std::isfinite(step)) ticker_->SetMinimumStep(step);
  if (changed_) changed_();
}

double ChartAxis::Increment() const {
  return ticker_->MinimumStep();
}

void ChartAxis::SetDateTimeFormat(const QString& format) {
  ticker_->SetDateTimeFormat(format);
  if (changed_) changed_();
}

QString ChartAxis::DateTimeFormat() const {
  return ticker_->DateTimeFormat();
}

void ChartAxis::SetDateTimeWriter(DateTimeWriter writer) {
  ticker_->SetDateTimeWriter(std::move(writer));
  if (changed_) changed_();
}

void ChartAxis::SetVisible(bool visible) {
  axis_->setVisible(visible);
  if (changed_) changed_();
}

bool ChartAxis::Visible() const {
  return axis_->visible();
}

void ChartAxis::SetFormatSettings(const FormatSettings& fs) {
  // Unlike the other setters this reports no change; the chart requests one redraw after setting
  // both axes.
  ticker_->SetFormatSettings(fs);
}

QStringList ChartAxis::Labels(int axisPixels) const {
  QVector<double> ticks;
  QVector<QString> labels;
  // The length is set for this call only and reset below.
  ticker_->SetAxisLength(axisPixels);
  ticker_->generate(QCPRange(min_, max_), QLocale::c(), u'g', 6, ticks, nullptr, &labels);
  ticker_->SetAxisLength(0);
  return QStringList(labels.begin(), labels.end());
}
