#pragma once

#include <QChar>
#include <QString>

// The number and date-time text rules shared by the whole program.
//
// Two records carry them: DotFormat (decimal point, for everything exchanged with the thermostat)
// and DateFormat (the user's regional decimal separator with fixed "/" and ":" date-time
// separators, for the screen and the data files). Conversions never depend on the C locale.

struct FormatSettings {
  QChar DecimalSeparator = u'.';
  QChar ThousandSeparator = u',';
  QChar DateSeparator = u'/';
  QChar TimeSeparator = u':';
  QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
};

class QLocale;

// The separators of a locale: decimal, thousands, date and time.
FormatSettings FormatSettingsOf(const QLocale& locale);
// The user's regional settings, read from the system locale once per process.
const FormatSettings& RegionalFormatSettings();

// DotFormat and DateFormat built from a copy of the regional settings.
FormatSettings MakeDotFormat(const FormatSettings& regional);
FormatSettings MakeDateFormat(const FormatSettings& regional);

// Reads a number; NaN when the text is not one, plus or minus infinity when it contains "inf".
double ReadNumber(const QString& text, const FormatSettings& format);

// True when the value narrowed to single precision is neither infinite nor NaN.
bool IsFiniteNumber(double value);

// Every "," replaced by ".".
QString CommaToDot(const QString& text);

enum class FloatFormat { Fixed, General };

// FloatToStrF(value, ffFixed, 8, 2, fmt) and FloatToStrF(value, ffGeneral, 8, d, fmt).
QString FloatToStrF(double value, FloatFormat format, int precision, int digits,
                    const FormatSettings& fs);

// Formats a date-time (days since 30 December 1899) with the tokens d, dd, mm, yyyy, h, hh, nn,
// ss, "/" and ":"; every other character is copied.
QString FormatDateTime(const QString& format, double dateTime, const FormatSettings& fs);

// The value-axis label format "#,##0.####": thousands grouped with the record's
// ThousandSeparator, up to four fraction digits without trailing zeros.
QString FormatValueLabel(double value, const FormatSettings& fs);
