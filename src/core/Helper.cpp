/*
 * Turns doubles into number and date-time text, and text back into doubles, with separators that
 * come from a FormatSettings record instead of the C locale. Number output runs in three steps:
 * ToDecimal18 takes the value apart into decimal digits and an exponent, RoundDigits shortens the
 * digits, and SplitFixed or General lays them out. ReadNumber goes the other way: it collects
 * digits and an exponent itself, then lets std::from_chars convert a normalised copy. Date-times
 * are first reduced to whole days and milliseconds of the day, from which the fields are cut.
 */
#include "core/Helper.h"

#include <QDate>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr QChar kBlank = u' ';

// The thermostat's numbers and the data files were written by a program whose floating-point type
// was the 80-bit extended one; a value beyond its range was never a number there.
constexpr std::int64_t kExtendedMaxExponent = 4932;
constexpr char kExtendedMaxDigits[] = "118973149535723176502126385303";

// Decimal digits of a finite value: value = 0.d1d2d3... * 10^exponent, no leading zero in digits.
// Empty digits mean zero.
struct Decimal {
  std::string digits;
  int exponent = 0;
  bool negative = false;
};

// The value's 18-significant-digit decimal form, which every format here rounds from.
Decimal ToDecimal18(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  // Zero leaves with empty digits but keeps its sign, so callers test the digits before they write
  // a minus.
  if (value == 0.0) return d;
  char buffer[64];
  // 17 digits behind the point plus the one before it make 18, and to_chars writes "." under every
  // locale.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific, 17);
  const std::string text(buffer, result.ptr);
  // text is "d.ddddddddddddddddde[+-]xx"
  const auto ePos = text.find('e');
  d.digits = text.substr(0, 1) + text.substr(2, ePos - 2);
  int exp10 = 0;
  // from_chars accepts a "-" but no "+", so a plus sign is skipped here.
  std::from_chars(text.data() + ePos + (text[ePos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exp10);
  // The text has one digit before the point and Decimal has none: 1234.5 is written as 1.2345e+03
  // and becomes 0.12345 * 10^4.
  d.exponent = exp10 + 1;
  return d;
}

void TrimTrailingZeros(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// Keeps `keep` significant digits, rounding halves away from zero on the digits themselves.
Decimal RoundDigits(Decimal d, int keep) {
  if (d.digits.empty()) return d;
  // With `keep` at or beyond the length there is nothing to round off. A negative `keep` means
  // that the first digit lies at least two places below the last one kept, so the value becomes
  // zero: 0.0001 at two decimals has exponent -3 and keep -1.
  if (keep < 0 || static_cast<std::size_t>(keep) >= d.digits.size()) {
    if (keep < 0) d.digits.clear();
    TrimTrailingZeros(d);
    return d;
  }
  // Only the first dropped digit decides. With keep 0 that is the leading digit, so the result is
  // either zero or a single "1" one place higher.
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
      d.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++d.digits[static_cast<std::size_t>(i)];
    } else {
      // The carry ran through all kept digits: 0.996 at two digits turns "99" into "00", then
      // "100" with exponent 1, which is 1 after trimming.
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    }
  }
  TrimTrailingZeros(d);
  return d;
}

// Digits of the integer part (at least "0") and of the fraction, padded to `fractionDigits`.
void SplitFixed(const Decimal& d, int fractionDigits, std::string& intPart, std::string& fracPart) {
  intPart.clear();
  fracPart.clear();
  const int n = static_cast<int>(d.digits.size());
  // Places beyond the stored digits are zeros: digits "12" with exponent 4 give "1200".
  for (int i = 0; i < d.exponent; ++i)
    intPart += i < n ? d.digits[static_cast<std::size_t>(i)] : '0';
  if (intPart.empty()) intPart = "0";
  // A negative exponent makes the index start below zero, which yields the zeros behind the
  // separator: 0.05 has digits "5" and exponent -1, and two fraction digits come out as "05".
  for (int i = d.exponent; i < d.exponent + fractionDigits; ++i)
    fracPart += (i >= 0 && i < n) ? d.digits[static_cast<std::size_t>(i)] : '0';
}

QString NonFinite(double value) {
  // NaN has to be tested first; it compares false with 0 and would otherwise be written as "-INF".
  if (std::isnan(value)) return QStringLiteral("NAN");
  return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
}

QString General(double value, int precision, int expDigits, const FormatSettings& fs) {
  if (!std::isfinite(value)) return NonFinite(value);
  // ToDecimal18 delivers 18 digits, so a higher precision would have nothing to show.
  precision = std::clamp(precision, 1, 18);
  expDigits = std::clamp(expDigits, 0, 4);
  const Decimal d = RoundDigits(ToDecimal18(value), precision);
  if (d.digits.empty()) return QStringLiteral("0");
  QString out;
  if (d.negative) out += u'-';
  const int e = d.exponent;
  const int n = static_cast<int>(d.digits.size());
  // Plain notation covers 0.0001 (exponent -3) up to `precision` integer digits; anything else
  // gets an exponent. At precision 8 with two exponent digits, 123456789 becomes "1.2345679E08"
  // and 0.00001 becomes "1E-05".
  if (e >= -3 && e <= precision) {
    std::string intPart, fracPart;
    SplitFixed(d, std::max(0, n - e), intPart, fracPart);
    out += QString::fromLatin1(intPart);
    if (!fracPart.empty()) out += fs.DecimalSeparator + QString::fromLatin1(fracPart);
    return out;
  }
  out += QLatin1Char(d.digits[0]);
  if (n > 1) out += fs.DecimalSeparator + QString::fromLatin1(d.digits.substr(1));
  out += u'E';
  const int exponent = e - 1;
  if (exponent < 0) out += u'-';
  out += QString::number(std::abs(exponent)).rightJustified(expDigits, u'0');
  return out;
}

QString Fixed(double value, int precision, int decimals, const FormatSettings& fs) {
  if (!std::isfinite(value)) return NonFinite(value);
  precision = std::clamp(precision, 1, 18);
  decimals = std::clamp(decimals, 0, 18);
  const Decimal exact = ToDecimal18(value);
  // `precision` limits the significant digits even where `decimals` asks for more, and SplitFixed
  // fills up with zeros: 1234567.891 at precision 8 and two decimals gives "1234567.90".
  const Decimal d = RoundDigits(exact, std::min(precision, exact.exponent + decimals));
  // Tested after rounding, because a carry can add an integer digit: 99999999.9 at precision 8
  // becomes 100000000 and is written as "1E08". General starts again from the unrounded value.
  if (!d.digits.empty() && d.exponent > precision)
    return General(value, precision, std::max(decimals, 2), fs);
  std::string intPart, fracPart;
  SplitFixed(d, decimals, intPart, fracPart);
  QString out;
  // A value rounded to nothing has no digits left, so -0.001 at two decimals is "0.00" without a
  // minus.
  if (d.negative && !d.digits.empty()) out += u'-';
  out += QString::fromLatin1(intPart);
  if (decimals > 0) out += fs.DecimalSeparator + QString::fromLatin1(fracPart);
  return out;
}

// True when the significant digits (no leading zero) at decimal exponent `exponent` exceed the
// largest extended value.
bool BeyondExtended(const std::string& digits, std::int64_t exponent) {
  // `exponent` belongs to the form 0.d1d2..., one more than in d1.d2..., hence the + 1. The digits
  // need comparing only when the exponents are equal.
  if (exponent != kExtendedMaxExponent + 1) return exponent > kExtendedMaxExponent + 1;
  const std::string limit = kExtendedMaxDigits;
  const std::size_t n = std::max(digits.size(), limit.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char a = i < digits.size() ? digits[i] : '0';
    const char b = i < limit.size() ? limit[i] : '0';
    if (a != b) return a > b;
  }
  return false;
}

}  // namespace

