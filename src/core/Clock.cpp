/*
 * Builds day-count doubles from calendar fields and reads the system's clocks; Now() takes its
 * date and its time from one reading, so a midnight between two calls cannot mix two days.
 */
#include "core/Clock.h"

#include <QDate>
#include <QDateTime>
#include <cmath>
#include <ctime>

namespace {
const QDate kEpoch(1899, 12, 30);
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  const double days = static_cast<double>(kEpoch.daysTo(QDate(year, month, day)));
  // 1 January 1900 18:00 is 2 days plus 64800000 / 86400000, so 2.75.
  return days + (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
}

double StartOfTheMonth(double dateTime) {
  // The bound keeps the cast below within qint64; values outside it come back unchanged.
  if (!std::isfinite(dateTime) || std::fabs(dateTime) > 3.0e6) return dateTime;
  const QDate date = kEpoch.addDays(static_cast<qint64>(std::floor(dateTime)));
  return EncodeDateTime(date.year(), date.month(), 1);
}

double SystemClock::Now() const {
  const QDateTime now = QDateTime::currentDateTime();
  const QTime t = now.time();
  return EncodeDateTime(now.date().year(), now.date().month(), now.date().day(), t.hour(),
                        t.minute(), t.second(), t.msec());
}

std::int64_t SystemClock::ElapsedMs() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t SystemClock::UnixMs() const {
  return QDateTime::currentMSecsSinceEpoch();
}
