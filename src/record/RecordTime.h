#pragma once

#include <QString>
#include <optional>

#include "core/Clock.h"
#include "core/Helper.h"

// X values of a record are positions on a continuous record-time axis that begins at 00:00 on the
// first day of a month (the record's origin). Texts that show them give the recorded day as
// 1 + the whole days since that origin, so that a record longer than a month keeps counting
// instead of starting again at 1 after the month's last day.

// The start line's date-time (behind its ">") and a data line's X field, as data files hold them.
inline const QString kStartStampFormat = QStringLiteral("dd/mm/yyyy hh:nn:ss");
inline const QString kRecordTimeFormat = QStringLiteral("d;hh:nn:ss");

// FormatDateTime with every lone "d" token replaced by the recorded day counted from origin.
QString FormatRecordTime(const QString& format, double x, double origin, const FormatSettings& fs);

// A value as a data line holds it, behind its "; ".
QString RecordValueText(double value, const FormatSettings& fs);

// The time base of one record, for the window's recording core and the recorder's thermostats
// alike. Each stretch of recording has its start time (the wall-clock moment it began, which its
// start line shows) and its time base (the X it began at); a value handled at a moment gets
// X = TimeBase + (time elapsed since the start). The elapsed time is read from the clock that
// never jumps, so that neither a time-zone change nor a clock set by hand or by NTP moves X.
class RecordTimeBase {
 public:
  explicit RecordTimeBase(const Clock& clock) : clock_(clock) {}

  // A stretch begins now. With `goOnFrom` (the largest X recorded) the record goes on from
  // there; without it, the record begins (again) at 00:00 on the first day of now's month, which
  // becomes its origin. Returns true when the record began again.
  bool Start(std::optional<double> goOnFrom);
  // The time base a data file's start line gave; its month is the record's origin. X goes on
  // from timeBase + (now - startTime) as the wall clock reads now.
  void Set(double startTime, double timeBase);

  // The X of a value handled now.
  double X() const;
  // The stretch's start line, without line end.
  QString StartLine(const FormatSettings& fs) const;
  // The X field of a data line.
  QString TimeText(double x, const FormatSettings& fs) const;

  double StartTime() const { return startTime_; }
  double TimeBase() const { return timeBase_; }
  double Origin() const { return origin_; }

 private:
  const Clock& clock_;
  double startTime_ = 0;
  // The monotonic clock's reading that belongs to startTime_, in milliseconds.
  double startElapsedMs_ = 0;
  double timeBase_ = 0;
  double origin_ = 0;
};
