#pragma once

// Date-times are doubles counting days since 30 December 1899 00:00; the fraction is the time of
// day.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double Now() const = 0;
};

// The wall clock in local time.
class SystemClock : public Clock {
 public:
  double Now() const override;
};

// The first day of dateTime's month at 00:00 (NaN and infinities stay as they are).
double StartOfTheMonth(double dateTime);

// Converts between the program's date-time doubles and calendar values.
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int msec = 0);
