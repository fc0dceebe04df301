#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/Helper.h"

class QCPAxis;
class LabelTicker;

// One axis of the chart: fixed to a range, or automatic (fitted to the data of all series each
// time the chart draws). Minimum and Maximum are the range as last set or drawn.
class ChartAxis {
 public:
  // Smallest and largest data value along the axis over all active series; false (and 0, 0) when
  // there is none.
  using DataExtent = std::function<bool(double& min, double& max)>;

  ChartAxis(QCPAxis* axis, bool dateTime, DataExtent extent, std::function<void()> changed);
  ~ChartAxis();
  ChartAxis(const ChartAxis&) = delete;
  ChartAxis& operator=(const ChartAxis&) = delete;

  // Fixes the axis. A reversed range is swapped; a span below 1e-10 is widened to 1e-10 about
  // its centre. A NaN end keeps the current one.
  void SetMinMax(double min, double max);
  void SetAutomatic(bool automatic);
  bool Automatic() const { return automatic_; }
  // Automatic, the axis reaches this fraction of the data's span beyond each end of it, so that
  // a trace at an extreme is not drawn into the frame. 0 at first.
  void SetAutomaticMargin(double fraction) { margin_ = fraction; }
  double Minimum() const { return min_; }
  double Maximum() const { return max_; }
  // Moves both ends by offset and fixes the axis. With checkLimits a positive offset is applied
  // only while the data's largest value lies beyond the maximum, a negative one only while the
  // smallest lies before the minimum.
  void Scroll(double offset, bool checkLimits);

  // The smallest label step (days on a date-time axis); the step is widened until labels fit.
  void SetIncrement(double step);
  double Increment() const;
  void SetDateTimeFormat(const QString& format);
  QString DateTimeFormat() const;
  // Writes the date-time labels instead of FormatDateTime with the chart's separators, for
  // texts whose fields are not plain calendar fields (a day counted from the record's start).
  // An empty function restores FormatDateTime.
  using DateTimeWriter = std::function<QString(const QString& format, double dateTime)>;
  void SetDateTimeWriter(DateTimeWriter writer);
  void SetVisible(bool visible);
  bool Visible() const;

  // The labels the axis shows for its current range over a length of axisPixels.
  QStringList Labels(int axisPixels) const;

  // Used by the chart.
  void SetFormatSettings(const FormatSettings& fs);
  void FitToData();

 private:
  void SetRange(double min, double max);

  QCPAxis* axis_;
  QSharedPointer<LabelTicker> ticker_;
  DataExtent extent_;
  std::function<void()> changed_;
  bool automatic_ = false;
  double margin_ = 0;
  double min_ = 0;
  double max_ = 1;
};
