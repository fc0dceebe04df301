/*
 * Drives the thermostat panel in two ways: some tests hand values straight to its display methods,
 * others run the whole window against a simulated device and compare the panel's text with the
 * commands the device executed. Simulated time moves only when a test advances it, which lets the
 * polls and replies run without waiting. In the device tests the order matters: plug in, create
 * the window, start the controller, then advance 500 ms so that the setpoint has been read before
 * anything is edited or clicked.
 */
#include <QLineEdit>
#include <QtTest>

#include "AppFixture.h"
#include "app/ThermostatPanel.h"
#include "core/Strings.h"

// The thermostat panel against a virtual thermostat: setpoint, ready colour, protection state.
class TestPanel : public QObject {
  Q_OBJECT

  // The commands the thermostat has executed that contain `part`.
  static QList<QByteArray> CommandsWith(const SimHidDevice& dev, const QByteArray& part) {
    // Matching on a part lets callers leave out the prefix in front of each command; the order of
    // execution is kept.
    QList<QByteArray> found;
    for (const QByteArray& c : dev.Commands())
      if (c.contains(part)) found << c;
    return found;
  }

 private slots:
  void readyColours_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("0 red") << "0" << QColor(255, 0, 0);
    QTest::newRow("1 green") << "1" << QColor(0, 128, 0);
    QTest::newRow("2 black") << "2" << QColor(0, 0, 0);
    QTest::newRow("ABC counts as 0") << "ABC" << QColor(255, 0, 0);
  }
  void readyColours() {
    QFETCH(QString, value);
    QFETCH(QColor, colour);
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.LeftPanel->ShowReady(value);
    QCOMPARE(frm.LeftPanel->stTemp->palette().color(QPalette::Text), colour);
  }

  void alarm_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    // Flags count from the right, and the rightmost one set decides the text. In 010010 the second
    // and fifth are set, so the second wins and gives the level text. In 1000000 only the seventh
    // is set, beyond the six known, so no alarm is shown. A short "1" reads like 000001.
    QTest::newRow("000100") << "000100" << QString::fromUtf8(Strings::kAlarmPump);
    QTest::newRow("100001") << "100001" << QString::fromUtf8(Strings::kAlarmOverheat);
    QTest::newRow("010010 rightmost wins") << "010010" << QString::fromUtf8(Strings::kAlarmLevel);
    QTest::newRow("1000000 beyond six") << "1000000" << QString::fromUtf8(Strings::kAlarmNone);
    QTest::newRow("100000 sensor") << "100000" << QString::fromUtf8(Strings::kAlarmSensor);
    QTest::newRow("000000") << "000000" << QString::fromUtf8(Strings::kAlarmNone);
    QTest::newRow("empty") << "" << QString::fromUtf8(Strings::kAlarmNone);
    QTest::newRow("short 1") << "1" << QString::fromUtf8(Strings::kAlarmOverheat);
  }
  void alarm() {
    QFETCH(QString, value);
    QFETCH(QString, shown);
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.LeftPanel->ShowAlarm(value);
    QCOMPARE(frm.LeftPanel->stAlarm->text(), shown);
  }

  void pollingFillsThePanel() {
    AppFixture f;
    SimHidDevice* dev = f.PlugThermostat(37.0);
    const FormatSettings comma = CommaRegion();
    TMainFrm& frm = f.Create(&comma);
    f.controller.Start();
    f.time.Advance(500);
    QCOMPARE(frm.LeftPanel->edSet->text(), QString("37,00"));
    QCOMPARE(frm.LeftPanel->SetPoint, 37.0);
    QVERIFY(frm.LeftPanel->stTemp->text().contains(u','));
    QCOMPARE(frm.LeftPanel->stTemp->palette().color(QPalette::Text),
             QColor(255, 0, 0));                        // not ready
    QVERIFY(frm.LeftPanel->stAlarm->text().isEmpty());  // the first tick brings the alarm state
    f.time.Advance(2000);
    QCOMPARE(frm.LeftPanel->stAlarm->text(), QString::fromUtf8(Strings::kAlarmNone));
    dev->Thermostat().SetAlarmFlags("000100");
    // One polling interval, enough for the next tick to fetch the new flags.
    f.time.Advance(2000);
    QCOMPARE(frm.LeftPanel->stAlarm->text(), QString::fromUtf8(Strings::kAlarmPump));
    QVERIFY(f.dialogs.History().empty());
  }

  void changeSetPoint_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("sent");  // empty: the entry is refused
    QTest::addColumn<QString>("shownAfter");
    // The comma becomes a dot and the rest goes out as typed, so 025.50 keeps its leading zero.
    // What is shown afterwards is the device's value with two decimals.
    QTest::newRow("25,5 sent as 25.5") << "25,5" << QByteArray("set.val wr 25.5") << "25,50";
    QTest::newRow("-5") << "-5" << QByteArray("set.val wr -5") << "-5,00";
    QTest::newRow("12,345") << "12,345" << QByteArray("set.val wr 12.345") << "12,35";
    QTest::newRow("025.50 as typed") << "025.50" << QByteArray("set.val wr 025.50") << "25,50";
    // A refused entry is replaced by 30,00, the setpoint the device still holds.
    QTest::newRow("1.2.3 refused") << "1.2.3" << QByteArray() << "30,00";
    QTest::newRow("minus alone refused") << "-" << QByteArray() << "30,00";
    QTest::newRow("empty refused") << "" << QByteArray() << "30,00";
  }
  void changeSetPoint() {
    QFETCH(QString, entry);
    QFETCH(QByteArray, sent);
    QFETCH(QString, shownAfter);
    AppFixture f;
    SimHidDevice* dev = f.PlugThermostat(30.0);
    const FormatSettings comma = CommaRegion();
    TMainFrm& frm = f.Create(&comma);
    f.controller.Start();
    f.time.Advance(500);
    // The start has already read the setpoint, so only reads after this point count for the click.
    const qsizetype readsBefore = CommandsWith(*dev, "set.val rd").size();
    frm.LeftPanel->edSet->setText(entry);
    if (sent.isEmpty()) f.dialogs.ExpectError();
    QTest::mouseClick(frm.LeftPanel->ChangeSetBtn, Qt::LeftButton);
    f.time.Advance(500);
    if (sent.isEmpty()) {
      QCOMPARE(f.dialogs.Texts(), QStringList{QString::fromUtf8(Strings::kSetPointNotNumber)});
      QVERIFY(CommandsWith(*dev, "set.val wr").isEmpty());
    } else {
      QVERIFY(f.dialogs.History().empty());
      // Comparing the whole list also proves that the setpoint was written just once.
      QCOMPARE(CommandsWith(*dev, "set.val wr"), QList<QByteArray>{":00000000 " + sent});
    }
    // Both ways the thermostat's own setpoint is read back into the field.
    QCOMPARE(CommandsWith(*dev, "set.val rd").size(), readsBefore + 1);
    QCOMPARE(frm.LeftPanel->edSet->text(), shownAfter);
  }

  void changeWithoutEditingSendsTheShownText() {
    AppFixture f;
    SimHidDevice* dev = f.PlugThermostat(25.5);
    const FormatSettings comma = CommaRegion();
    TMainFrm& frm = f.Create(&comma);
    f.controller.Start();
    f.time.Advance(500);
    QCOMPARE(frm.LeftPanel->edSet->text(), QString("25,50"));
    frm.LeftPanel->ChangeSetBtnClick();
    f.time.Advance(500);
    // The field's text is sent, not the number behind it: 25,50 goes out as 25.50, with both
    // decimals, and not as 25.5.
    QCOMPARE(CommandsWith(*dev, "set.val wr"), QList<QByteArray>{":00000000 set.val wr 25.50"});
  }

  void readSetPointReplacesAnEdit() {
    AppFixture f;
    SimHidDevice* dev = f.PlugThermostat(30.0);
    TMainFrm& frm = f.Create();
    f.controller.Start();
    f.time.Advance(500);
    frm.LeftPanel->edSet->setText("99");
    f.time.Advance(5000);  // polling never touches the field
    QCOMPARE(frm.LeftPanel->edSet->text(), QString("99"));
    // Changed in the device alone, so 42.00 can reach the field only through a fresh read.
    dev->Thermostat().SetSetPoint(42.0);
    QTest::mouseClick(frm.LeftPanel->ReadSetBtn, Qt::LeftButton);
    f.time.Advance(500);
    QCOMPARE(frm.LeftPanel->edSet->text(), QString("42.00"));
  }

  void noDeviceQueuesNothingButStillWarns() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.LeftPanel->edSet->setText("abc");
    f.dialogs.ExpectError();
    // The text is checked even without a device, so "abc" still brings the error box, while the
    // read below brings none.
    frm.LeftPanel->ChangeSetBtnClick();
    frm.LeftPanel->ReadSetBtnClick();
    QVERIFY(frm.Link().Requests().empty());
  }

  void setPointKeyFilter() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.show();
    QLineEdit* e = frm.LeftPanel->edSet;
    QTest::keyClicks(e, "7,5");
    QCOMPARE(e->text(), QString("7,5"));
    // Letters and the space are dropped, and Return adds nothing.
    QTest::keyClicks(e, "a Z");
    QTest::keyClick(e, Qt::Key_Return);
    QCOMPARE(e->text(), QString("7,5"));
    // The filter judges single characters, not the number they form, so "7,5-.9" can be typed.
    // Whether the text is a number is decided when the change button is pressed.
    QTest::keyClicks(e, "-.9");
    QCOMPARE(e->text(), QString("7,5-.9"));
    QTest::keyClick(e, Qt::Key_Backspace);
    QCOMPARE(e->text(), QString("7,5-."));
    // Ctrl+A does not select, so typing goes on at the end.
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    // Had Ctrl+A selected the text, this key would have replaced it and left "1".
    QTest::keyClicks(e, "1");
    QCOMPARE(e->text(), QString("7,5-.1"));
  }
};

QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
