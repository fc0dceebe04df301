#include <QtTest>
#include <cmath>

#include "AppFixture.h"
#include "chart/ChartSeries.h"

namespace {

constexpr double kMs = 1.0 / 86400000.0;

std::int64_t MsFrom(double origin, double x) {
  return std::llround((x - origin) / kMs);
}

FormatSettings Region(QChar decimalSeparator) {
  if (decimalSeparator == u',') return CommaRegion();
  return FormatSettings{};
}

QStringList ValuesText(TMainFrm& w) {
  QStringList lines;
  for (qsizetype i = 0; i < w.Values().Count(); ++i) lines << w.Values().Lines().Line(i);
  return lines;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// A record made with a virtual thermostat, saved and opened again in the decimal point and the
// decimal comma locale, in the one it was made in or the other.
class TestRoundTrip : public QObject {
  Q_OBJECT

 private slots:
  void roundTrip_data() {
    QTest::addColumn<QChar>("recorded");  // the decimal separator where the record is made
    QTest::addColumn<QChar>("opened");    // and where its file is opened
    QTest::addColumn<bool>("clearMidway");
    QTest::newRow("point") << QChar(u'.') << QChar(u'.') << false;
    QTest::newRow("comma") << QChar(u',') << QChar(u',') << false;
    QTest::newRow("comma file, point locale") << QChar(u',') << QChar(u'.') << false;
    QTest::newRow("point file, comma locale") << QChar(u'.') << QChar(u',') << false;
    // The clear writes a fresh start line, so the text stays in the current format.
    QTest::newRow("cleared during the recording") << QChar(u',') << QChar(u',') << true;
  }
  void roundTrip() {
    QFETCH(QChar, recorded);
    QFETCH(QChar, opened);
    QFETCH(bool, clearMidway);

    // Two stretches of recording with a pause between them.
    AppFixture a;
    SimHidDevice* dev = a.PlugThermostat(30.0);
    dev->Thermostat().SetNoise(0.3);
    const FormatSettings recordRegion = Region(recorded);
    TMainFrm& rec = a.Create(&recordRegion);
    a.controller.Start();
    a.time.Advance(500);
    rec.GraphPage->RecordBtnClick();
    a.time.Advance(40 * 2000);
    if (clearMidway) {
      a.dialogs.ExpectWarning(Dialogs::Answer::Yes);
      rec.GraphPage->ClearBtnClick();
      a.time.Advance(10 * 2000);
    }
    rec.GraphPage->RecordBtnClick();
    a.time.Advance(30 * 1000);
    rec.GraphPage->RecordBtnClick();
    a.time.Advance(40 * 2000 + 300);
    rec.GraphPage->RecordBtnClick();
    const QStringList text = ValuesText(rec);
    QCOMPARE(text.filter(QRegularExpression(QStringLiteral("^>"))).size(), 2);

    const QString path = a.dir.filePath(QStringLiteral("record.csv"));
    a.dialogs.ExpectSaveFile(path);
    rec.SaveAction->trigger();
    QVERIFY(!rec.Record().Modified());
    const QByteArray bytes = ReadFile(path);
    QCOMPARE(bytes, text.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(bytes.contains(','), recorded == u',');

    AppFixture b;
    const FormatSettings openRegion = Region(opened);
    TMainFrm& open = b.Create(&openRegion);
    b.dialogs.ExpectOpenFile(path);
    open.OpenAction->trigger();
    QCOMPARE(b.dialogs.Pending(), 0);
    QVERIFY(!open.Record().Modified());
    QStringList expected = text;
    expected.replaceInStrings(QString(recorded), QString(opened));
    QCOMPARE(ValuesText(open), expected);

    // Every value comes back at the X of its line's inner temperature, to the whole second.
    const double origin = rec.Record().RecordOrigin();
    QCOMPARE(open.Record().RecordOrigin(), origin);
    const ChartSeries* inner = rec.GraphPage->Series(1);
    for (int n = 1; n <= 3; ++n) {
      const ChartSeries* made = rec.GraphPage->Series(n);
      const ChartSeries* read = open.GraphPage->Series(n);
      QCOMPARE(read->Count(), inner->Count());
      for (int i = 0; i < read->Count(); ++i) {
        const std::int64_t ms = MsFrom(origin, inner->XValue(i));
        QCOMPARE(MsFrom(origin, read->XValue(i)), ms - ms % 1000);
        QVERIFY(std::fabs(read->YValue(i) - std::round(made->YValue(i) * 100) / 100) < 1e-9);
      }
    }

    // Saved again, the file keeps its lines, in the separator of the locale that saved it.
    const QString again = b.dir.filePath(QStringLiteral("again.csv"));
    b.dialogs.ExpectSaveFile(again);
    open.SaveAction->trigger();
    QCOMPARE(ReadFile(again), QByteArray(bytes).replace(recorded.toLatin1(), opened.toLatin1()));
  }
};

QTEST_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
