#pragma once

#include <cstdint>

// Date-times are doubles counting days since 30 December 1899 00:00; the fraction is the time of
// day.
class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock's date-time in local time: what start lines, stamps and file names show.
  virtual double Now() const = 0;
  // Milliseconds on a clock that never jumps: neither a time-zone change nor a clock set by hand
  // or stepped by NTP moves it, and it keeps counting through a suspend. Only differences of two
  // readings mean anything.
  virtual std::int64_t ElapsedMs() const = 0;
  // Milliseconds since 1970-01-01 00:00 UTC on the wall clock, what exported timestamps carry: a
  // time-zone change leaves it, a clock set by hand or stepped by NTP moves it.
  virtual std::int64_t UnixMs() const = 0;
};

// The wall clock in local time and in Unix time, and the system's monotonic clock that counts
// through a suspend (CLOCK_BOOTTIME).
class SystemClock : public Clock {
 public:
  double Now() const override;
  std::int64_t ElapsedMs() const override;
  std::int64_t UnixMs() const override;
};

// The first day of dateTime's month at 00:00 (NaN and infinities stay as they are).
double StartOfTheMonth(double dateTime);

// Converts between the program's date-time doubles and calendar values.
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int msec = 0);
