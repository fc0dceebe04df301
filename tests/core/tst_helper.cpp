#include <QLocale>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>

#include "core/Clock.h"
#include "core/Helper.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

FormatSettings WithSeparators(QChar decimal, QChar thousand = u',') {
  FormatSettings fs;
  fs.DecimalSeparator = decimal;
  fs.ThousandSeparator = thousand;
  return fs;
}

bool SameNumber(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

struct ReadCase {
  const char* name;
  const char16_t* text;
  char16_t separator;
  double expected;
};

const ReadCase kReadCases[] = {
    {"dot reads point", u"25.5", u'.', 25.5},
    {"dot refuses comma", u"25,5", u'.', kNaN},
    {"comma reads comma", u"25,5", u',', 25.5},
    {"comma refuses point", u"25.5", u',', kNaN},
    {"blanks around, exponent", u" -1.5E2 ", u'.', -150.0},
    {"exponent without digits", u"1e", u'.', 1.0},
    {"exponent sign without digits", u"1e+", u'.', 1.0},
    {"lone separator", u".", u'.', 0.0},
    {"minus separator", u"-.", u'.', -0.0},
    {"empty", u"", u'.', kNaN},
    {"only blanks", u"   ", u'.', kNaN},
    {"lone plus", u"+", u'.', kNaN},
    {"lone minus", u"-", u'.', kNaN},
    {"leading tab", u"\t1", u'.', kNaN},
    {"trailing tab", u"1\t", u'.', kNaN},
    {"space inside", u"1 000", u'.', kNaN},
    {"two separators", u"1.2.3", u'.', kNaN},
    {"exponent alone", u"e5", u'.', kNaN},
    {"blank before exponent", u"1 e5", u'.', kNaN},
    {"trailing separator", u"5.", u'.', 5.0},
    {"leading separator", u".5", u'.', 0.5},
    {"negative zero", u"-0", u'.', -0.0},
    {"plus sign", u"+7", u'.', 7.0},
    {"negative exponent", u"1E-2", u'.', 0.01},
    {"nearest double", u"0.1", u'.', 0.1},
    {"many digits", u"3.14159265358979323846264338327950288", u'.', 3.141592653589793},
    {"leading zeros", u"000000000000000000000000012.5", u'.', 12.5},
    {"largest double", u"1.7976931348623157e308", u'.', 1.7976931348623157e308},
    {"smallest normal", u"2.2250738585072014e-308", u'.', 2.2250738585072014e-308},
    {"exponent 500 taken", u"1e500", u'.', kInf},
    {"negative beyond double", u"-1e400", u'.', -kInf},
    {"within extended", u"1e4932", u'.', kInf},
    {"beyond extended", u"1e4999", u'.', kNaN},
    {"beyond extended by digits", u"12e4932", u'.', kNaN},
    {"exponent digit past 500", u"1e5000", u'.', kNaN},
    {"exponent leading zeros", u"1e0000000002", u'.', 100.0},
    {"underflow", u"1e-999", u'.', 0.0},
    {"fraction scales exponent", u"0.000000000000000000001e21", u'.', 1.0},
    {"inf upper", u"INF", u'.', kInf},
    {"inf minus", u"-INF", u'.', -kInf},
    {"inf minus after blanks", u"   -inf", u',', -kInf},
    {"inf plus", u"+inf", u'.', kInf},
    {"inf anywhere", u"info", u'.', kInf},
    {"infinity", u"Infinity", u',', kInf},
    {"inf minus not first", u"x-inf", u'.', kInf},
    {"nan text", u"NAN", u'.', kNaN},
};

struct FormatCase {
  const char* name;
  double value;
  bool fixed;
  char16_t separator;
  const char16_t* expected;
};

const FormatCase kFormatCases[] = {
    {"fixed half away from zero", 0.125, true, u'.', u"0.13"},
    {"fixed held below half", 2.675, true, u'.', u"2.67"},
    {"fixed negative half", -0.125, true, u'.', u"-0.13"},
    {"fixed no minus on zero", -0.004, true, u'.', u"0.00"},
    {"fixed zero", 0.0, true, u'.', u"0.00"},
    {"fixed negative zero", -0.0, true, u'.', u"0.00"},
    {"fixed tiny", 1e-10, true, u'.', u"0.00"},
    {"fixed half cent", 0.005, true, u'.', u"0.01"},
    {"fixed two decimals", 25.3, true, u'.', u"25.30"},
    {"fixed regional comma", 25.3, true, u',', u"25,30"},
    {"fixed negative", -1.5, true, u',', u"-1,50"},
    {"fixed eight digits", 1234567.891, true, u'.', u"1234567.90"},
    {"fixed eight integer digits", 12345678.9, true, u'.', u"12345679.00"},
    {"fixed carries to nine digits", 99999999.995, true, u'.', u"1E08"},
    {"fixed nine digits", 123456789.0, true, u'.', u"1.2345679E08"},
    {"fixed nine digits comma", 123456789.0, true, u',', u"1,2345679E08"},
    {"fixed huge", 1e300, true, u'.', u"1E300"},
    {"fixed plus infinity", kInf, true, u'.', u"INF"},
    {"fixed minus infinity", -kInf, true, u'.', u"-INF"},
    {"fixed nan", kNaN, true, u'.', u"NAN"},
    {"fixed negative nan", -kNaN, true, u'.', u"NAN"},
    {"general small exponent", 0.00005, false, u'.', u"5E-5"},
    {"general nine digits", 123456789.0, false, u'.', u"1.2345679E8"},
    {"general integer", 100.0, false, u'.', u"100"},
    {"general fraction", 25.37, false, u'.', u"25.37"},
    {"general fraction comma", -25.37, false, u',', u"-25,37"},
    {"general twenty", 20.0, false, u'.', u"20"},
    {"general ten thousandth", 0.0001, false, u'.', u"0.0001"},
    {"general half", 0.5, false, u'.', u"0.5"},
    {"general eight digits", 12345678.0, false, u'.', u"12345678"},
    {"general rounds to nine digits", 99999999.5, false, u'.', u"1E8"},
    {"general large exponent", 1.5e20, false, u',', u"1,5E20"},
    {"general zero", 0.0, false, u'.', u"0"},
    {"general negative zero", -0.0, false, u'.', u"0"},
    {"general rounding", 1.234567891, false, u'.', u"1.2345679"},
    {"general infinity", -kInf, false, u'.', u"-INF"},
    {"general nan", kNaN, false, u'.', u"NAN"},
};

struct LabelCase {
  const char* name;
  double value;
  const char16_t* expected;
};

// Thousands separator " ", decimal separator ",".
const LabelCase kLabelCases[] = {
    {"zero", 0.0, u"0"},
    {"grouped", 1234.5, u"1 234,5"},
    {"millions", 1000000.0, u"1 000 000"},
    {"four decimals", -1234.56789, u"-1 234,5679"},
    {"smallest step", 0.0001, u"0,0001"},
    {"below the step", 0.00004, u"0"},
    {"negative below the step", -0.00004, u"0"},
    {"carry into a group", 999.99995, u"1 000"},
    {"no trailing zeros", 2.5, u"2,5"},
    {"axis arithmetic noise", 0.1 + 0.2, u"0,3"},
};

// Makes the C and C++ locales use "," as decimal separator; false when no such locale exists
// and none can be built.
bool SwitchToCommaLocale(QTemporaryDir& localeDir) {
  auto commaActive = [] { return std::localeconv()->decimal_point[0] == ','; };
  for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8", "ru_RU.utf8", "de_DE.utf8"}) {
    if (std::setlocale(LC_ALL, name) && commaActive()) return true;
  }
  // No such locale installed: build one in a folder of our own, which needs no root.
  const QString target = localeDir.filePath(QStringLiteral("ru_RU.UTF-8"));
  const QByteArray command =
      "localedef -i ru_RU -f UTF-8 '" + target.toLocal8Bit() + "' >/dev/null 2>&1";
  if (std::system(command.constData()) != 0 && !QFileInfo::exists(target)) return false;
  qputenv("LOCPATH", localeDir.path().toLocal8Bit());
  return std::setlocale(LC_ALL, "ru_RU.UTF-8") && commaActive();
}