FormatSettings FormatSettingsOf(const QLocale& locale) {
  FormatSettings fs;
  const QString decimal = locale.decimalPoint();
  const QString group = locale.groupSeparator();
  // A separator that takes more than one QChar does not fit the field, so the record's default
  // stays.
  if (decimal.size() == 1) fs.DecimalSeparator = decimal.front();
  if (group.size() == 1) fs.ThousandSeparator = group.front();
  const QString date = locale.dateFormat(QLocale::ShortFormat);
  // The first character that is not a letter counts as the separator: "dd.MM.yyyy" gives ".".
  for (QChar c : date) {
    if (!c.isLetter()) {
      fs.DateSeparator = c;
      break;
    }
  }
  // The mark behind the hours; a locale with a space or a quoted text there ("HH 'h' mm") keeps
  // ":".
  const QString time = locale.timeFormat(QLocale::ShortFormat);
  qsizetype i = 0;
  while (i < time.size() && time[i].toLower() != u'h') ++i;
  while (i < time.size() && time[i].toLower() == u'h') ++i;
  // The apostrophe is punctuation too, but it opens quoted text in a Qt format, so it is excluded
  // by name. A format without an "h" leaves i at the end and the default in place.
  if (i < time.size() && time[i].isPunct() && time[i] != u'\'') fs.TimeSeparator = time[i];
  return fs;
}

