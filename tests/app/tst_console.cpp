#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

#include "AppFixture.h"
#include "app/ThermostatPanel.h"
#include "console/ConsoleEdit.h"
#include "core/Strings.h"

namespace {

// A set-point read under another address than the program's own requests use, answered
// "00000000 0 25.00" by a thermostat at its default setpoint.
const QString kCommand = QStringLiteral(":00000001 set.val rd");
const QString kReply = QStringLiteral("00000000 0 25.00");
// What the thermostat answers to a line it does not take for a request.
const QString kBadRequest = QStringLiteral("00000000 1 0");

// The main window with a virtual thermostat plugged in, driven by key events on its console.
// The thermostat answers 20 ms after each command, and the poll ticks come every 2000 ms from
// the start, each cycle done within 100 ms; the console is used half a second after a tick,
// when the queue is empty, unless a test says otherwise.
struct Console : AppFixture {
  SimHidDevice* dev = nullptr;
  TMainFrm* w = nullptr;
  ConsoleEdit* edit = nullptr;

  explicit Console(bool plugged = true) {
    if (plugged) dev = PlugThermostat();
    w = &Create();
    edit = w->edConsole;
    w->show();
    w->Tabs->setCurrentWidget(w->ConsoleTab);
    controller.Start();
    time.Advance(500);
  }

  QString Text() const { return edit->toPlainText(); }
  void Type(const QString& text) {
    for (const QChar c : text) {
      if (c.unicode() < 128)
        QTest::keyClick(edit, char(c.unicode()));
      else
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(edit, key, mods);
  }
  void Enter(const QString& line) {
    Type(line);
    Key(Qt::Key_Return);
  }
  // The command lines the thermostat was sent from the console: all but the program's own
  // requests.
  QStringList Sent() const {
    QStringList sent;
    for (const QByteArray& c : dev->Commands())
      if (!c.startsWith(":00000000 ")) sent << QString::fromLatin1(c);
    return sent;
  }
};

}  // namespace

class TestConsole : public QObject {
  Q_OBJECT

 private slots:
  // FormCreate left the prompt on the emptied console; selection and removal of the thermostat
  // make it editable and read-only again.
  void consoleFollowsTheThermostat() {
    Console f;
    QCOMPARE(f.Text(), QStringLiteral(">"));
    QCOMPARE(f.edit->palette().color(QPalette::Base), QColor(40, 40, 40));
    QVERIFY(!f.edit->isReadOnly());
    QCOMPARE(f.edit->palette().color(QPalette::Text), QColor(0, 255, 0));
    f.controller.Unplug(f.dev);
    QVERIFY(f.edit->isReadOnly());
    QCOMPARE(f.edit->palette().color(QPalette::Text), QColor(128, 128, 128));
  }

  // Lines entered one after the other, each followed by the prompt timer's 250 ms.
  void sessions_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("replies");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("reply within 250 ms")
        << QStringList{kCommand} << true << ">" + kCommand + "\n" + kReply + "\n>"
        << QStringList{kCommand};
    QTest::newRow("no reply") << QStringList{kCommand} << false << ">" + kCommand + "\n\n>"
                              << QStringList{kCommand};
    QTest::newRow("Enter on the bare prompt") << QStringList{""} << true << ">\n>" << QStringList{};
    QTest::newRow("clr") << QStringList{kCommand, "clr"} << true << "\n>" << QStringList{kCommand};
    QTest::newRow("clr and spaces") << QStringList{"clr   "} << true << "\n>" << QStringList{};
    QTest::newRow("space before clr")
        << QStringList{" clr"} << true << "> clr\n" + kBadRequest + "\n>" << QStringList{" clr"};
    QTest::newRow("CLR") << QStringList{"CLR"} << true << ">CLR\n" + kBadRequest + "\n>"
                         << QStringList{"CLR"};
  }
  void sessions() {
    QFETCH(QStringList, lines);
    QFETCH(bool, replies);
    QFETCH(QString, text);
    QFETCH(QStringList, sent);
    Console f;
    if (!replies) f.dev->SetFault(SimFault::DropReply);
    for (const QString& line : lines) {
      f.Enter(line);
      QVERIFY(f.w->PromptTimer().Enabled());
      f.time.Advance(250);
      QVERIFY(!f.w->PromptTimer().Enabled());
    }
    QCOMPARE(f.Text(), text);
    QCOMPARE(f.Sent(), sent);
    QVERIFY(f.dialogs.History().empty());
  }

  // The command goes out as typed with LF, without address or CR.
  void commandBytes() {
    Console f;
    f.Enter(QStringLiteral("abc д"));
    const QByteArray report = f.w->Link().OutReport();
    QCOMPARE(report.mid(1, 7), QByteArray("abc \xE4\n\0", 7));
  }

  void historyOfElevenCommands() {
    Console f;
    for (int i = 1; i <= 11; ++i) {
      f.Enter(QStringLiteral("c%1").arg(i));
      f.time.Advance(250);
    }
    QCOMPARE(f.edit->History().Entries().size(), 10);
    QStringList shown;
    for (int i = 0; i < 11; ++i) {
      f.Key(Qt::Key_Up);
      shown << f.edit->LastLine();
    }
    QCOMPARE(shown, (QStringList{">c11", ">c10", ">c9", ">c8", ">c7", ">c6", ">c5", ">c4", ">c3",
                                 ">c2", ">c11"}));
    // Down shows the entry at the index first: after Up, Up the third newest.
    f.Key(Qt::Key_Up);
    f.Key(Qt::Key_Down);
    QCOMPARE(f.edit->LastLine(), QStringLiteral(">c9"));
    // A recalled command is entered like a typed one.
    f.Key(Qt::Key_Return);
    f.time.Advance(250);
    QCOMPARE(f.Sent().last(), QStringLiteral("c9"));
  }

