/*
 * Pins down how text is read as a 32-bit integer and how a line is cut into fields. The slots
 * ending in _data fill tables, and Qt Test runs the slot of the matching name once per row,
 * fetching columns by name, so the names and types in both must agree. ParseInt32 and StrToIntDef
 * get the same rows and must accept the same texts, while TryStrToInt is checked apart for what it
 * leaves in its output.
 */
#include <QtTest>

#include "core/RuntimeRules.h"

class TestRuntimeRules : public QObject {
  Q_OBJECT

 private slots:
  void integers_data();
  void integers();
  void tryStrToIntKeepsValueOnFailure();
  void splitFields_data();
  void splitFields();
};

void TestRuntimeRules::integers_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<int>("value");
  QTest::newRow("status 00") << "00" << true << 0;
  QTest::newRow("status +0") << "+0" << true << 0;
  QTest::newRow("status $0") << "$0" << true << 0;
  QTest::newRow("status 0x0") << "0x0" << true << 0;
  QTest::newRow("status 1.0") << "1.0" << false << 0;
  QTest::newRow("status 0A") << "0A" << false << 0;
  QTest::newRow("empty") << "" << false << 0;
  QTest::newRow("blanks only") << "   " << false << 0;
  QTest::newRow("leading blanks") << "   42" << true << 42;
  // Only spaces may stand in front: a tab there fails, and so does a space behind the number.
  QTest::newRow("leading tab") << "\t42" << false << 0;
  QTest::newRow("trailing blank") << "42 " << false << 0;
  QTest::newRow("negative") << "-17" << true << -17;
  QTest::newRow("sign only") << "-" << false << 0;
  QTest::newRow("two signs") << "+-1" << false << 0;
  // Hex digits need a prefix: 1F40 is 4096 + 3840 + 64 = 8000.
  QTest::newRow("dollar hex") << "$1F40" << true << 8000;
  QTest::newRow("x hex") << "x1f" << true << 31;
  QTest::newRow("X hex") << "XfF" << true << 255;
  QTest::newRow("0x hex") << "0x1388" << true << 5000;
  QTest::newRow("0X hex") << "0XAbC" << true << 2748;
  // The sign goes before the prefix, so "-$10" is -16 while "$-5" fails.
  QTest::newRow("negative hex") << "-$10" << true << -16;
  QTest::newRow("prefix only") << "$" << false << 0;
  QTest::newRow("0x only") << "0x" << false << 0;
  QTest::newRow("sign after prefix") << "$-5" << false << 0;
  QTest::newRow("hex digit in decimal") << "12f" << false << 0;
  QTest::newRow("largest") << "2147483647" << true << 2147483647;
  // Written as a difference because 2147483648 does not fit an int, and a value's type must match
  // its column's.
  QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
  QTest::newRow("above the range") << "2147483648" << false << 0;
  QTest::newRow("below the range") << "-2147483649" << false << 0;
  QTest::newRow("far beyond the range") << "99999999999" << false << 0;
  QTest::newRow("hex largest") << "$7FFFFFFF" << true << 2147483647;
  // Hex is a magnitude, not a bit pattern: $80000000 is 2147483648, one too many, yet fits once
  // negated.
  QTest::newRow("hex beyond the range") << "$80000000" << false << 0;
  QTest::newRow("hex smallest") << "-$80000000" << true << int(-2147483647 - 1);
  QTest::newRow("long leading zeros") << "0000000000000000000000007" << true << 7;
  QTest::newRow("fullwidth digit") << QString::fromUtf16(u"\uFF11") << false << 0;
}

void TestRuntimeRules::integers() {
  QFETCH(QString, text);
  QFETCH(bool, valid);
  QFETCH(int, value);
  const std::optional<int> parsed = ParseInt32(text);
  QCOMPARE(parsed.has_value(), valid);
  // On invalid rows the value column is only a filler, and an empty optional must not be
  // dereferenced.
  if (valid) QCOMPARE(*parsed, value);
  // A status that does not read is -1; a settings value that does not read is the default.
  QCOMPARE(StrToIntDef(text, -1), valid ? value : -1);
  // A second default shows that the fallback is the caller's argument and not a fixed -1.
  QCOMPARE(StrToIntDef(text, 1000), valid ? value : 1000);
}

void TestRuntimeRules::tryStrToIntKeepsValueOnFailure() {
  // Starts away from 0, so a failed call that cleared its output would be noticed.
  int value = 123;
  QVERIFY(!TryStrToInt(QStringLiteral("abc"), value));
  QCOMPARE(value, 123);
  QVERIFY(TryStrToInt(QStringLiteral("$1F40"), value));
  QCOMPARE(value, 8000);
}

void TestRuntimeRules::splitFields_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QStringList>("fields");
  QTest::newRow("reply") << "X 0 25.31" << QStringList{"X", "0", "25.31"};
  QTest::newRow("runs of spaces") << "  X   0    25.31   " << QStringList{"X", "0", "25.31"};
  // The literal is split because a hex escape takes in every hex digit after it: "\x0E0" would be
  // one character. 0x7F does not separate and stays in the field.
  QTest::newRow("control characters separate") << QString::fromLatin1(
                                                      "X\x0E"
                                                      "0\x1F\x01"
                                                      "25.31\x7F")
                                               << QStringList{"X", "0", "25.31\x7F"};
  QTest::newRow("empty line") << "" << QStringList{};
  QTest::newRow("blanks only") << "   \t " << QStringList{};
  QTest::newRow("quoted with space") << R"(A "b c" d)" << QStringList{"A", "b c", "d"};
  QTest::newRow("doubled quote") << R"("say ""hi""" x)" << QStringList{R"(say "hi")", "x"};
  QTest::newRow("empty quoted field") << R"(a "" b)" << QStringList{"a", "", "b"};
  QTest::newRow("unterminated quote") << R"(a "b c)" << QStringList{"a", "b c"};
  // The doubled quote gives one quote character, then the line ends with the field still open,
  // which keeps x".
  QTest::newRow("unterminated after doubled") << R"("x"")" << QStringList{R"(x")"};
  // An opened quote makes a field even with nothing in it, whereas an empty line gives none.
  QTest::newRow("lone quote") << "\"" << QStringList{""};
  QTest::newRow("text after closing quote") << R"("ab"cd)" << QStringList{"ab", "cd"};
  // A quote opens a quoted field only at the field's start; further in it is an ordinary
  // character.
  QTest::newRow("quote inside a plain field") << R"(ab"cd e)" << QStringList{R"(ab"cd)", "e"};
  // The length is passed because fromLatin1 would otherwise stop at the NUL.
  QTest::newRow("NUL separates") << QString::fromLatin1("a\0b", 3) << QStringList{"a", "b"};
  QTest::newRow("NUL alone") << QString(QChar(u'\0')) << QStringList{};
}

void TestRuntimeRules::splitFields() {
  QFETCH(QString, line);
  QFETCH(QStringList, fields);
  QCOMPARE(SplitFields(line), fields);
}

QTEST_GUILESS_MAIN(TestRuntimeRules)
#include "tst_runtimerules.moc"
