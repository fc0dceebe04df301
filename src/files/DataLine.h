#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <array>
#include <optional>

#include "core/Clock.h"
#include "core/Helper.h"

// The pieces of a data-file line, read from its UTF-8 bytes without building strings, so that a
// file of a million lines reads in one quick pass.

// The first fields of a line, as split by SplitDataFields. Views point into the line or, for
// quoted fields, into the buffer's own storage; both stay valid until the next split.
struct DataFields {
  static constexpr int kKept = 5;  // day, time and three values
  std::array<QByteArrayView, kKept> field;
  std::array<QByteArray, kKept> unquoted;
  qsizetype count = 0;  // every field of the line, also those beyond kKept
};

// Splits at ";": blanks (codes 1 to 32) around a ";" belong to no field, a blank inside a field
// ends it, a field that starts with a double quote runs to its closing quote ("" inside stands for
// one quote), and a ";" that is the line's very last character adds an empty field.
void SplitDataFields(QByteArrayView line, DataFields& out);
// Every field, for callers that need them all.
QList<QByteArray> SplitDataFields(QByteArrayView line);

// "h", "h:n" or "h:n:s" (runs of digits; hour 0-23, minute and second 0-59) as a fraction of a day.
std::optional<double> ReadTimeOfDay(QByteArrayView text);

// An optional sign and decimal digits, within 32 bits.
std::optional<int> ReadDayNumber(QByteArrayView text);

// A start line's date-time once its first character and its "." and "," have become "/": text
// before the first digit is skipped, then day/month/year (four-digit year), then optionally blanks
// and a time of day. The date-time and the start of its month.
struct StartStamp {
  double dateTime = 0;
  double monthStart = 0;
};
std::optional<StartStamp> ReadStartStamp(QByteArrayView text);
// A whole start line (">" and its date-time), its "." and "," taken for "/" as above.
std::optional<StartStamp> ReadStartLine(QByteArrayView line);

// An optional "-", then digits with at most one `separator` among them, 1 to 15 digits in all,
// read from p on; p is left at the first character after them. Such a mantissa and its power of
// ten are both exact doubles, so one division gives the correctly rounded value: what the general
// number reading gives for the same characters. False for no digits or more than 15.
inline bool ReadShortDecimal(const char*& p, const char* end, char separator, double& value) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  long long mantissa = 0;
  int digits = 0;
  int fraction = -1;  // digits after the separator; -1 before it
  for (; p != end && digits <= 15; ++p) {
    if (*p >= '0' && *p <= '9') {
      mantissa = mantissa * 10 + (*p - '0');
      ++digits;
      if (fraction >= 0) ++fraction;
    } else if (*p == separator && fraction < 0) {
      fraction = 0;
    } else {
      break;
    }
  }
  if (digits == 0 || digits > 15) return false;
  value = double(mantissa) / kPow10[fraction > 0 ? fraction : 0];
  if (negative) value = -value;
  return true;
}

// A value field read by ReadNumber's rules with `format`; plain numbers take a quick path.
double ReadDataValue(QByteArrayView field, const FormatSettings& format);
