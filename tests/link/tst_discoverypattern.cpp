/*
 * Runs RegexPattern through valid, malformed and deliberately expensive patterns, and checks both
 * its detailed Match result and the plain yes or no of IsMatch. Qt Test pairs a slot with the slot
 * of the same name plus _data, and calls the test once for each row that one adds. Each test
 * builds its own pattern objects, so no state passes between rows and their order does not matter.
 */
#include <QtTest>

#include "link/RegexPattern.h"

// The device-name patterns: what they accept, and that device strings of any content neither
// crash nor hang them.
class TestDiscoveryPattern : public QObject {
  Q_OBJECT

 private slots:
  void InvalidPatternsCarryPcreMessage_data();
  void InvalidPatternsCarryPcreMessage();
  void Matches_data();
  void Matches();
  void PathologicalPatternStopsAtLimit();
  void MovedPatternKeepsWorking();
};

void TestDiscoveryPattern::InvalidPatternsCarryPcreMessage_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<int>("offset");
  // Offsets count from zero and may equal the pattern length: 7 letters, the bar, the bracket and
  // 10 letters put this one at 19, the very end.
  QTest::newRow("open group") << "velquin|(thermostat" << 19;
  QTest::newRow("open class") << "[a-" << 3;
  QTest::newRow("nothing to repeat") << "*usb" << 0;
  QTest::newRow("bad escape") << "usb\\" << 4;
}

void TestDiscoveryPattern::InvalidPatternsCarryPcreMessage() {
  QFETCH(QString, pattern);
  QFETCH(int, offset);
  const RegexPattern regex(pattern);
  QVERIFY(!regex.IsValid());
  QCOMPARE(regex.Pattern(), pattern);
  QVERIFY(!regex.ErrorMessage().isEmpty());
  QCOMPARE(regex.ErrorOffset(), offset);
  // The subject holds text that parts of the broken patterns would find, such as "velquin", so a
  // match on a half-usable pattern would show up here.
  QCOMPARE(regex.Match("velquin usb adapter ("), RegexPattern::MatchResult::NoMatch);
}

void TestDiscoveryPattern::Matches_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<QByteArray>("subject");
  QTest::addColumn<bool>("matches");
  static const char kControls[] = "\x01lab\0\x1f thermostat\x7f";
  const QString def = QStringLiteral("velquin|thermostat|(usb.{0,}adapter)");
  QTest::newRow("velquin 5") << def << QByteArray("velquin 5") << true;
  QTest::newRow("lab thermostat") << def << QByteArray("lab thermostat") << true;
  QTest::newRow("usb serial adapter") << def << QByteArray("usb serial adapter") << true;
  QTest::newRow("adapter alone") << def << QByteArray("adapter") << false;
  QTest::newRow("adapter before usb") << def << QByteArray("adapter usb") << false;
  QTest::newRow("case-sensitive") << def << QByteArray("Lab Thermostat") << false;
  QTest::newRow("empty subject") << def << QByteArray() << false;
  QTest::newRow("empty pattern, empty subject") << QString() << QByteArray() << true;
  QTest::newRow("cyrillic pattern")
      << QStringLiteral("термостат") << QByteArray("лаб. термостат") << true;
  // The Cyrillic letter takes two bytes in UTF-8, so between the anchors the dot must consume a
  // whole character, not a byte.
  QTest::newRow("dot is one character") << QStringLiteral("^x.y$") << QByteArray("xжy") << true;
  QTest::newRow("invalid bytes around a match")
      << def << QByteArray("\xff\xfe thermostat \xc3") << true;
  QTest::newRow("invalid byte inside the word") << def << QByteArray("therm\xc0ostat") << false;
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xaf escape.
  QTest::newRow("overlong encoding is not a slash") << QStringLiteral("a/b")
                                                    << QByteArray(
                                                           "a\xc0\xaf"
                                                           "b")
                                                    << false;
  QTest::newRow("truncated sequence at the end")
      << QStringLiteral("x.") << QByteArray("x\xd0") << false;
  QTest::newRow("lone surrogate encoding") << QStringLiteral("a.b")
                                           << QByteArray(
                                                  "a\xed\xa0\x80"
                                                  "b")
                                           << false;
  // The explicit size keeps the embedded NUL and drops only the terminator. fromRawData does not
  // copy, so the array is static to outlive this function.
  QTest::newRow("embedded nul and controls")
      << def << QByteArray::fromRawData(kControls, sizeof kControls - 1) << true;
  QTest::newRow("255 bytes, match at the end")
      << def << QByteArray(245, 'x') + QByteArray("thermostat") << true;
  QTest::newRow("255 invalid bytes") << def << QByteArray(255, '\xff') << false;
  // The subject stops at "adapt", so the repeat runs to the end and backs up without ever finding
  // "adapter".
  QTest::newRow("255 bytes of usb...adapter")
      << def << QByteArray("usb") + QByteArray(245, '-') + QByteArray("adapt") << false;
}

void TestDiscoveryPattern::Matches() {
  QFETCH(QString, pattern);
  QFETCH(QByteArray, subject);
  QFETCH(bool, matches);
  const RegexPattern regex(pattern);
  // An invalid pattern also answers false, so without this check the rows expecting false could
  // pass for the wrong reason.
  QVERIFY2(regex.IsValid(), qPrintable(regex.ErrorMessage()));
  QCOMPARE(regex.IsMatch(QByteArrayView(subject)), matches);
}

void TestDiscoveryPattern::PathologicalPatternStopsAtLimit() {
  // Nested repeats over a subject that almost matches: exponential backtracking.
  const RegexPattern regex(QStringLiteral("^(\\w+\\s?)*$"));
  QVERIFY(regex.IsValid());
  // The "!" fits neither \w nor \s, so "$" fails after every way of splitting the 60 letters into
  // groups.
  const QByteArray subject = QByteArray(60, 'a') + '!';
  QCOMPARE(regex.Match(subject), RegexPattern::MatchResult::LimitReached);
  // IsMatch has no third answer: reaching the limit counts as no match.
  QVERIFY(!regex.IsMatch(QByteArrayView(subject)));
  // The same pattern still answers ordinary subjects.
  QVERIFY(regex.IsMatch(QStringLiteral("lab thermostat")));
}

void TestDiscoveryPattern::MovedPatternKeepsWorking() {
  RegexPattern regex(QStringLiteral("adapter"));
  RegexPattern moved(std::move(regex));
  QVERIFY(moved.IsMatch(QStringLiteral("usb serial adapter")));
  // Assigning to the moved-from object gives it a new state, here an invalid pattern, which must
  // replace whatever the move left behind.
  regex = RegexPattern(QStringLiteral("("));
  QVERIFY(!regex.IsValid());
  QVERIFY(!regex.IsMatch(QStringLiteral("(")));
}

QTEST_GUILESS_MAIN(TestDiscoveryPattern)
#include "tst_discoverypattern.moc"
