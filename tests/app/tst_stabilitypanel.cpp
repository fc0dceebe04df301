#include <QMenu>
#include <QRegularExpression>
#include <QtTest>

#include "AppFixture.h"
#include "app/ThermostatPanel.h"
#include "core/Strings.h"
#include "record/StabilityMeter.h"

// The stability and settling lines of the thermostat panel, fed by a recording of a virtual
// thermostat: what they say, and that the panel's own controls keep their place for them.
class TestStabilityPanel : public QObject {
  Q_OBJECT

  static QString Tr(const char* text) { return QString::fromUtf8(text); }

  // Polls for `minutes` of manual time.
  static void Run(AppFixture& f, int minutes) {
    for (int i = 0; i < minutes * 30; ++i) f.time.Advance(2000);
  }

 private slots:
  void stabilityAndSettling() {
    AppFixture f;
    SimHidDevice* dev = f.PlugThermostat(25.0);
    const FormatSettings comma = CommaRegion();
    TMainFrm& frm = f.Create(&comma);
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    ThermostatPanel* panel = frm.LeftPanel;
    const QList<QWidget*> parts = {panel->stTemp,     panel->edSet,       panel->ChangeSetBtn,
                                   panel->ReadSetBtn, panel->StaticText1, panel->stAlarm};
    QList<QRect> places;
    for (QWidget* w : parts) places << w->geometry();
    QCOMPARE(panel->stStability->text(), Tr(Strings::kStabilityFilling).arg(30));
    QVERIFY(panel->stSettling->isHidden());

    f.controller.Start();
    frm.GraphPage->RecordBtnClick();
    Run(f, 20);
    QCOMPARE(panel->stStability->text(), Tr(Strings::kStabilityFilling).arg(30));
    QVERIFY2(panel->stStability->toolTip().contains(QStringLiteral("заполнено на 19 мин")),
             qPrintable(panel->stStability->toolTip()));
    Run(f, 15);
    // The bath has been at 25 °C for a while: ± half the last 30 minutes' range, with the
    // user's decimal comma; the details in the tooltip.
    const StabilityWindow& w = frm.Stability().Window();
    QVERIFY(w.Full());
    const QString stability = FloatToStrF(w.Stability(), FloatFormat::Fixed, 8, 3, comma);
    QCOMPARE(panel->stStability->text(), Tr(Strings::kStability).arg(stability).arg(30));
    QVERIFY(stability.contains(u','));
    QVERIFY2(panel->stStability->toolTip().contains(QStringLiteral("Точек: %1").arg(w.Count())),
             qPrintable(panel->stStability->toolTip()));
    QVERIFY(panel->stSettling->isHidden());

    // A new setpoint from the panel: its read-back is the change.
    panel->edSet->setText(QStringLiteral("30"));
    panel->ChangeSetBtnClick();
    f.time.Advance(2000);
    QVERIFY(frm.Stability().Settling().Active());
    QVERIFY(!panel->stSettling->isHidden());
    QCOMPARE(panel->stSettling->text(), Tr(Strings::kNotSettled));
    Run(f, 40);
    const SettlingTracker& s = frm.Stability().Settling();
    QVERIFY(s.Settled());
    QVERIFY(QRegularExpression(QStringLiteral("^Установление: \\d+:\\d\\d, "
                                              "перерегулирование \\d+,\\d\\d K$"))
                .match(panel->stSettling->text())
                .hasMatch());
    QVERIFY(panel->stSettling->text().contains(
        FloatToStrF(s.Overshoot(), FloatFormat::Fixed, 8, 2, comma) + QStringLiteral(" K")));
    QVERIFY(panel->stSettling->toolTip().contains(QStringLiteral("25,00")));

    // The panel's own controls have not moved, and the new lines are whole inside the panel.
    QCoreApplication::processEvents();
    for (int i = 0; i < parts.size(); ++i) QCOMPARE(parts[i]->geometry(), places[i]);
    for (QLabel* l : {panel->stStability, panel->stSettling}) {
      QVERIFY(l->geometry().top() > panel->stAlarm->geometry().bottom());
      QVERIFY(l->height() >= l->heightForWidth(l->width()));
      QVERIFY(panel->rect().contains(l->geometry()));
    }
    // A temperature program's ramp has no settling; its end is the change settling counts from.
    frm.Stability().SetPointChanged(31, true);
    QCOMPARE(panel->stSettling->text(), Tr(Strings::kSettlingRamp));
    frm.Stability().SetPointChanged(32, false);
    QCOMPARE(panel->stSettling->text(), Tr(Strings::kNotSettled));
    QVERIFY(panel->stSettling->toolTip().contains(QStringLiteral("с 30,00 на 32,00")));
    // Another thermostat, or none: its first setpoint is no change.
    f.controller.Unplug(dev);
    QVERIFY(panel->stSettling->isHidden());
  }

  void windowPickedFromTheMenu() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    ThermostatPanel* panel = frm.LeftPanel;
    for (const int minutes : {5, 60, 30}) {
      emit panel->stStability->customContextMenuRequested(QPoint(2, 2));
      QMenu* menu = panel->findChild<QMenu*>(QStringLiteral("StabilityPopup"));
      QVERIFY(menu);
      QCOMPARE(menu->actions().size(), qsizetype(StabilityMeter::kWindowMinutes.size()));
      for (QAction* a : menu->actions())
        if (a->text() == Tr(Strings::kStabilityWindowItem).arg(minutes)) a->trigger();
      delete menu;
      QCOMPARE(frm.Stability().WindowMinutes(), minutes);
      QCOMPARE(panel->stStability->text(), Tr(Strings::kStabilityFilling).arg(minutes));
    }
  }
};

QTEST_MAIN(TestStabilityPanel)
#include "tst_stabilitypanel.moc"
