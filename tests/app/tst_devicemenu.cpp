#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPointer>
#include <QtTest>

#include "AppFixture.h"
#include "app/ThermostatPanel.h"
#include "core/Strings.h"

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
    QCOMPARE(frm.StatusPanelText(StatusPanel::Device),
             QString::fromUtf8(Strings::kThermostatCaption) + serial);
    for (const QLabel* panel : frm.StatusPanels) QCOMPARE(panel->textFormat(), Qt::PlainText);
    QCOMPARE(frm.LeftPanel->stAlarm->textFormat(), Qt::PlainText);
  }

  // A choice in the menu: the menu is rebuilt once the click has returned, so the clicked item
  // and its group outlive their own signal.
  void menuRebuiltAfterTheClick() {
    AppFixture f;
    f.PlugThermostat(25.0, QStringLiteral("KV-1"));
    f.PlugThermostat(25.0, QStringLiteral("KV-2"));
    TMainFrm& frm = f.Create();
    f.controller.Start();
    QCOMPARE(frm.DevPopup->actions().size(), 2);
    QPointer<QAction> clicked = frm.DevPopup->actions().at(1);
    QPointer<QActionGroup> group = clicked->actionGroup();
    QVERIFY(group);
    clicked->trigger();
    QVERIFY(clicked);
    QVERIFY(group);
    QCOMPARE(frm.StatusPanelText(StatusPanel::Device),
             QString::fromUtf8(Strings::kThermostatCaption) + "KV-2");
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QAction*> items = frm.DevPopup->actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->text(), QStringLiteral("KV-1"));
    QCOMPARE(items[1]->text(), QStringLiteral("KV-2"));
    QVERIFY(!items[0]->isChecked());
    QVERIFY(items[1]->isChecked());
    QCOMPARE(frm.DevPopup->findChildren<QActionGroup*>().size(), 1);
    // The new items work like the old ones.
    items[0]->trigger();
    QCOMPARE(frm.StatusPanelText(StatusPanel::Device),
             QString::fromUtf8(Strings::kThermostatCaption) + "KV-1");
  }

  // A thermostat another program holds is shown, greyed, until it arrives free.
  void busyThermostatShownDisabled() {
    AppFixture f;
    SimHidDevice* held = f.PlugThermostat(25.0, QStringLiteral("KV-1"));
    TMainFrm& frm = f.Create();
    emit f.controller.Busy(held);
    QCOMPARE(frm.DevPopup->actions().size(), 1);
    QAction* item = frm.DevPopup->actions().at(0);
    QCOMPARE(item->text(), "KV-1" + QString::fromUtf8(Strings::kDeviceBusySuffix));
    QVERIFY(!item->isEnabled());
    QVERIFY(!item->isChecked());
    f.controller.Start();
    QCOMPARE(frm.DevPopup->actions().size(), 1);
    QCOMPARE(frm.DevPopup->actions().at(0)->text(), QStringLiteral("KV-1"));
    QVERIFY(frm.DevPopup->actions().at(0)->isEnabled());
    QCOMPARE(frm.StatusPanelText(StatusPanel::Device),
             QString::fromUtf8(Strings::kThermostatCaption) + "KV-1");
  }
};

QTEST_MAIN(TestDeviceMenu)
#include "tst_devicemenu.moc"
