#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

#include "core/Helper.h"
#include "record/RecordTime.h"

class Clock;

// The recording of one thermostat, on Qt Core only: the time base of the record, a start line at
// every stretch, and one data line per complete poll cycle, in the data file's current format.
//
// The time base is the window's (RecordTimeBase): a record begins at 00:00 on the first day of
// the current month, and a stretch that follows another (the thermostat plugged in again) goes on
// from the largest X recorded, behind a fresh start line. A data line holds the X
// of the inner temperature and the cycle's three values; it is built only when the cycle is
// complete, so that a cycle in progress is never written. A value the cycle did not bring is
// written as NAN in its own column, so that the other values stay in theirs.
class ThermostatRecord {
 public:
  static constexpr int kSeriesCount = 3;

  // `dotFormat` reads the thermostat's values, `dateFormat` writes the lines.
  ThermostatRecord(const Clock& clock, const FormatSettings& dotFormat,
                   const FormatSettings& dateFormat);

  // A stretch begins now; returns its start line (without line end). Drops a cycle in progress.
  QByteArray StartStretch();
  // A poll cycle begins: the values of the one before that did not complete are dropped.
  void BeginCycle();
  // A value of series 1 (inner temperature), 2 (outer) or 3 (power) as the thermostat sent it.
  void AddValue(const QString& valueText, int seriesNumber);
  // The cycle is complete: its data line, or nothing when it brought no value at all.
  std::optional<QByteArray> CompleteCycle();
  // The values of the cycle in progress (NaN for one not received), and whether each came.
  double Value(int seriesNumber) const { return values_[size_t(seriesNumber - 1)]; }
  bool HasValue(int seriesNumber) const { return received_[size_t(seriesNumber - 1)]; }

  double StartTime() const { return timeBase_.StartTime(); }
  double TimeBase() const { return timeBase_.TimeBase(); }
  double MaxX() const { return maxX_; }
  qint64 DataLines() const { return dataLines_; }

 private:
  FormatSettings dotFormat_;
  FormatSettings dateFormat_;
  RecordTimeBase timeBase_;
  double maxX_ = 0;
  double cycleMaxX_ = 0;
  qint64 dataLines_ = 0;
  std::array<double, kSeriesCount> values_{};
  std::array<bool, kSeriesCount> received_{};
  std::optional<double> lineX_;
};
