/*
 * Turns the UTF-8 bytes of one data-file line into fields, times, day numbers, dates and values.
 * Both forms of SplitDataFields run one scanner that hands each field to a callback. ReadStartLine
 * rewrites a copy of its line and passes it to ReadStartStamp, which reads the clock part with the
 * same ReadTime as ReadTimeOfDay. Malformed text comes back as nullopt, except in ReadDataValue,
 * which leaves what its quick path refuses to ReadNumber.
 */
#include "files/DataLine.h"

#include <QDate>
#include <QString>
#include <algorithm>
#include <cmath>

#include "core/Clock.h"

namespace {

// NUL and bytes from 0x80 up are no blanks, whether char is signed or not, so UTF-8 text is never
// split inside a character.
bool IsBlank(char c) {
  return c >= 1 && c <= 32;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Calls onField(index, view) for every field; returns the number of fields. `scratch` holds a
// quoted field's text while onField runs.
template <typename OnField>
qsizetype ForEachDataField(QByteArrayView line, QByteArray& scratch, OnField&& onField) {
  const char* s = line.data();
  const qsizetype n = line.size();
  qsizetype i = 0;
  qsizetype count = 0;
  auto skipBlanks = [&] {
    while (i < n && IsBlank(s[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    if (s[i] == '"') {
      scratch.clear();
      ++i;
      // A quote that is never closed takes the rest of the line.
      while (i < n) {
        if (s[i] == '"') {
          if (i + 1 < n && s[i + 1] == '"') {
            scratch.append('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        const qsizetype start = i;
        while (i < n && s[i] != '"') ++i;
        scratch.append(s + start, i - start);
      }
      onField(count++, QByteArrayView(scratch), true);
    } else {
      // The run is empty when a ";" stands here, which gives an empty field; the step over that
      // ";" below keeps the loop moving.
      const qsizetype start = i;
      while (i < n && !IsBlank(s[i]) && s[i] != ';') ++i;
      onField(count++, QByteArrayView(s + start, i - start), false);
    }
    skipBlanks();
    if (i < n && s[i] == ';') {
      // "1;2;" gives three fields, but "1;2; " only two, as its last character is a blank.
      if (i == n - 1) onField(count++, QByteArrayView(), false);
      ++i;
      skipBlanks();
    }
  }
  return count;
}

// Reads a run of digits, saturating so that long runs cannot overflow.
bool ReadDigits(const char*& p, const char* end, int& value) {
  if (p == end || !IsDigit(*p)) return false;
  long long v = 0;
  while (p != end && IsDigit(*p)) {
    // Capped before the next digit, v * 10 + 9 stays far inside 64 bits; the result still ends up
    // too large for any hour, minute or year check.
    v = std::min<long long>(v * 10 + (*p - '0'), 1'000'000'000'000LL);
    ++p;
  }
  value = int(std::min<long long>(v, 1'000'000'000));
  return true;
}

std::optional<double> ReadTime(const char* p, const char* end) {
  int hour = 0, minute = 0, second = 0;
  if (!ReadDigits(p, end, hour)) return std::nullopt;
  if (p != end && *p == ':') {
    ++p;
    if (!ReadDigits(p, end, minute)) return std::nullopt;
    if (p != end && *p == ':') {
      ++p;
      if (!ReadDigits(p, end, second)) return std::nullopt;
    }
  }
  // Anything left after the last number, even a blank, refuses the whole time. "6:30" gives 23400
  // / 86400, about 0.2708.
  if (p != end || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return (hour * 3600 + minute * 60 + second) / 86400.0;
}

}  // namespace

void SplitDataFields(QByteArrayView line, DataFields& out) {
  QByteArray scratch;
  out.count = ForEachDataField(line, scratch, [&](qsizetype index, QByteArrayView f, bool quoted) {
    // Later fields are only counted. Entries from count on keep what an earlier split left, so
    // read only those below count.
    if (index >= DataFields::kKept) return;
    if (quoted) {
      // The next quoted field overwrites scratch, so the text needs its own copy for the view to
      // point at.
      out.unquoted[index] = f.toByteArray();
      out.field[index] = out.unquoted[index];
    } else {
      out.field[index] = f;
    }
  });
}

QList<QByteArray> SplitDataFields(QByteArrayView line) {
  QList<QByteArray> fields;
  QByteArray scratch;
  ForEachDataField(line, scratch,
                   [&](qsizetype, QByteArrayView f, bool) { fields.append(f.toByteArray()); });
  return fields;
}

std::optional<double> ReadTimeOfDay(QByteArrayView text) {
  return ReadTime(text.data(), text.data() + text.size());
}

std::optional<int> ReadDayNumber(QByteArrayView text) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end) return std::nullopt;
  long long v = 0;
  for (; p != end; ++p) {
    if (!IsDigit(*p)) return std::nullopt;
    v = v * 10 + (*p - '0');
    // One more than the largest int passes here, so that "-2147483648" can be read; without a
    // minus it is refused below.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return std::nullopt;
  return int(v);
}

std::optional<StartStamp> ReadStartStamp(QByteArrayView text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end && !IsDigit(*p)) ++p;
  int day = 0, month = 0, year = 0;
  const char* start = p;
  if (!ReadDigits(p, end, day) || p - start > 2 || p == end || *p != '/') return std::nullopt;
  start = ++p;
  if (!ReadDigits(p, end, month) || p - start > 2 || p == end || *p != '/') return std::nullopt;
  start = ++p;
  if (!ReadDigits(p, end, year) || p - start != 4) return std::nullopt;
  if (!QDate::isValid(year, month, day) || year < 1) return std::nullopt;
  double time = 0;
  if (p != end) {
    // Blanks after the year must be followed by a time: "5/3/2024" is read, "5/3/2024 " is not.
    if (!IsBlank(*p)) return std::nullopt;
    while (p != end && IsBlank(*p)) ++p;
    const std::optional<double> t = ReadTime(p, end);
    if (!t) return std::nullopt;
    time = *t;
  }
  return StartStamp{EncodeDateTime(year, month, day) + time, EncodeDateTime(year, month, 1)};
}

std::optional<StartStamp> ReadStartLine(QByteArrayView line) {
  if (line.isEmpty()) return std::nullopt;
  QByteArray stamp = line.toByteArray();
  // Needs the line to be non-empty. ">5.3.2024 6:00" becomes " 5/3/2024 6:00", the day's number
  // plus 0.25.
  stamp[0] = ' ';
  std::replace(stamp.begin(), stamp.end(), '.', '/');
  std::replace(stamp.begin(), stamp.end(), ',', '/');
  return ReadStartStamp(stamp);
}

double ReadDataValue(QByteArrayView field, const FormatSettings& format) {
  // The quick path takes only what ReadNumber reads the same way.
  const char16_t separator = format.DecimalSeparator.unicode();
  const char* p = field.data();
  double value = 0;
  // A separator beyond ASCII would not survive the cast to char. The number must also fill the
  // field: "-12,5" with "," gives -(125 / 10), while "1e5" stops at "e" and goes to ReadNumber.
  if (separator < 0x80 && ReadShortDecimal(p, p + field.size(), char(separator), value) &&
      p == field.data() + field.size())
    return value;
  return ReadNumber(QString::fromUtf8(field), format);
}
