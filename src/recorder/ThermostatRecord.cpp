/*
 * Gathers the values of one poll cycle and turns them into a line of text. AddValue fills the
 * cycle, and CompleteCycle formats it and then clears it for the next one. The largest X outlives
 * the cycles, as a later stretch resumes from it.
 */
#include "recorder/ThermostatRecord.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Clock.h"
#include "core/TextCodec.h"

ThermostatRecord::ThermostatRecord(const Clock& clock, const FormatSettings& dotFormat,
                                   const FormatSettings& dateFormat)
    : dotFormat_(dotFormat), dateFormat_(dateFormat), timeBase_(clock) {
  BeginCycle();
}

QByteArray ThermostatRecord::StartStretch() {
  BeginCycle();
  // Once data lines are written the record goes on; before, it (again) begins this month.
  timeBase_.Start(dataLines_ > 0 ? std::optional(maxX_) : std::nullopt);
  return ToAnsi(timeBase_.StartLine(dateFormat_));
}

void ThermostatRecord::BeginCycle() {
  values_.fill(std::numeric_limits<double>::quiet_NaN());
  received_.fill(false);
  lineX_.reset();
  cycleMaxX_ = -std::numeric_limits<double>::infinity();
}

void ThermostatRecord::AddValue(const QString& valueText, int seriesNumber) {
  if (seriesNumber < 1 || seriesNumber > kSeriesCount) return;
  const double x = timeBase_.X();
  values_[size_t(seriesNumber - 1)] = ReadNumber(valueText, dotFormat_);
  received_[size_t(seriesNumber - 1)] = true;
  // Series 1 sets the line's X even when another came first: series 2 at X 10, then series 1 at X
  // 11, give a line at 11.
  if (seriesNumber == 1 || !lineX_) lineX_ = x;
  cycleMaxX_ = std::max(cycleMaxX_, x);
}

std::optional<QByteArray> ThermostatRecord::CompleteCycle() {
  if (!lineX_) return std::nullopt;
  QString line = timeBase_.TimeText(*lineX_, dateFormat_);
  for (const double value : values_)
    line += QStringLiteral("; ") + RecordValueText(value, dateFormat_);
  // The first line takes its own maximum, because the initial 0 in maxX_ was not recorded.
  maxX_ = dataLines_ > 0 ? std::max(maxX_, cycleMaxX_) : cycleMaxX_;
  ++dataLines_;
  BeginCycle();
  return ToAnsi(line);
}