const FormatSettings& RegionalFormatSettings() {
  // Built on the first call and then kept, so a later change of the system locale does not show
  // until the program restarts.
  static const FormatSettings regional = FormatSettingsOf(QLocale::system());
  return regional;
}

FormatSettings MakeDotFormat(const FormatSettings& regional) {
  FormatSettings fs = regional;
  fs.DecimalSeparator = u'.';
  return fs;
}

FormatSettings MakeDateFormat(const FormatSettings& regional) {
  FormatSettings fs = regional;
  fs.DateSeparator = u'/';
  fs.TimeSeparator = u':';
  fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
  return fs;
}

double ReadNumber(const QString& text, const FormatSettings& format) {
  const QString lowered = text.toLower();
  const qsizetype n = lowered.size();
  qsizetype i = 0;
  while (i < n && lowered[i] == kBlank) ++i;

  // Searched for anywhere in the text and before any syntax check, so the "INF" and "-INF" written
  // by NonFinite read back as infinities. Only a minus that is the first non-blank character
  // counts.
  if (lowered.contains(QLatin1String("inf"))) {
    const bool minus = i < n && lowered[i] == u'-';
    return minus ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
  }

  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  bool negative = false;
  if (i < n && (lowered[i] == u'+' || lowered[i] == u'-')) {
    negative = lowered[i] == u'-';
    ++i;
  }
  std::string digits;  // integer and fraction digits, leading zeros dropped
  std::int64_t intDigits = 0;
  // Set by a digit or by the separator, so a lone separator reads as zero, while an empty text or
  // "NAN" ends as NaN.
  bool consumed = false;
  auto isDigit = [&](qsizetype k) { return k < n && lowered[k] >= u'0' && lowered[k] <= u'9'; };
  for (; isDigit(i); ++i) {
    consumed = true;
    // BeyondExtended relies on the first stored digit not being zero.
    if (digits.empty() && lowered[i] == u'0') continue;
    digits += static_cast<char>(lowered[i].unicode());
    ++intDigits;
  }
  std::int64_t fractionZeros = 0;  // zeros after the separator before the first significant digit
  if (i < n && lowered[i] == format.DecimalSeparator) {
    consumed = true;
    ++i;
    for (; isDigit(i); ++i) {
      if (digits.empty() && lowered[i] == u'0') {
        // These zeros lower the exponent instead of being stored: 0.0012 has digits "12" and two
        // zeros, so it is 0.12 * 10^-2.
        ++fractionZeros;
        continue;
      }
      digits += static_cast<char>(lowered[i].unicode());
    }
  }
  if (!consumed) return kNaN;

  std::int64_t exponent = 0;
  if (i < n && lowered[i] == u'e') {
    // The digits behind "e" may be absent; the exponent is then 0 and "5e" reads as 5.
    ++i;
    bool expNegative = false;
    if (i < n && (lowered[i] == u'+' || lowered[i] == u'-')) {
      expNegative = lowered[i] == u'-';
      ++i;
    }
    // Stopping at 500 keeps the exponent below 5000. A digit left over fails the end-of-text check
    // below, so "1e5000" is NaN.
    for (; isDigit(i) && exponent < 500; ++i)
      exponent = exponent * 10 + (lowered[i].unicode() - u'0');
    if (expNegative) exponent = -exponent;
  }
  while (i < n && lowered[i] == kBlank) ++i;
  if (i != n) return kNaN;

  const double zero = negative ? -0.0 : 0.0;
  if (digits.empty()) return zero;
  // value = 0.digits * 10^decimalExponent
  const std::int64_t decimalExponent = intDigits - fractionZeros + exponent;
  if (BeyondExtended(digits, decimalExponent)) return kNaN;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Far outside the range of a double the result is already certain: "1e500" is infinity here, and
  // below 10^-400 the value is a zero that keeps its sign.
  if (decimalExponent > 400) return negative ? -kInf : kInf;
  if (decimalExponent < -400) return zero;

  const std::string normalised = "0." + digits + "e" + std::to_string(decimalExponent);
  double value = 0.0;
  const auto result =
      std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
  // from_chars leaves `value` untouched when the result is out of range, so the exponent's sign
  // tells overflow from underflow.
  if (result.ec == std::errc::result_out_of_range) value = decimalExponent > 0 ? kInf : 0.0;
  return negative ? -value : value;
}

