#pragma once

#include <qcustomplot.h>

#include <functional>

#include "core/Helper.h"

// Tick positions and labels of the chart's axes: date-time labels with a format for the bottom
// axis, "#,##0.####" numbers for the value axis. The step starts at the axis' smallest step and
// is widened until the labels fit the axis length without overlapping.
class LabelTicker : public QCPAxisTicker {
 public:
  enum class Kind { DateTime, Value };

  LabelTicker(Kind kind, QCPAxis* axis);

  void SetMinimumStep(double step) { minimumStep_ = step; }
  double MinimumStep() const { return minimumStep_; }
  void SetDateTimeFormat(const QString& format) { format_ = format; }
  const QString& DateTimeFormat() const { return format_; }
  void SetFormatSettings(const FormatSettings& fs) { fs_ = fs; }
  // Writes a date-time label in place of FormatDateTime; empty restores it.
  using DateTimeWriter = std::function<QString(const QString& format, double dateTime)>;
  void SetDateTimeWriter(DateTimeWriter writer) { writer_ = std::move(writer); }
  // When set, the axis length to fit the labels into, instead of the axis' current one.
  void SetAxisLength(int pixels) { axisLength_ = pixels; }

  QString Label(double tick) const;
  double StepFor(double span, int axisPixels) const;

  void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                QVector<double>& ticks, QVector<double>* subTicks,
                QVector<QString>* tickLabels) override;

 private:
  double LabelExtent() const;

  Kind kind_;
  QCPAxis* axis_;
  double minimumStep_;
  QString format_ = QStringLiteral("h:nn:ss");
  FormatSettings fs_;
  DateTimeWriter writer_;
  int axisLength_ = 0;
};
