/*
 * Takes the main window from creation to close and compares its state, or the bytes of the
 * settings file it leaves, with what the test put in. A test first writes the settings file, if it
 * needs one, because the window reads it while being created. Dialog answers are queued before the
 * call that asks for them; History() and Pending() then tell what was shown and what was left
 * unused. The file holds outer sizes, frame included, while size() gives the client area, so the
 * geometry tests measure the difference after show() and allow for it.
 */
#include <sys/stat.h>

#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QtTest>

#include "AppFixture.h"
#include "app/ThermostatPanel.h"
#include "core/Strings.h"
#include "core/Timer.h"
#include "link/Discovery.h"

namespace {
// What becomes of the save that follows a Yes to the close question. It travels through the data
// table as an int, hence the casts in closeQuestion.
enum class Save { NotAsked, Done, Cancelled, Failed };
}  // namespace

// The main window's life: first start, the settings it reads, what it writes at close and the
// question about unsaved data.
class TestMainFrm : public QObject {
  Q_OBJECT

 private slots:
  void namedControlsExist() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    // The search is by object name and goes down through all children, so moving a control to
    // another parent passes but renaming it fails. The name is also the failure message.
    for (const char* name :
         {"OpenAction", "SaveAction", "PrintAction",  "CopyAction",  "OpenGraphBtn", "SaveGraphBtn",
          "PrintBtn",   "CopyBtn",    "SettingsBtn",  "AdaptersBtn", "DevPopup",     "ProgressBar",
          "stTemp",     "edSet",      "ChangeSetBtn", "ReadSetBtn",  "StaticText1",  "stAlarm",
          "Tabs",       "GraphTab",   "ValTab",       "ConsoleTab",  "Chart",        "stYScale",
          "cbYAuto",    "TrackBar",   "RecordBtn",    "ClearBtn",    "FrameBtn",     "CatchBtn",
          "CatchPnl",   "cbXAuto",    "ScrollBar",    "FramePopup",  "CatchPopup",   "Memo",
          "edConsole"})
      QVERIFY2(frm.findChild<QObject*>(QString::fromLatin1(name)), name);
    QCOMPARE(frm.objectName(), QString("MainFrm"));
    QCOMPARE(frm.windowTitle(), QString("Vestaplot v6.2 - Kalvor"));
    QCOMPARE(frm.OpenAction->shortcut(), QKeySequence("Ctrl+O"));
    QCOMPARE(frm.SaveAction->shortcut(), QKeySequence("Ctrl+S"));
    QCOMPARE(frm.PrintAction->shortcut(), QKeySequence("Ctrl+P"));
    QCOMPARE(frm.CopyAction->shortcut(), QKeySequence("Ctrl+C"));
    QVERIFY(frm.ProgressBar->isHidden());
    QCOMPARE(frm.Tabs->count(), 3);
    QCOMPARE(frm.Tabs->tabText(2), QString::fromUtf8(Strings::kConsoleTab));
    QCOMPARE(frm.StatusPanels.size(), std::size_t(3));
    QCOMPARE(frm.StatusPanels[0]->width(), 200);
    QCOMPARE(frm.StatusPanels[1]->width(), 350);
    QCOMPARE(frm.Link().StatusTexts().size(), 7);
    QCOMPARE(frm.LeftPanel->AlarmTexts.size(), 6);
    QCOMPARE(frm.Record().TimeBase(), EncodeDateTime(2026, 12, 1));
    // Holds only if the record takes its start from the fixture's clock and not from the system's.
    QCOMPARE(frm.Record().StartTime(), f.time.Now());
    QVERIFY(frm.SettingsFrm());
  }

  void firstStartAndTheFileWrittenAtClose() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.show();
    // Without a file the design size applies to the client area, whereas the position is that of
    // the frame's corner.
    QCOMPARE(frm.size(), QSize(970, 629));
    QCOMPARE(frm.frameGeometry().topLeft(), QPoint(240, 328));
    QVERIFY(!frm.isMaximized());
    QCOMPARE(frm.PollTime, 2000);
    QCOMPARE(frm.DataTimer().Interval(), 2000);
    QCOMPARE(frm.DeviceSelection().DevicePattern().Pattern(),
             QString("velquin|thermostat|(usb.{0,}adapter)"));
    QCOMPARE(frm.DeviceSelection().AdapterPattern().Pattern(), QString("adapter"));
    QCOMPARE(frm.GraphPage->FrameIndex(), 1);
    QCOMPARE(frm.GraphPage->MaxY(), 2000.0);
    QCOMPARE(frm.TrackBar->value(), 0);
    // Nothing runs before a device is selected.
    QVERIFY(!frm.DataTimer().Enabled());
    QVERIFY(!frm.Timeout().Enabled());
    QVERIFY(!frm.PromptTimer().Enabled());
    QCOMPARE(frm.StatusPanelText(StatusPanel::Device), QString::fromUtf8(Strings::kNoThermostat));
    QVERIFY(!frm.RecordBtn->isEnabled());
    QVERIFY(frm.LeftPanel->stAlarm->text().isEmpty());
    // Creating and showing the window writes nothing; the file first appears at close.
    QVERIFY(!QFile::exists(f.IniPath()));

    QVERIFY(frm.close());
    // The expected width and height are the design size plus the frame: a frame adding 4 by 30
    // pixels gives width=974 and height=659.
    const QSize extra = frm.frameGeometry().size() - frm.size();
    QCOMPARE(f.ReadIni(), QStringLiteral("[MainFrm]\nmaximized=0\nwidth=%1\nheight=%2\nleft=240\n"
                                         "top=328\n[Chart]\nRAxis=0\nFrame=1\nMaxY=2000\n"
                                         "PollTime=2000\n")
                              .arg(970 + extra.width())
                              .arg(629 + extra.height())
                              .toUtf8());
    QVERIFY(f.dialogs.History().empty());
  }

  void pollTimeFromTheFile_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("interval");
    // 2000 is the lower limit. The value is parsed first and raised afterwards, so "abc" becomes
    // the default and then 2000, and -5000 becomes 2000 rather than 5000.
    QTest::newRow("500 raised") << QByteArray("500") << 2000;
    QTest::newRow("100000 kept") << QByteArray("100000") << 100000;
    QTest::newRow("abc: default raised") << QByteArray("abc") << 2000;
    QTest::newRow("0x1388") << QByteArray("0x1388") << 5000;
    QTest::newRow("negative") << QByteArray("-5000") << 2000;
  }
  void pollTimeFromTheFile() {
    QFETCH(QByteArray, value);
    QFETCH(int, interval);
    AppFixture f;
    f.WriteIni("[Chart]\nPollTime=" + value + "\n");
    TMainFrm& frm = f.Create();
    QCOMPARE(frm.PollTime, interval);
    QCOMPARE(frm.DataTimer().Interval(), interval);
    QVERIFY(!frm.DataTimer().Enabled());
  }

  void maximizedKeepsTheNormalPlacement() {
    AppFixture f;
    f.WriteIni("[MainFrm]\nmaximized=1\nwidth=700\nheight=500\nleft=10\ntop=20\n");
    TMainFrm& frm = f.Create();
    // The maximized state is already set by Create(), before the window is shown.
    QVERIFY(frm.isMaximized());
    frm.show();
    QVERIFY(frm.close());
    const QByteArray ini = f.ReadIni();
    // The size written is the one to restore to, not the one filling the screen; otherwise the
    // stored 700 by 500 would be lost at the first maximized close.
    QVERIFY2(ini.startsWith("[MainFrm]\nmaximized=1\nwidth=700\nheight=500\nleft=10\ntop=20\n"),
             ini.constData());
  }

  void storedPlacementIsApplied() {
    AppFixture f;
    // The section and one key are spelled in another case than the program writes them, and must
    // still be found.
    f.WriteIni("[MAINFRM]\nWidth=640\nheight=480\nleft=30\ntop=40\nmaximized=0\n");
    TMainFrm& frm = f.Create();
    frm.show();
    const QSize extra = frm.frameGeometry().size() - frm.size();
    QCOMPARE(frm.frameGeometry(), QRect(30, 40, 640, 480));
    // The stored size includes the frame: with a frame of 4 by 30 pixels, 640 by 480 leaves a
    // client area of 636 by 450.
    QCOMPARE(frm.size(), QSize(640, 480) - extra);
  }

  // A placement that lies off every screen, or that no screen could hold, is brought onto the
  // primary screen.
  void placementOffEveryScreen_data() {
    QTest::addColumn<QByteArray>("placement");
    QTest::addColumn<QSize>("size");  // outer size afterwards, when the file's is usable
    QTest::newRow("far left and up")
        << QByteArray("width=700\nheight=500\nleft=-30000\ntop=-30000") << QSize(700, 500);
    QTest::newRow("far right") << QByteArray("width=700\nheight=500\nleft=90000\ntop=10")
                               << QSize(700, 500);
    // Left plus width is 4294967294 here, beyond a 32-bit int, so edges computed in plain int
    // would overflow.
    QTest::newRow("integer limits")
        << QByteArray("width=2147483647\nheight=2147483647\nleft=2147483647\ntop=-2147483648")
        << QSize();
    QTest::newRow("negative size")
        << QByteArray("width=-5\nheight=-7\nleft=-9999999\ntop=0") << QSize();
  }
  void placementOffEveryScreen() {
    QFETCH(QByteArray, placement);
    QFETCH(QSize, size);
    AppFixture f;
    f.WriteIni("[MainFrm]\n" + placement + "\n");
    TMainFrm& frm = f.Create();
    frm.show();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Some part of the frame must lie on the primary screen; the exact position is left open.
    QVERIFY(screen.intersects(frm.frameGeometry()));
    // A default QSize is -1 by -1 and therefore invalid, so the rows without a usable size skip
    // this check and rely on the upper limits below.
    if (size.isValid()) QCOMPARE(frm.frameGeometry().size(), size);
    // No larger than the design size or the desktop, whichever is larger.
    const QSize all = QGuiApplication::primaryScreen()->virtualGeometry().size();
    // On a desktop 800 pixels wide the limit is 970, on one 1920 wide it is 1920.
    QVERIFY(frm.width() <= std::max(all.width(), 970));
    QVERIFY(frm.height() <= std::max(all.height(), 629));
  }

  void patternLowerCasedLikeProductNames() {
    AppFixture f;
    f.WriteIni("[usb]\npname=ТЕРМОСТАТ|LAB\n");
    TMainFrm& frm = f.Create();
    // Only the Latin letters change: LAB becomes lab, while the Cyrillic word keeps its capitals.
    QCOMPARE(frm.DeviceSelection().DevicePattern().Pattern(), QStringLiteral("ТЕРМОСТАТ|lab"));
  }

  void handWrittenPatternSurvivesClose() {
    AppFixture f;
    f.WriteIni("[usb]\npname=THERMOSTAT\n");
    TMainFrm& frm = f.Create();
    QCOMPARE(frm.DeviceSelection().DevicePattern().Pattern(), QString("thermostat"));
    QVERIFY(frm.close());
    // Lower-casing affects the pattern in memory only. The file keeps the line as typed, and the
    // program's own sections are added after it.
    QVERIFY(f.ReadIni().startsWith("[usb]\npname=THERMOSTAT\n[MainFrm]\n"));
  }

  void chartSettingsRoundTrip() {
    AppFixture f;
    f.WriteIni("[Chart]\nRAxis=5\nFrame=3\nMaxY=500\nPollTime=7000\n");
    TMainFrm& frm = f.Create();
    QCOMPARE(frm.TrackBar->value(), 5);
    QCOMPARE(frm.GraphPage->FrameIndex(), 3);
    QCOMPARE(frm.GraphPage->MaxY(), 500.0);
    QVERIFY(frm.close());
    // The values come back from the controls, so this also checks that MaxY, a double in the
    // window, is written as 500 without decimals.
    QVERIFY(f.ReadIni().contains("[Chart]\nRAxis=5\nFrame=3\nMaxY=500\nPollTime=7000\n"));
  }

  void failedWriteAtCloseIsReportedAndTheWindowCloses() {
    AppFixture f;
    // WriteIni puts a regular file where the settings path needs a folder, so both reading and
    // writing below it must fail.
    f.WriteIni("a file where the settings folder should be");
    const QString path = f.IniPath() + "/Vestaplot.ini";
    TMainFrm& frm = f.Create(nullptr, path);
    frm.show();
    f.dialogs.ExpectError();
    // A failed settings write does not keep the window open, unlike a failed data save in
    // closeQuestion.
    QVERIFY(frm.close());
    QVERIFY(!frm.isVisible());
    QCOMPARE(f.dialogs.History().size(), std::size_t(1));
    const QString text = f.dialogs.History()[0].text;
    QVERIFY(text.contains(path));
    // Russian in full: the reason is the system's in Russian, its own text only in brackets.
    QVERIFY2(text.contains(QString::fromUtf8(Strings::kErrNotFolder)), qPrintable(text));
    QVERIFY2(!text.contains("writable") && !text.contains("Existing file"), qPrintable(text));
  }

  // A file brought over from a Windows system: its 8-bit lines keep their bytes through a close,
  // and its pattern is read as Windows-1251.
  void eightBitLinesSurviveTheClose() {
    AppFixture f;
    // These bytes are not valid UTF-8, so decoding the file as UTF-8 and encoding it again would
    // damage them. Escapes keep them independent of this source's own encoding.
    const QByteArray usb(
        "; \xEB\xE0\xE1\xEE\xF0\xE0\xF2\xEE\xF0\xE8\xFF\r\n[usb]\r\n"
        "pname=\xD2\xC5\xD0\xCC\xCE\xD1\xD2\xC0\xD2|lab\r\n");
    f.WriteIni(usb);
    TMainFrm& frm = f.Create();
    QCOMPARE(frm.DeviceSelection().DevicePattern().Pattern(), QString::fromUtf8("ТЕРМОСТАТ|lab"));
    QVERIFY(frm.close());
    const QByteArray ini = f.ReadIni();
    // The lines added at close take the CRLF endings the file already uses.
    QVERIFY2(ini.startsWith(usb + "[MainFrm]\r\nmaximized=0\r\n"), ini.constData());
    QVERIFY(!ini.contains("\xEF\xBF\xBD"));  // no replacement character
  }

  // Only a regular file is read: a named pipe at the settings path used to hold the start for
  // ever. It reads as no file, and the close leaves it a pipe.
  void namedPipeForASettingsFile() {
    AppFixture f;
    // Opening a pipe for reading blocks until something opens it for writing, and nothing does
    // here, so an ordinary open inside Create() would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(f.IniPath()).constData(), 0600), 0);
    TMainFrm& frm = f.Create();
    QCOMPARE(frm.PollTime, 2000);
    frm.show();
    f.dialogs.ExpectError();
    QVERIFY(frm.close());
    QVERIFY(f.dialogs.History()[0].text.contains(QString::fromUtf8(Strings::kNotARegularFile)));
    // Replacing the pipe with a newly written regular file would make isFile() true.
    QVERIFY(QFileInfo(f.IniPath()).isFile() == false);
  }

  // Restoring a window that was shown maximized gives the stored outer size, not that size
  // grown by the frame, and the next close writes it back unchanged.
  void unmaximizeRestoresTheStoredOuterSize() {
    AppFixture f;
    f.WriteIni("[MainFrm]\nmaximized=1\nwidth=700\nheight=500\nleft=10\ntop=20\n");
    TMainFrm& frm = f.Create();
    frm.show();
    QVERIFY(frm.isMaximized());
    frm.showNormal();
    // The window system may apply the change later, so the comparison is retried while events are
    // processed.
    QTRY_COMPARE(frm.frameGeometry(), QRect(10, 20, 700, 500));
    // A second round shows growth that adds up: with a frame 4 pixels wide, 700 would become 704
    // and then 708.
    frm.showMaximized();
    frm.showNormal();
    QTRY_COMPARE(frm.frameGeometry(), QRect(10, 20, 700, 500));
    QVERIFY(frm.close());
    QVERIFY(f.ReadIni().startsWith("[MainFrm]\nmaximized=0\nwidth=700\nheight=500\n"));
  }

  // A dimension the file does not give keeps the design-time outer size.
  void partialPlacementKeepsTheDesignSize_data() {
    QTest::addColumn<QByteArray>("placement");
    // -1 marks a dimension the file leaves out.
    QTest::addColumn<QSize>("client");  // with the frame's size added, the outer size
    QTest::newRow("width only") << QByteArray("width=800") << QSize(800, -1);
    QTest::newRow("height only") << QByteArray("height=500") << QSize(-1, 500);
    QTest::newRow("position only") << QByteArray("left=30\ntop=40") << QSize(-1, -1);
  }
  void partialPlacementKeepsTheDesignSize() {
    QFETCH(QByteArray, placement);
    QFETCH(QSize, client);
    AppFixture f;
    f.WriteIni("[MainFrm]\n" + placement + "\n");
    TMainFrm& frm = f.Create();
    frm.show();
    const QSize extra = frm.frameGeometry().size() - frm.size();
    // Without a frame the outer and client sizes would be equal, and the test could not tell which
    // of them was kept.
    QVERIFY(!extra.isNull());
    // A stored dimension is already an outer one and is used as it is; a missing one is the design
    // size plus the frame. With a frame 30 pixels high, "width only" expects 800 by 659.
    const QSize outer(client.width() < 0 ? 970 + extra.width() : client.width(),
                      client.height() < 0 ? 629 + extra.height() : client.height());
    QCOMPARE(frm.frameGeometry().size(), outer);
  }

  // Modified data at close: No closes without saving; Yes saves; Yes with a cancelled or failed
  // save keeps the window open so the data are not lost.
  void closeQuestion_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("save");
    QTest::addColumn<bool>("closes");
    QTest::newRow("No") << false << int(Save::NotAsked) << true;
    QTest::newRow("Yes, saved") << true << int(Save::Done) << true;
    QTest::newRow("Yes, save cancelled") << true << int(Save::Cancelled) << false;
    QTest::newRow("Yes, save failed") << true << int(Save::Failed) << false;
  }
  void closeQuestion() {
    QFETCH(bool, yes);
    QFETCH(int, save);
    QFETCH(bool, closes);
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.show();
    frm.Record().SetModified(true);
    const QString dataPath = f.dir.filePath("record.csv");
    // Dialogs are queued in the order they appear: the question, then the file dialog, then the
    // error box of a failed save.
    f.dialogs.ExpectConfirmation(yes ? Dialogs::Answer::Yes : Dialogs::Answer::No);
    if (save == int(Save::Done)) f.dialogs.ExpectSaveFile(dataPath);
    if (save == int(Save::Cancelled)) f.dialogs.ExpectSaveFile(std::nullopt);
    // The target folder does not exist, so the file cannot be created and the save fails after a
    // path was chosen.
    if (save == int(Save::Failed))
      f.dialogs.ExpectSaveFile(f.dir.filePath("no such folder/record.csv")).ExpectError();
    QCOMPARE(frm.close(), closes);
    QCOMPARE(f.dialogs.Pending(), 0);
    QCOMPARE(f.dialogs.History()[0].text, QString::fromUtf8(Strings::kSaveChanges));
    QCOMPARE(f.dialogs.History()[0].defaultButton, Dialogs::Answer::Yes);
    QCOMPARE(frm.isVisible(), !closes);
    // Only a completed save clears the flag. After No the window closes with the record still
    // marked as modified.
    QCOMPARE(frm.Record().Modified(), save != int(Save::Done));
    QCOMPARE(QFile::exists(dataPath), save == int(Save::Done));
    // The settings are written only when the window really closes.
    QCOMPARE(QFile::exists(f.IniPath()), closes);
  }

  void unmodifiedClosesWithoutAQuestion() {
    AppFixture f;
    TMainFrm& frm = f.Create();
    frm.show();
    QVERIFY(frm.close());
    QVERIFY(f.dialogs.History().empty());
  }
};

QTEST_MAIN(TestMainFrm)
#include "tst_mainfrm.moc"