bool IsFiniteNumber(double value) {
  // The halfway point between the largest single and 2^128 rounds up to infinity.
  constexpr double kSingleOverflow = 0x1.ffffffp127;
  // The comparison is strict because the halfway value itself rounds to infinity; smaller values
  // above the largest single still round down to it.
  return std::isfinite(value) && std::fabs(value) < kSingleOverflow;
}

QString CommaToDot(const QString& text) {
  QString result = text;
  result.replace(u',', u'.');
  return result;
}

// `digits` changes its meaning with the format: the number of decimals for Fixed, the least number
// of exponent digits for General.
QString FloatToStrF(double value, FloatFormat format, int precision, int digits,
                    const FormatSettings& fs) {
  return format == FloatFormat::Fixed ? Fixed(value, precision, digits, fs)
                                      : General(value, precision, digits, fs);
}

QString FormatDateTime(const QString& format, double dateTime, const FormatSettings& fs) {
  // Years 1 to 9999; anything else, and NaN, is held at the nearer end so that no field overflows.
  // Before the epoch the fraction counts forwards from the start of the day, so the first day of
  // year 1 reaches down to -693593.99999998... (its last millisecond), not only to -693593.
  constexpr double kFirst = -693593.0 - 86399999.0 / 86400000.0;
  // Stays far enough below midnight that rounding to milliseconds cannot reach year 10000.
  constexpr double kLast = 2958465.999999;
  // std::clamp would let NaN through to the integer conversion; it is shown as the epoch day at
  // 00:00 instead.
  if (std::isnan(dateTime)) dateTime = 0.0;
  dateTime = std::clamp(dateTime, kFirst, kLast);

  constexpr std::int64_t kMsPerDay = 86400000;
  std::int64_t days = 0;
  std::int64_t msOfDay = 0;
  if (dateTime >= 0) {
    // Rounded as a whole before it is split, so 1.9999999999 carries into day 2 at 00:00 and no
    // hour 24 appears.
    const std::int64_t total = std::llround(dateTime * static_cast<double>(kMsPerDay));
    days = total / kMsPerDay;
    msOfDay = total % kMsPerDay;
  } else {
    // Before the epoch the date is the integer part and the time its fraction without sign.
    const double whole = std::trunc(dateTime);
    // -1.25 is day -1 with a quarter of a day: 29 December 1899, 06:00.
    days = static_cast<std::int64_t>(whole);
    msOfDay = std::llround((whole - dateTime) * static_cast<double>(kMsPerDay));
    if (msOfDay >= kMsPerDay) {
      msOfDay -= kMsPerDay;
      --days;
    }
  }
  const QDate date = QDate(1899, 12, 30).addDays(days);
  const int hour = static_cast<int>(msOfDay / 3600000);
  const int minute = static_cast<int>(msOfDay / 60000 % 60);
  const int second = static_cast<int>(msOfDay / 1000 % 60);
  const int msec = static_cast<int>(msOfDay % 1000);

  auto two = [](int v) { return QString::number(v).rightJustified(2, u'0'); };
  QString out;
  const qsizetype n = format.size();
  // The loop header does not advance i; each branch does so by what it has used up.
  for (qsizetype i = 0; i < n;) {
    const QChar c = format[i];
    const QChar lower = c.toLower();
    qsizetype run = 1;
    while (i + run < n && format[i + run].toLower() == lower) ++run;
    // "m" is the month in any position; minutes have their own letter "n".
    const bool isToken = lower == u'd' || lower == u'm' || lower == u'y' || lower == u'h' ||
                         lower == u'n' || lower == u's' || lower == u'z';
    if (!isToken) {
      if (c == u'/')
        out += fs.DateSeparator;
      else if (c == u':')
        out += fs.TimeSeparator;
      else
        out += c;
      ++i;
      continue;
    }
    // A run longer than its longest token is read as several tokens.
    qsizetype take = std::min<qsizetype>(run, lower == u'y' ? 4 : (lower == u'z' ? 3 : 2));
    // There is no three-letter year, so "yyy" is read as "yy" followed by "y", and both give two
    // digits.
    if (lower == u'y' && take == 3) take = 2;
    if (lower == u'z' && take == 2) take = 1;
    if (lower == u'd')
      out += take == 1 ? QString::number(date.day()) : two(date.day());
    else if (lower == u'm')
      out += take == 1 ? QString::number(date.month()) : two(date.month());
    else if (lower == u'y')
      out +=
          take == 4 ? QString::number(date.year()).rightJustified(4, u'0') : two(date.year() % 100);
    else if (lower == u'h')
      out += take == 1 ? QString::number(hour) : two(hour);
    else if (lower == u'n')
      out += take == 1 ? QString::number(minute) : two(minute);
    else if (lower == u's')
      out += take == 1 ? QString::number(second) : two(second);
    else
      out += take == 1 ? QString::number(msec) : QString::number(msec).rightJustified(3, u'0');
    // Advances by the token and not by the run: for the 5th, "ddd" is "dd" then "d" and gives
    // "055".
    i += take;
  }
  return out;
}