struct CommaNumpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

}  // namespace

class TestHelper : public QObject {
  Q_OBJECT

 private slots:
  void readNumber_data();
  void readNumber();
  void readNumberRoundTripsEveryDouble();
  void isFiniteNumber_data();
  void isFiniteNumber();
  void commaToDotThenRead();
  void floatToStrF_data();
  void floatToStrF();
  void formatDateTime_data();
  void formatDateTime();
  void valueLabel_data();
  void valueLabel();
  void records();
  void separatorsOfALocale_data();
  void separatorsOfALocale();
  void conversionsIgnoreProcessLocale();
};

void TestHelper::readNumber_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QChar>("separator");
  QTest::addColumn<double>("expected");
  for (const ReadCase& c : kReadCases)
    QTest::newRow(c.name) << QString::fromUtf16(c.text) << QChar(c.separator) << c.expected;
}

void TestHelper::readNumber() {
  QFETCH(QString, text);
  QFETCH(QChar, separator);
  QFETCH(double, expected);
  const double got = ReadNumber(text, WithSeparators(separator));
  QVERIFY2(SameNumber(got, expected), qPrintable(QString::number(got, 'g', 17)));
}

// Shortest decimal forms of random doubles, across the whole range, read back bit for bit.
void TestHelper::readNumberRoundTripsEveryDouble() {
  QRandomGenerator random(20240315);
  const FormatSettings comma = WithSeparators(u',');
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random.generate64());
    if (!std::isfinite(value)) continue;
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, end - buffer);
    QVERIFY2(SameNumber(ReadNumber(text, MakeDotFormat({})), value), buffer);
    text.replace(u'.', u',');
    QVERIFY2(SameNumber(ReadNumber(text, comma), value), buffer);
  }
}

