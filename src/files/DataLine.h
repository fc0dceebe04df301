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

// A value field read by ReadNumber's rules with `format`; plain numbers take a quick path.
double ReadDataValue(QByteArrayView field, const FormatSettings& format);
