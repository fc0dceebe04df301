#include <QtTest>

#include "AppFixture.h"
#include "app/Strings.h"

// The thermostat menu and the status bar's device panel, driven through the window.
class TestDeviceMenu : public QObject {
  Q_OBJECT

 private slots:
  // Serial numbers are the device's own text: markup in one is shown, not rendered.
  void statusBarShowsTheSerialAsItIs_data() {
    QTest::addColumn<QString>("serial");
    QTest::newRow("tags") << QStringLiteral("<b>KV</b>-1");
    QTest::newRow("entity") << QStringLiteral("KV&lt;1");
  }
  void statusBarShowsTheSerialAsItIs() {
    QFETCH(QString, serial);
    AppFixture f;
    f.PlugThermostat(25.0, serial);
    TMainFrm& frm = f.Create();
    f.controller.Start();
    QCOMPARE(frm.StatusPanelText(0), QString::fromUtf8(Strings::kThermostatCaption) + serial);
    for (const QLabel* panel : frm.StatusPanels) QCOMPARE(panel->textFormat(), Qt::PlainText);
    QCOMPARE(frm.stAlarm->textFormat(), Qt::PlainText);
  }
};

QTEST_MAIN(TestDeviceMenu)
#include "tst_devicemenu.moc"