void TestHelper::isFiniteNumber_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<bool>("finite");
  QTest::newRow("3.4e38") << 3.4e38 << true;
  QTest::newRow("-3.4e38") << -3.4e38 << true;
  QTest::newRow("largest single") << 0x1.fffffep127 << true;
  QTest::newRow("just below the halfway point") << std::nextafter(0x1.ffffffp127, 0.0) << true;
  QTest::newRow("halfway to 2^128") << 0x1.ffffffp127 << false;
  QTest::newRow("1e39") << 1e39 << false;
  QTest::newRow("-1e39") << -1e39 << false;
  QTest::newRow("plus infinity") << kInf << false;
  QTest::newRow("minus infinity") << -kInf << false;
  QTest::newRow("nan") << kNaN << false;
  QTest::newRow("tiny") << 1e-300 << true;
}

void TestHelper::isFiniteNumber() {
  QFETCH(double, value);
  QFETCH(bool, finite);
  QCOMPARE(IsFiniteNumber(value), finite);
}

void TestHelper::commaToDotThenRead() {
  QCOMPARE(CommaToDot(QStringLiteral("1,234,5")), QStringLiteral("1.234.5"));
  QVERIFY(std::isnan(ReadNumber(CommaToDot(QStringLiteral("1,234,5")), MakeDotFormat({}))));
  QCOMPARE(CommaToDot(QStringLiteral("Ж 25,5;")), QStringLiteral("Ж 25.5;"));
  QCOMPARE(ReadNumber(CommaToDot(QStringLiteral("25,5")), MakeDotFormat({})), 25.5);
}

