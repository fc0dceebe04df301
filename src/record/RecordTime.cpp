/*
 * Places a record on a time axis counted in days and writes its times as text. RecordTimeBase is
 * anchored by Start or Set, after which X adds the elapsed time to the base. TimeText passes the
 * origin to FormatRecordTime, which numbers days from it.
 */
#include "record/RecordTime.h"

#include <cmath>
#include <cstdint>

#include "core/Clock.h"

namespace {
constexpr double kDayInMs = 86400000.0;
}  // namespace

QString FormatRecordTime(const QString& format, double x, double origin, const FormatSettings& fs) {
  constexpr std::int64_t kMsPerDay = 86400000;
  // Within this limit the milliseconds fit an int64 easily; other values, NaN included, go to the
  // formatter with the format unchanged.
  if (!std::isfinite(x) || !std::isfinite(origin) || std::fabs(x) > 3.0e6 ||
      std::fabs(origin) > 3.0e6)
    return FormatDateTime(format, x, fs);
  // The same millisecond rounding as the date-time format, so that the day and the time agree.
  const std::int64_t ms = std::llround(x * static_cast<double>(kMsPerDay));
  const std::int64_t originDay = static_cast<std::int64_t>(std::floor(origin));
  std::int64_t dayIndex = ms / kMsPerDay - originDay;
  // Integer division cuts toward zero, so a negative part of a day needs one less. For x = -0.25
  // and origin -1 the index goes from 1 to 0, which is day 1.
  if (ms < 0 && ms % kMsPerDay != 0) --dayIndex;
  const QString day = QString::number(dayIndex + 1);

  QString rewritten;
  for (qsizetype i = 0; i < format.size();) {
    qsizetype run = 1;
    if (format[i].toLower() == u'd') {
      while (i + run < format.size() && format[i + run].toLower() == u'd') ++run;
      // Only a lone d becomes the day number: with origin 45000, x = 45002.5 gives 3. Longer runs
      // are copied whole for the formatter.
      if (run == 1) {
        rewritten += day;
        ++i;
        continue;
      }
    }
    rewritten += format.mid(i, run);
    i += run;
  }
  return FormatDateTime(rewritten, x, fs);
}

QString RecordValueText(double value, const FormatSettings& fs) {
  return FloatToStrF(value, FloatFormat::Fixed, 8, 2, fs);
}

bool RecordTimeBase::Start(std::optional<double> goOnFrom) {
  const double now = clock_.Now();
  startTime_ = now;
  startElapsedMs_ = static_cast<double>(clock_.ElapsedMs());
  if (goOnFrom) {
    // origin_ keeps its value here, so day numbers still count from the earlier origin.
    timeBase_ = *goOnFrom;
    return false;
  }
  timeBase_ = StartOfTheMonth(now);
  origin_ = timeBase_;
  return true;
}

void RecordTimeBase::Set(double startTime, double timeBase) {
  // In doubles: a start time from a file may lie anywhere, and only a difference is kept.
  startElapsedMs_ = static_cast<double>(clock_.ElapsedMs()) - (clock_.Now() - startTime) * kDayInMs;
  startTime_ = startTime;
  timeBase_ = timeBase;
  origin_ = timeBase;
}

double RecordTimeBase::X() const {
  return timeBase_ + (static_cast<double>(clock_.ElapsedMs()) - startElapsedMs_) / kDayInMs;
}

QString RecordTimeBase::StartLine(const FormatSettings& fs) const {
  return QStringLiteral(">") + FormatDateTime(kStartStampFormat, startTime_, fs);
}

QString RecordTimeBase::TimeText(double x, const FormatSettings& fs) const {
  return FormatRecordTime(kRecordTimeFormat, x, origin_, fs);
}
