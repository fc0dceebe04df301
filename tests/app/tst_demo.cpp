/*
 * Drives the main window on manual time with virtual thermostats and scripted dialogs, through
 * polling, switching, recording, unplugging, saving and reopening. Each test builds its own
 * fixture, plugs in the devices it needs before starting the controller, and advances the clock
 * far enough for poll ticks to pass. Expected dialogs are queued before the action that opens
 * them.
 */
#include <QMenu>
#include <QtTest>

#include "AppFixture.h"
#include "app/ThermostatPanel.h"
#include "chart/ChartSeries.h"
#include "core/Strings.h"
#include "sim/SimDemo.h"

// The demo program's set-up: the window polls the two virtual thermostats and switches between
// them from the thermostat menu.
class TestDemo : public QObject {
  Q_OBJECT

 private slots:
  void pollsBothDemoThermostats() {
    AppFixture f;
    PlugDemoThermostats(f.controller, f.time, f.time);
    TMainFrm& frm = f.Create();
    frm.show();
    f.controller.Start();
    // Long enough to take in the poll tick at 2000 ms and the replies to it.
    f.time.Advance(2500);

    const QString prefix = QString::fromUtf8(Strings::kThermostatCaption);
    QCOMPARE(frm.StatusPanelText(StatusPanel::Device), prefix + "KV-104517");
    QVERIFY(frm.RecordBtn->isEnabled());
    QVERIFY(!frm.LeftPanel->stTemp->text().isEmpty());
    QCOMPARE(frm.LeftPanel->edSet->text(), QString("37.00"));
    QCOMPARE(frm.LeftPanel->stAlarm->text(), QString::fromUtf8(Strings::kAlarmNone));
    QVERIFY(frm.DataTimer().Enabled());

    const QList<QAction*> items = frm.DevPopup->actions();
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0]->isChecked());
    QCOMPARE(items[1]->text(), "KV-A20931" + QString::fromUtf8(Strings::kAdapterSuffix));
    items[1]->trigger();
    f.time.Advance(2500);
    QCOMPARE(frm.StatusPanelText(StatusPanel::Device),
             prefix + "KV-A20931" + QString::fromUtf8(Strings::kAdapterSuffix));
    // The menu is asked for its actions again, so the check holds even if switching rebuilt the
    // entries.
    QVERIFY(frm.DevPopup->actions()[1]->isChecked());
    QCOMPARE(frm.LeftPanel->edSet->text(), QString("60.00"));
    QCOMPARE(frm.LeftPanel->stAlarm->text(), QString::fromUtf8(Strings::kAlarmNone));
    QVERIFY(f.dialogs.History().empty());
  }

  void recordingAndUnplugging() {
    AppFixture f;
    SimHidDevice* dev = f.PlugThermostat();
    TMainFrm& frm = f.Create();
    f.controller.Start();
    f.time.Advance(500);
    QTest::mouseClick(frm.RecordBtn, Qt::LeftButton);
    QVERIFY(frm.Record().Recording());
    QVERIFY(!frm.OpenGraphBtn->isEnabled());
    // Runs from 500 to 4600 ms, so the ticks at 2000 and 4000 ms fall within the recording.
    f.time.Advance(4100);
    QVERIFY(frm.Record().Modified());
    QVERIFY(frm.Values().Count() >= 3);  // start line and two poll cycles
    f.controller.Unplug(dev);
    QVERIFY(!frm.Record().Recording());
    QVERIFY(frm.OpenGraphBtn->isEnabled());
    QVERIFY(!frm.RecordBtn->isEnabled());
    QCOMPARE(frm.StatusPanelText(StatusPanel::Device), QString::fromUtf8(Strings::kNoThermostat));
    QVERIFY(frm.LeftPanel->stTemp->text().isEmpty());
    QVERIFY(!frm.DataTimer().Enabled());
  }

  // The tool bar's save and open go through the data file writer and reader.
  void savedRecordOpensAgain() {
    AppFixture f;
    f.PlugThermostat();
    TMainFrm& frm = f.Create();
    f.controller.Start();
    f.time.Advance(500);
    frm.GraphPage->RecordBtnClick();
    // Runs from 500 to 6600 ms: the ticks at 2000, 4000 and 6000 ms give three points, and with
    // the start line four lines.
    f.time.Advance(6100);
    frm.GraphPage->RecordBtnClick();
    const qsizetype lines = frm.Values().Count();
    const int points = frm.GraphPage->Series(1)->Count();
    QVERIFY(lines >= 4);
    QVERIFY(points >= 3);
    const QString path = f.dir.filePath("record.csv");
    f.dialogs.ExpectSaveFile(path);
    frm.SaveAction->trigger();
    QVERIFY(!frm.Record().Modified());

    // An emptied record marked as modified still makes opening ask first; the count staying 0
    // after the answer No shows that nothing was loaded.
    frm.Record().ClearData();
    frm.Record().SetModified(true);
    f.dialogs.ExpectConfirmation(Dialogs::Answer::No);  // keeps the unsaved data
    frm.OpenAction->trigger();
    QCOMPARE(frm.Values().Count(), 0);
    f.dialogs.ExpectConfirmation(Dialogs::Answer::Yes).ExpectOpenFile(path);
    frm.OpenAction->trigger();
    QCOMPARE(f.dialogs.Pending(), 0);
    QCOMPARE(frm.Values().Count(), lines);
    QCOMPARE(frm.GraphPage->Series(1)->Count(), points);
    QVERIFY(!frm.Record().Modified());
    QVERIFY(frm.ProgressBar->isHidden());
    // Entries in order: 0 the save dialog, 1 the question answered No, 2 the one answered Yes, 3
    // the open dialog.
    const auto& shown = f.dialogs.History();
    QCOMPARE(shown[0].fileDialog.defaultExtension, QString("csv"));
    QVERIFY(shown[0].fileDialog.overwritePrompt);
    QCOMPARE(shown[3].kind, ScriptedDialogs::Kind::OpenFile);
    QVERIFY(!shown[3].fileDialog.overwritePrompt);
  }

  // The action gives up its key on tabs 1 and 2, leaving Ctrl+C to the page's own widgets, such as
  // the console's text, and takes it back on tab 0.
  void copyShortcutOnlyOnTheChartPage() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    QCOMPARE(frm.CopyAction->shortcut(), QKeySequence("Ctrl+C"));
    frm.Tabs->setCurrentIndex(1);
    QVERIFY(frm.CopyAction->shortcut().isEmpty());
    frm.Tabs->setCurrentIndex(2);
    QVERIFY(frm.CopyAction->shortcut().isEmpty());
    frm.Tabs->setCurrentIndex(0);
    QCOMPARE(frm.CopyAction->shortcut(), QKeySequence("Ctrl+C"));
  }
};

QTEST_MAIN(TestDemo)
#include "tst_demo.moc"