void TestHelper::floatToStrF_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<bool>("fixed");
  QTest::addColumn<QChar>("separator");
  QTest::addColumn<QString>("expected");
  for (const FormatCase& c : kFormatCases)
    QTest::newRow(c.name) << c.value << c.fixed << QChar(c.separator)
                          << QString::fromUtf16(c.expected);
}

void TestHelper::floatToStrF() {
  QFETCH(double, value);
  QFETCH(bool, fixed);
  QFETCH(QChar, separator);
  QFETCH(QString, expected);
  const QString got =
      fixed ? FloatToStrF(value, FloatFormat::Fixed, 8, 2, WithSeparators(separator))
            : FloatToStrF(value, FloatFormat::General, 8, 1, WithSeparators(separator));
  QCOMPARE(got, expected);
}

void TestHelper::formatDateTime_data() {
  QTest::addColumn<QString>("format");
  QTest::addColumn<double>("dateTime");
  QTest::addColumn<QString>("expected");
  const QString stamp = QStringLiteral("dd/mm/yyyy hh:nn:ss");
  const QString record = QStringLiteral("d;hh:nn:ss");
  QTest::newRow("start stamp") << stamp << EncodeDateTime(2024, 3, 15, 10, 0, 0)
                               << QStringLiteral("15/03/2024 10:00:00");
  QTest::newRow("record time") << record << EncodeDateTime(2024, 3, 2, 1, 2, 3, 400)
                               << QStringLiteral("2;01:02:03");
  QTest::newRow("seconds drop milliseconds")
      << record << EncodeDateTime(2024, 3, 2, 1, 2, 3, 999) << QStringLiteral("2;01:02:03");
  QTest::newRow("millisecond carry into the next day")
      << stamp << EncodeDateTime(2024, 2, 29, 23, 59, 59) + 0.9996 / 86400.0
      << QStringLiteral("01/03/2024 00:00:00");
  QTest::newRow("just below the carry")
      << stamp << EncodeDateTime(2024, 2, 29, 23, 59, 59) + 0.9994 / 86400.0
      << QStringLiteral("29/02/2024 23:59:59");
  QTest::newRow("read-out form") << QStringLiteral("d h:nn:ss")
                                 << EncodeDateTime(2024, 3, 1, 0, 5, 0)
                                 << QStringLiteral("1 0:05:00");
  QTest::newRow("epoch") << stamp << 0.0 << QStringLiteral("30/12/1899 00:00:00");
  QTest::newRow("other characters copied")
      << QStringLiteral("yyyy-mm-dd, h") << EncodeDateTime(2001, 1, 9, 7)
      << QStringLiteral("2001-01-09, 7");
  QTest::newRow("nan held at the epoch") << stamp << kNaN << QStringLiteral("30/12/1899 00:00:00");
  // Before the epoch the date is the integer part and the time the fraction without its sign.
  QTest::newRow("before the epoch") << stamp << -1.25 << QStringLiteral("29/12/1899 06:00:00");
  QTest::newRow("first day of year 1 at noon")
      << stamp << -693593.5 << QStringLiteral("01/01/0001 12:00:00");
  QTest::newRow("first day of year 1, last second")
      << stamp << -693593.0 - 86399.0 / 86400.0 << QStringLiteral("01/01/0001 23:59:59");
  QTest::newRow("before year 1 held at its first day")
      << QStringLiteral("dd/mm/yyyy") << -1e300 << QStringLiteral("01/01/0001");
  QTest::newRow("huge held at the last day")
      << QStringLiteral("yyyy") << 1e300 << QStringLiteral("9999");
}

void TestHelper::formatDateTime() {
  QFETCH(QString, format);
  QFETCH(double, dateTime);
  QFETCH(QString, expected);
  QCOMPARE(FormatDateTime(format, dateTime, MakeDateFormat({})), expected);
}

void TestHelper::valueLabel_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<QString>("expected");
  for (const LabelCase& c : kLabelCases)
    QTest::newRow(c.name) << c.value << QString::fromUtf16(c.expected);
}

