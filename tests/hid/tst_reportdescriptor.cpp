/*
 * Feeds HID report descriptors to ReportDescriptor::Parse and checks what comes back, both for
 * descriptors with a usable output report and for ones that must be refused. Each test runs once
 * per row of its _data slot, which supplies the raw bytes and, for the good ones, the expected
 * lengths. A length is one byte more than the report's data, because the report ID byte counts
 * even when reports carry no ID. A refusal gives no output report, length 0 and an error text with
 * a fixed beginning.
 */
#include <QFile>
#include <QtTest>

#include "hid/ReportDescriptor.h"

#include "HexFixture.h"

namespace {}  // namespace

class TestReportDescriptor : public QObject {
  Q_OBJECT
 private slots:
  void realDevices_data();
  void realDevices();
  void malformed_data();
  void malformed();
};

void TestReportDescriptor::realDevices_data() {
  QTest::addColumn<QByteArray>("descriptor");
  QTest::addColumn<int>("outputLength");
  QTest::addColumn<int>("inputLength");
  QTest::addColumn<bool>("numbered");

  QTest::newRow("vendor 64-byte reports") << Fixture("vendor64.hex") << 65 << 65 << false;
  QTest::newRow("vendor 64-byte reports with IDs")
      << Fixture("vendor64_ids.hex") << 65 << 65 << true;
  QTest::newRow("keyboard LED report") << Fixture("keyboard.hex") << 2 << 9 << false;
  QTest::newRow("composite, largest of several outputs")
      << Fixture("composite.hex") << 49 << 9 << true;
  // Trailing zero bytes and a long item are what some real devices send; neither adds a report.
  QTest::newRow("padded with zeros, long item")
      << Fixture("vendor64.hex") + FromHex("FE 02 10 AA BB 00 00 00") << 65 << 65 << false;
}

void TestReportDescriptor::realDevices() {
  QFETCH(QByteArray, descriptor);
  QFETCH(int, outputLength);
  QFETCH(int, inputLength);
  QFETCH(bool, numbered);
  const ReportDescriptor parsed = ReportDescriptor::Parse(descriptor);
  QCOMPARE(parsed.Error(), QString());
  QVERIFY(parsed.HasOutputReport());
  QCOMPARE(parsed.OutputReportByteLength(), outputLength);
  QCOMPARE(parsed.InputReportByteLength(), inputLength);
  QCOMPARE(parsed.NumberedReports(), numbered);
}

void TestReportDescriptor::malformed_data() {
  QTest::addColumn<QByteArray>("descriptor");

  // Put in front of many bad rows, so that a parser which stops at the first output, or keeps it
  // after a later error, fails them.
  const QByteArray output = FromHex("75 08 95 40 91 02");  // a valid 64-byte output report
  const QByteArray vendor = Fixture("vendor64.hex");
  QTest::newRow("mouse: no output report") << Fixture("mouse.hex");
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("output of zero bits") << FromHex("75 08 95 00 91 02");
  QTest::newRow("cut inside an item") << vendor.left(vendor.size() - 2);
  // The item announces two bytes of data and one follows; in the next row four are announced and
  // two follow.
  QTest::newRow("cut inside the last byte of data") << output + FromHex("26 FF");
  QTest::newRow("four-byte item cut short") << output + FromHex("27 01 02");
  QTest::newRow("long item longer than the rest") << output + FromHex("FE 20 01 00 00");
  QTest::newRow("long item header cut") << output + FromHex("FE 02");
  QTest::newRow("collection not closed") << FromHex("A1 01") + output;
  QTest::newRow("end of collection never opened") << output + FromHex("C0");
  // Opened 65 times and closed 65 times, so the nesting is balanced and its depth alone is the
  // reason to refuse.
  QTest::newRow("collections nested too deep")
      << FromHex("A1 01").repeated(65) + output + QByteArray(65, static_cast<char>(0xC0));
  QTest::newRow("report size above 256 bits") << FromHex("76 01 01 95 01 91 02");
  QTest::newRow("report count of four billion") << FromHex("75 08 97 FF FF FF FF 91 02");
  // A size of 256 bits is not above the limit tested earlier, so the total length must be refused:
  // 256 bits times 0x3000 is 393216 bytes for each output.
  QTest::newRow("report longer than the kernel's largest")
      << FromHex("76 00 01 96 00 30") + FromHex("91 02 91 02 91 02 91 02 91 02");
  QTest::newRow("report ID 0") << FromHex("85 00") + output;
  QTest::newRow("report ID without data") << FromHex("84") + output;
  QTest::newRow("pop without push") << FromHex("B4") + output;
  QTest::newRow("push five deep") << FromHex("A4 A4 A4 A4 A4") + output;
  QTest::newRow("longer than 4096 bytes") << output + QByteArray(4096, '\0');
  // Thousands of items that never declare data: parsing ends at the end, with nothing found.
  QByteArray loop;
  // Five bytes a round give 6500; the cut to 4096 keeps 819 rounds and one whole push item.
  for (int i = 0; i < 1300; ++i) loop += FromHex("A4 B4 FE 00 00");
  QTest::newRow("push/pop and empty long items to the limit") << loop.left(4096);
}

void TestReportDescriptor::malformed() {
  QFETCH(QByteArray, descriptor);
  const ReportDescriptor parsed = ReportDescriptor::Parse(descriptor);
  QVERIFY(!parsed.HasOutputReport());
  QCOMPARE(parsed.OutputReportByteLength(), 0);
  QVERIFY2(parsed.Error().startsWith(QStringLiteral("no usable output report")),
           qUtf8Printable(parsed.Error()));
}

QTEST_GUILESS_MAIN(TestReportDescriptor)
#include "tst_reportdescriptor.moc"