QString FormatValueLabel(double value, const FormatSettings& fs) {
  if (!std::isfinite(value)) return NonFinite(value);
  constexpr int kFractionDigits = 4;
  const Decimal exact = ToDecimal18(value);
  // Beyond 18 integer digits there is no exact integer form left to group.
  if (exact.exponent > 18) return General(value, 15, 0, fs);
  // Keeping exponent + 4 digits rounds at the fourth decimal: 0.00004 has exponent -4, keeps none
  // and becomes "0".
  const Decimal d = RoundDigits(exact, exact.exponent + kFractionDigits);
  std::string intPart, fracPart;
  SplitFixed(d, kFractionDigits, intPart, fracPart);
  while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
  QString out;
  if (d.negative && !d.digits.empty()) out += u'-';
  const int len = static_cast<int>(intPart.size());
  for (int k = 0; k < len; ++k) {
    // A separator goes wherever a multiple of three digits remains: 1234567 has seven digits, so k
    // = 1 and k = 4 give "1,234,567" with a comma.
    if (k > 0 && (len - k) % 3 == 0) out += fs.ThousandSeparator;
    out += QLatin1Char(intPart[static_cast<std::size_t>(k)]);
  }
  if (!fracPart.empty()) out += fs.DecimalSeparator + QString::fromLatin1(fracPart);
  return out;
}