  // Enter on the empty reply line while waiting: an empty command; the prompt timer goes on
  // from the first Enter, and the reply lands one line lower.
  void enterWhileWaiting_data() {
    QTest::addColumn<bool>("replies");
    QTest::addColumn<QString>("text");
    QTest::newRow("reply") << true << ">" + kCommand + "\n\n" + kReply + "\n>";
    QTest::newRow("no reply") << false << ">" + kCommand + "\n\n\n>";
  }
  void enterWhileWaiting() {
    QFETCH(bool, replies);
    QFETCH(QString, text);
    Console f;
    f.dev->SetReplyDelayMs(200);
    if (!replies) f.dev->SetFault(SimFault::DropReply);
    f.Enter(kCommand);
    f.time.Advance(100);
    f.Key(Qt::Key_Return);
    f.time.Advance(149);
    QCOMPARE(f.Text().endsWith(u'>'), replies);
    f.time.Advance(1);
    QCOMPARE(f.Text(), text);
    QCOMPARE(f.Sent(), QStringList{kCommand});
  }

  void upWhileWaitingFillsTheReplyLine() {
    Console f;
    f.Enter(QStringLiteral("c1"));
    f.time.Advance(250);
    f.dev->SetReplyDelayMs(100);
    f.Enter(kCommand);
    f.Key(Qt::Key_Up);
    f.time.Advance(250);
    QCOMPARE(f.Text(),
             ">c1\n" + kBadRequest + "\n>" + kCommand + "\n>" + kCommand + kReply + "\n>");
  }

  // Without a thermostat typing changes nothing and Enter breaks no line; a recalled command is
  // entered into the history and followed by a line break, sends nothing, and the prompt comes
  // 250 ms later.
  void readOnlyWithoutAThermostat() {
    Console f;
    f.Enter(QStringLiteral("c1"));
    f.time.Advance(250);
    const qint64 commands = f.dev->CommandCount();
    f.controller.Unplug(f.dev);
    const QString before = f.Text();
    f.Type(QStringLiteral("abc"));
    QCOMPARE(f.Text(), before);
    f.Key(Qt::Key_Up);
    f.Key(Qt::Key_Return);
    QCOMPARE(f.Text(), before + "c1\n");
    QVERIFY(f.w->PromptTimer().Enabled());
    f.time.Advance(250);
    QCOMPARE(f.Text(), before + "c1\n>");
    QCOMPARE(f.edit->History().Entries(), (QStringList{"c1", "c1"}));
    QCOMPARE(f.dev->CommandCount(), commands);
    QVERIFY(f.w->Link().Requests().empty());
  }

  // A reply that comes after the prompt timer gave up is no longer matched with the console
  // request, which was removed; the console never shows it and polling goes on.
  void replyAfterThePromptTimerIsNotShown() {
    Console f;
    f.dev->SetReplyDelayMs(400);
    f.Enter(kCommand);
    f.time.Advance(250);
    const QString text = ">" + kCommand + "\n\n>";
    QCOMPARE(f.Text(), text);
    QVERIFY(f.w->Link().Requests().empty());
    f.time.Advance(1000);  // the reply arrives
    QCOMPARE(f.Text(), text);
    f.dev->SetReplyDelayMs(20);
    f.w->LeftPanel->stTemp->clear();
    f.time.Advance(2000);
    QVERIFY(!f.w->LeftPanel->stTemp->text().isEmpty());
    QVERIFY(f.dialogs.History().empty());
  }

  // A command entered at a poll tick waits behind the tick's five requests: answered within the
  // prompt timer's 250 ms when the thermostat is quick; otherwise dropped with them, unsent.
  void commandBehindAPollCycle_data() {
    QTest::addColumn<int>("replyDelay");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("20 ms a reply")
        << 20 << ">" + kCommand + "\n" + kReply + "\n>" << QStringList{kCommand};
    QTest::newRow("60 ms a reply") << 60 << ">" + kCommand + "\n\n>" << QStringList{};
  }
  void commandBehindAPollCycle() {
    QFETCH(int, replyDelay);
    QFETCH(QString, text);
    QFETCH(QStringList, sent);
    Console f;
    f.dev->SetReplyDelayMs(replyDelay);
    f.time.Advance(1500);  // the tick at 2000 ms
    QCOMPARE(f.w->Link().Requests().size(), std::size_t(5));
    f.Enter(kCommand);
    QCOMPARE(f.w->Link().Requests().size(), std::size_t(6));
    f.time.Advance(250);
    QCOMPARE(f.Text(), text);
    f.time.Advance(1000);
    QCOMPARE(f.Text(), text);
    QCOMPARE(f.Sent(), sent);
    // The next tick queues a new cycle.
    f.time.Advance(750);
    QCOMPARE(f.w->Link().Requests().size(), std::size_t(5));
    QVERIFY(f.dialogs.History().empty());
  }

  // On the console page Ctrl+C copies the selected console text, not the chart.
  void ctrlCCopiesTheConsoleText() {
    Console f;
    f.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.w));
    f.Enter(kCommand);
    f.time.Advance(250);
    QGuiApplication::clipboard()->clear();
    f.edit->selectAll();
    f.Key(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    QVERIFY(!mime->hasFormat(QStringLiteral("image/svg+xml")));
    QCOMPARE(mime->text(), f.Text());
    QVERIFY(f.edit->textCursor().hasSelection());
  }
};

QTEST_MAIN(TestConsole)
#include "tst_console.moc"
