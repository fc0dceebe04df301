#include "LabelTicker.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kSecond = 1.0 / 86400;
constexpr double kMinute = 60 * kSecond;
constexpr double kHour = 60 * kMinute;

// Steps that divide a day evenly, so that labels fall on round times.
constexpr double kTimeSteps[] = {
    kSecond,     2 * kSecond, 5 * kSecond,  10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,
    2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,        2 * kHour,
    3 * kHour,   6 * kHour,   12 * kHour,   1.0,          2.0,          7.0,          14.0};

// Dates outside the years 1 to 9999 have no calendar text.
constexpr double kFirstDate = -693593, kLastDate = 2958466;

// More ticks than this are never drawn, whatever the range.
constexpr int kMaxTicks = 200;

double NiceStep(double wanted) {
  const double magnitude = std::pow(10.0, std::floor(std::log10(wanted)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * magnitude >= wanted * (1 - 1e-12)) return m * magnitude;
  return 10 * magnitude;
}

}  // namespace

LabelTicker::LabelTicker(Kind kind, QCPAxis* axis)
    : kind_(kind), axis_(axis), minimumStep_(kind == Kind::DateTime ? kSecond : 0.0001) {}

QString LabelTicker::Label(double tick) const {
  if (kind_ == Kind::Value) return FormatValueLabel(tick, fs_);
  if (!(tick > kFirstDate && tick < kLastDate)) return {};
  // Tick values are multiples of the step; rounding to the millisecond keeps k × 1 s from reading
  // as the second before.
  const double dateTime = std::round(tick * 86400000.0) / 86400000.0;
  return writer_ ? writer_(format_, dateTime) : FormatDateTime(format_, dateTime, fs_);
}

double LabelTicker::LabelExtent() const {
  const QFontMetrics metrics(axis_ ? axis_->tickLabelFont() : QFont());
  if (kind_ == Kind::Value) return metrics.height() * 1.5 + 4;
  // The widest label the format gives: a two-digit day and hour.
  const double sample = 28 + 23 * kHour + 59 * kMinute + 58 * kSecond;
  return metrics.horizontalAdvance(Label(sample)) + metrics.averageCharWidth() * 2 + 4;
}

double LabelTicker::StepFor(double span, int axisPixels) const {
  const int fit = std::max(1, static_cast<int>(axisPixels / std::max(1.0, LabelExtent())));
  const double wanted = std::max(minimumStep_, span / std::min(fit, kMaxTicks));
  if (!std::isfinite(wanted) || wanted <= 0) return 0;
  if (kind_ == Kind::DateTime) {
    for (double step : kTimeSteps)
      if (step >= wanted * (1 - 1e-12)) return step;
  }
  return NiceStep(wanted);
}

void LabelTicker::generate(const QCPRange& range, const QLocale&, QChar, int,
                           QVector<double>& ticks, QVector<double>* subTicks,
                           QVector<QString>* tickLabels) {
  ticks.clear();
  if (subTicks) subTicks->clear();
  if (tickLabels) tickLabels->clear();
  int pixels = axisLength_;
  if (pixels <= 0 && axis_ && axis_->axisRect() && axis_->parentPlot()) {
    // Ticks are made before the layout: take the plot's current size less the margins of the
    // last layout, so that a first draw, or one at another size, still fits its labels.
    const QCPAxisRect* rect = axis_->axisRect();
    const QRect viewport = axis_->parentPlot()->viewport();
    const bool vertical = axis_->orientation() == Qt::Vertical;
    const int laidOut = vertical ? rect->rect().height() : rect->rect().width();
    const int outer = vertical ? rect->outerRect().height() : rect->outerRect().width();
    const int margins = laidOut > 0 ? outer - laidOut : 80;
    pixels = (vertical ? viewport.height() : viewport.width()) - margins;
  }
  const double span = range.upper - range.lower;
  if (!(span > 0) || !std::isfinite(span)) return;
  const double step = StepFor(span, std::max(pixels, 1));
  if (!(step > 0)) return;
  // A tick on an end of the range stays, even when the division lands a hair beside it.
  const double k0 = std::ceil(range.lower / step - 1e-6);
  const double k1 = std::floor(range.upper / step + 1e-6);
  // Beyond 2^53 consecutive multiples are no longer distinct doubles.
  if (!(k1 >= k0) || k1 - k0 > kMaxTicks || std::abs(k0) > 1e15 || std::abs(k1) > 1e15) return;
  for (double k = k0; k <= k1; ++k) ticks.push_back(k == 0 ? 0.0 : k * step);
  if (tickLabels)
    for (double t : ticks) tickLabels->push_back(Label(t));
}