void TestHelper::valueLabel() {
  QFETCH(double, value);
  QFETCH(QString, expected);
  QCOMPARE(FormatValueLabel(value, WithSeparators(u',', u' ')), expected);
}

void TestHelper::records() {
  FormatSettings regional;
  regional.DecimalSeparator = u',';
  regional.DateSeparator = u'.';
  regional.TimeSeparator = u'-';
  regional.ShortDateFormat = QStringLiteral("dd.MM.yyyy");

  const FormatSettings dot = MakeDotFormat(regional);
  QCOMPARE(dot.DecimalSeparator, QChar(u'.'));
  QCOMPARE(dot.DateSeparator, QChar(u'.'));

  const FormatSettings date = MakeDateFormat(regional);
  QCOMPARE(date.DecimalSeparator, QChar(u','));
  QCOMPARE(date.DateSeparator, QChar(u'/'));
  QCOMPARE(date.TimeSeparator, QChar(u':'));
  QCOMPARE(date.ShortDateFormat, QStringLiteral("dd/mm/yyyy"));

  // "/" and ":" in a format string stand for the record's separators.
  const double t = EncodeDateTime(2024, 3, 15, 10, 20, 30);
  QCOMPARE(FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), t, regional),
           QStringLiteral("15.03.2024 10-20-30"));
}

// The regional settings as a locale gives them; the time separator is the mark behind the hours.
void TestHelper::separatorsOfALocale_data() {
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QChar>("decimal");
  QTest::addColumn<QChar>("time");
  QTest::newRow("fi_FI") << QStringLiteral("fi_FI") << QChar(u',') << QChar(u'.');
  QTest::newRow("ru_RU") << QStringLiteral("ru_RU") << QChar(u',') << QChar(u':');
  QTest::newRow("en_US") << QStringLiteral("en_US") << QChar(u'.') << QChar(u':');
  QTest::newRow("C") << QStringLiteral("C") << QChar(u'.') << QChar(u':');
}
void TestHelper::separatorsOfALocale() {
  QFETCH(QString, locale);
  QFETCH(QChar, decimal);
  QFETCH(QChar, time);
  const FormatSettings fs = FormatSettingsOf(QLocale(locale));
  QCOMPARE(fs.DecimalSeparator, decimal);
  QCOMPARE(fs.TimeSeparator, time);
  // The data files keep ":" whatever the region.
  QCOMPARE(MakeDateFormat(fs).TimeSeparator, QChar(u':'));
}

// The same tables, run with the process locale switched to one whose decimal separator is ",".
void TestHelper::conversionsIgnoreProcessLocale() {
  QTemporaryDir localeDir;
  QVERIFY(localeDir.isValid());
  const std::locale previousCpp =
      std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
  const bool switched = SwitchToCommaLocale(localeDir);
  auto restore = qScopeGuard([&] {
    std::setlocale(LC_ALL, "C");
    std::locale::global(previousCpp);
  });
  QVERIFY2(switched, "no locale with a decimal comma could be set or built");

  for (const ReadCase& c : kReadCases) {
    const double got = ReadNumber(QString::fromUtf16(c.text), WithSeparators(c.separator));
    QVERIFY2(SameNumber(got, c.expected), c.name);
  }
  for (const FormatCase& c : kFormatCases) {
    const FormatSettings fs = WithSeparators(c.separator);
    const QString got = c.fixed ? FloatToStrF(c.value, FloatFormat::Fixed, 8, 2, fs)
                                : FloatToStrF(c.value, FloatFormat::General, 8, 1, fs);
    QVERIFY2(got == QString::fromUtf16(c.expected), c.name);
  }
  for (const LabelCase& c : kLabelCases)
    QVERIFY2(
        FormatValueLabel(c.value, WithSeparators(u',', u' ')) == QString::fromUtf16(c.expected),
        c.name);
}

QTEST_GUILESS_MAIN(TestHelper)
#include "tst_helper.moc"
