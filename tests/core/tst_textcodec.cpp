/*
 * Checks the conversion between QString and the 8-bit Cyrillic code page in both directions. A
 * table fixes the bytes for chosen texts, a round trip covers all 256 byte values, and the last
 * test covers null, negative and empty input.
 */
#include <QtTest>

#include "core/TextCodec.h"

class TestTextCodec : public QObject {
  Q_OBJECT

 private slots:
  void encode_data();
  void encode();
  void everyByteRoundTrips();
  void emptyInput();
};

void TestTextCodec::encode_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("ascii") << "T1 ?\r\n" << QByteArray("T1 ?\r\n");
  QTest::newRow("cyrillic") << QString::fromUtf16(u"Термостат")
                            << QByteArray("\xD2\xE5\xF0\xEC\xEE\xF1\xF2\xE0\xF2");
  // The byte literal is split before "C", which is a hex digit and would otherwise join the \xB0
  // escape.
  QTest::newRow("yo and degree") << QString::fromUtf16(u"Ёё°C")
                                 << QByteArray(
                                        "\xA8\xB8\xB0"
                                        "C");
  QTest::newRow("euro and numero") << QString::fromUtf16(u"€№") << QByteArray("\x88\xB9");
  QTest::newRow("not in the code page") << QString::fromUtf16(u"aé中") << QByteArray("a??");
  // The emoji takes two QChars, a surrogate pair, but must become one "?", not two.
  QTest::newRow("outside the basic plane")
      << QString::fromUtf16(u"x\U0001F600y") << QByteArray("x?y");
  QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
}

void TestTextCodec::encode() {
  QFETCH(QString, text);
  QFETCH(QByteArray, bytes);
  QCOMPARE(ToAnsi(text), bytes);
}

void TestTextCodec::everyByteRoundTrips() {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const QString text = FromAnsi(all);
  QCOMPARE(text.size(), 256);
  // These positions pin the table itself: the round trip alone would also pass with any other
  // one-to-one mapping.
  QCOMPARE(text[0xC0], QChar(0x0410));
  QCOMPARE(text[0xFF], QChar(0x044F));
  QCOMPARE(text[0x80], QChar(0x0402));
  QCOMPARE(ToAnsi(text), all);
}

void TestTextCodec::emptyInput() {
  // A null pointer gives an empty string whatever length comes with it, and so does a negative
  // length.
  QCOMPARE(FromAnsi(nullptr, 5), QString());
  QCOMPARE(FromAnsi("abc", -1), QString());
  QCOMPARE(ToAnsi(QString()), QByteArray());
}

QTEST_GUILESS_MAIN(TestTextCodec)
#include "tst_textcodec.moc"
