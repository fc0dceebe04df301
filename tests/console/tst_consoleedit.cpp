/*
 * Drives a ConsoleEdit with simulated key presses and checks its text, its caret and the requests
 * it sends. FakeHost stands in for the window: the console calls its function members to queue a
 * request, to start or stop the prompt timer and to clear the queue. Time moves only when a test
 * advances it, so the 250 ms wait for a reply can be checked to the millisecond. Replies come in
 * through FakeHost::Reply, which passes a line on only while a request is queued. Every test
 * starts with an active console showing a single prompt.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>
#include <QtTest>
#include <memory>
#include <vector>

#include "console/ConsoleEdit.h"
#include "console/ConsoleHost.h"
#include "testing/ManualTime.h"

namespace {

// The window's side: a request queue that drops requests without a thermostat, and PromptTimer
// on manual time.
class FakeHost : public ConsoleHost {
 public:
  FakeHost() : promptTimer(time.CreateTimer(QStringLiteral("PromptTimer"), 250)) {
    // The functions set here capture this, which is why FakeHost must not be copied: a copy's
    // functions would still act on the first object's queue and timer.
    QueueConsoleRequest = [this](const QByteArray& command) {
      if (thermostatSelected) {
        queue.push_back(command);
        sent.push_back(command);
      }
    };
    StartPromptTimer = [this] { promptTimer->SetEnabled(true); };
    StopPromptTimer = [this] { promptTimer->SetEnabled(false); };
    RemoveEveryRequest = [this] { queue.clear(); };
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // A reply line reaches the console only while its request is still queued.
  void Reply(ConsoleEdit& console, const QString& line) {
    // With the queue emptied, for instance by RemoveEveryRequest, the line is dropped without a
    // trace; otherwise each line uses up the request at the front, whichever command that is.
    if (queue.empty()) return;
    queue.erase(queue.begin());
    console.EchoReply(line);
  }

  // Declared before promptTimer because the constructor creates the timer from it, and members are
  // initialized in the order of their declaration.
  ManualTime time;
  std::unique_ptr<Timer> promptTimer;
  bool thermostatSelected = true;
  std::vector<QByteArray> queue;
  // A log of the accepted commands. Unlike queue it is not touched by replies or by
  // RemoveEveryRequest, so a test can still check what was sent after the prompt has returned.
  std::vector<QByteArray> sent;
};

}  // namespace

class TestConsoleEdit : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void lineRules_data();
  void lineRules();
  void look();
  void commandEntry_data();
  void commandEntry();
  void promptTimerStartsOnceAndIsNotRestarted();
  void lateReplyIsNotShown();
  void historyThroughKeys();
  void recallWhileWaitingFillsTheReplyLine();
  void upWithEmptyHistoryIsSwallowed();
  void backspaceAndLeftStopBehindThePrompt();
  void homeGoesBehindThePromptOfTheCaretLine();
  void typingOnAnEarlierLineLandsOnTheInputLine();
  void swallowedKeys_data();
  void swallowedKeys();
  void copyKeepsTheCaret();
  void readOnlyWithoutThermostat();

 private:
  void Type(const QString& text) {
    for (QChar c : text) {
      // The keyClick overload used here takes a char, which cannot hold a letter such as Cyrillic
      // т (U+0442). Such letters go in as a key event that carries the text itself, with no known
      // key code.
      if (c.unicode() < 128)
        QTest::keyClick(console.get(), char(c.unicode()));
      else
        QTest::sendKeyEvent(QTest::Click, console.get(), Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
    }
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(console.get(), key, mods);
  }
  // Puts the caret on a line and column.
  void Caret(int line, int column) {
    // The cursor starts at the beginning of the line. The column must not exceed the line's
    // length, since the line break counts as one position and a larger number would end up on the
    // next line.
    QTextCursor c(console->document()->findBlockByNumber(line));
    c.setPosition(c.position() + column);
    console->setTextCursor(c);
  }
  int CaretLine() const { return console->textCursor().blockNumber(); }
  int CaretColumn() const { return console->textCursor().positionInBlock(); }
  QString Text() const { return console->toPlainText(); }
  // Enters commands, each left without reply until the prompt comes back.
  void EnterCommands(const QStringList& commands) {
    for (const QString& c : commands) {
      Type(c);
      Key(Qt::Key_Return);
      // Fires the prompt timer, so that the next command is typed behind a fresh prompt and not on
      // the line kept for the reply.
      host->time.Advance(250);
    }
  }

  // Declared before console, which is built on *host: members are destroyed in reverse order, so
  // the host outlives the console here too.
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<ConsoleEdit> console;
};

// Qt Test runs this before each test function and again before each data row, so no text, history
// or queued request carries over from one row to the next.
void TestConsoleEdit::init() {
  host = std::make_unique<FakeHost>();
  console = std::make_unique<ConsoleEdit>(*host);
  // The handler looks up console when the timer fires, so the timer must not fire after console
  // has been reset.
  host->promptTimer->SetOnTimer([this] { console->PromptTimerTimer(); });
  console->SetConsoleActive(true);
  console->ShowPrompt();
}

void TestConsoleEdit::cleanup() {
  console.reset();
  host.reset();
}

// A line break ends a line and does not begin another: "a\n" is one line, and replacing the last
// line keeps the break behind it. "a\n\n" has two lines, the second one empty, and this is the
// form the text takes while a reply is awaited.
void TestConsoleEdit::lineRules_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("lineCount");
  QTest::addColumn<QString>("lastLine");
  QTest::addColumn<QString>("afterReplacing");
  QTest::newRow("empty") << "" << 0 << ""
                         << "X";
  QTest::newRow("one line") << "a" << 1 << "a"
                            << "X";
  QTest::newRow("ends with a break") << "a\n"
                                     << 1 << "a"
                                     << "X\n";
  QTest::newRow("two lines") << "a\nb" << 2 << "b"
                             << "a\nX";
  QTest::newRow("two breaks") << "a\n\n"
                              << 2 << ""
                              << "a\nX\n";
}

void TestConsoleEdit::lineRules() {
  QFETCH(QString, text);
  QFETCH(int, lineCount);
  QFETCH(QString, lastLine);
  QFETCH(QString, afterReplacing);
  console->setPlainText(text);
  QCOMPARE(console->LineCount(), lineCount);
  QCOMPARE(console->LastLine(), lastLine);
  console->SetLastLine(QStringLiteral("X"));
  QCOMPARE(Text(), afterReplacing);
}

void TestConsoleEdit::look() {
  QCOMPARE(console->objectName(), QStringLiteral("edConsole"));
  QVERIFY(console->font().bold());
  QCOMPARE(console->font().pixelSize(), 21);
  QCOMPARE(console->palette().color(QPalette::Base), QColor(40, 40, 40));
  QCOMPARE(console->palette().color(QPalette::Text), QColor(0, 255, 0));
  QCOMPARE(console->toolTip(), QStringLiteral("clr - очищает консоль"));
  QCOMPARE(console->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(Text(), QStringLiteral(">"));
}

void TestConsoleEdit::commandEntry_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("reply");  // empty: none within 250 ms
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QByteArray>("sent");  // empty: nothing sent
  const QString cmd = QStringLiteral(":00000000 dat.t.1 rd");
  QTest::newRow("reply in time") << cmd << "X 0 25.31"
                                 << ">" + cmd + "\nX 0 25.31\n>"
                                 << QByteArray(":00000000 dat.t.1 rd\n");
  // Enter after a sent command adds two breaks, the second one behind an empty line kept for the
  // reply. When none comes, that line stays empty and the prompt follows below it.
  QTest::newRow("no reply") << cmd << ""
                            << ">" + cmd + "\n\n>" << QByteArray(":00000000 dat.t.1 rd\n");
  // Nothing is sent, so no reply line is kept: a single break, then the prompt when the timer
  // fires.
  QTest::newRow("bare prompt") << ""
                               << ""
                               << ">\n>" << QByteArray();
  QTest::newRow("blanks only") << "   "
                               << ""
                               << ">   \n>" << QByteArray();
  // The text is cleared first and the line break of Enter comes afterwards, so the new prompt
  // stands on the second line.
  QTest::newRow("clr") << "clr"
                       << ""
                       << "\n>" << QByteArray();
  QTest::newRow("clr with trailing spaces") << "clr   "
                                            << ""
                                            << "\n>" << QByteArray();
  // Only lower-case clr at the very start of the command clears the console. Blanks behind it are
  // ignored, but a blank before it or capital letters make it an ordinary request.
  QTest::newRow("space before clr is sent") << " clr"
                                            << ""
                                            << "> clr\n\n>" << QByteArray(" clr\n");
  QTest::newRow("CLR is sent") << "CLR"
                               << "E 1"
                               << ">CLR\nE 1\n>" << QByteArray("CLR\n");
  // The command goes out with one byte per Cyrillic letter: four letters and the line feed make
  // five bytes, where UTF-8 would need nine.
  QTest::newRow("8-bit code page")
      << QString::fromUtf16(u"тест") << "" << QString::fromUtf16(u">тест\n\n>")
      << QByteArray("\xF2\xE5\xF1\xF2\n");
}

void TestConsoleEdit::commandEntry() {
  QFETCH(QString, typed);
  QFETCH(QString, reply);
  QFETCH(QString, shown);
  QFETCH(QByteArray, sent);
  Type(typed);
  Key(Qt::Key_Return);
  // Enter starts the timer in every row, even when nothing is sent, because the timer is what
  // brings the prompt back.
  QVERIFY(host->promptTimer->Enabled());
  if (!reply.isEmpty()) {
    host->time.Advance(100);
    host->Reply(*console, reply);
    QVERIFY(!host->promptTimer->Enabled());
  }
  // After a reply this checks that no second prompt appears; without one, it is the wait that
  // brings the prompt.
  host->time.Advance(250);
  QCOMPARE(Text(), shown);
  QCOMPARE(host->sent, sent.isEmpty() ? std::vector<QByteArray>{} : std::vector<QByteArray>{sent});
  QCOMPARE(CaretLine(), console->document()->blockCount() - 1);
  QCOMPARE(CaretColumn(), 1);
}

void TestConsoleEdit::promptTimerStartsOnceAndIsNotRestarted() {
  Type(QStringLiteral("a"));
  Key(Qt::Key_Return);
  host->time.Advance(100);
  // Enter while waiting is an empty command; the timer keeps its first schedule and the reply,
  // when it comes, lands one line lower.
  Key(Qt::Key_Return);
  // 100 + 149 = 249 ms after the first Enter, the last moment before the prompt is due. A timer
  // restarted by the second Enter would pass this check too; the second half of the test tells the
  // two apart.
  host->time.Advance(149);
  QCOMPARE(Text(), QStringLiteral(">a\n\n\n"));
  host->Reply(*console, QStringLiteral("X 0"));
  QCOMPARE(Text(), QStringLiteral(">a\n\nX 0\n>"));
  host->time.Advance(1000);
  QCOMPARE(Text(), QStringLiteral(">a\n\nX 0\n>"));

  // Without a reply the prompt comes 250 ms after the first Enter, not after the second.
  console->clear();
  // clear() has removed the prompt as well, so the ">" is typed along with the command.
  Type(QStringLiteral(">b"));
  Key(Qt::Key_Return);
  host->time.Advance(200);
  Key(Qt::Key_Return);
  host->time.Advance(49);
  QCOMPARE(Text(), QStringLiteral(">b\n\n\n"));
  host->time.Advance(1);
  QCOMPARE(Text(), QStringLiteral(">b\n\n\n>"));
}

void TestConsoleEdit::lateReplyIsNotShown() {
  Type(QStringLiteral("a"));
  Key(Qt::Key_Return);
  // A request of another kind waits ahead of the console's own. When the timer fires both are
  // removed, which leaves nothing for the late line to answer.
  host->queue.insert(host->queue.begin(), QByteArray("poll\r"));
  host->time.Advance(250);
  QVERIFY(host->queue.empty());
  host->Reply(*console, QStringLiteral("X 0 late"));
  QCOMPARE(Text(), QStringLiteral(">a\n\n>"));
}

void TestConsoleEdit::historyThroughKeys() {
  QStringList commands;
  for (int i = 1; i <= 11; ++i) commands << QStringLiteral("c%1").arg(i);
  EnterCommands(commands);
  for (int i = 11; i >= 2; --i) {
    Key(Qt::Key_Up);
    QCOMPARE(console->LastLine(), QStringLiteral(">c%1").arg(i));
    // characterCount() includes the paragraph separator that ends the document, so one less is the
    // position behind the last character.
    QCOMPARE(console->textCursor().position(), console->document()->characterCount() - 1);
  }
  Key(Qt::Key_Up);
  QCOMPARE(console->LastLine(), QStringLiteral(">c11"));

  // Up, Up shows the newest two; Down then shows the third newest.
  Key(Qt::Key_Return);
  host->time.Advance(250);
  EnterCommands({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
  Key(Qt::Key_Up);
  Key(Qt::Key_Up);
  Key(Qt::Key_Down);
  QCOMPARE(console->LastLine(), QStringLiteral(">A"));
  // A recalled command is entered like a typed one.
  host->sent.clear();
  Key(Qt::Key_Return);
  QCOMPARE(host->sent, std::vector<QByteArray>{QByteArray("A\n")});
}

void TestConsoleEdit::recallWhileWaitingFillsTheReplyLine() {
  EnterCommands({QStringLiteral("one")});
  Type(QStringLiteral("two"));
  Key(Qt::Key_Return);
  Key(Qt::Key_Up);
  // While waiting, the text ends in two breaks, so its last line is the empty one kept for the
  // reply. Up writes the recalled command there, and the reply is then appended to it.
  QCOMPARE(Text(), QStringLiteral(">one\n\n>two\n>two\n"));
  host->Reply(*console, QStringLiteral("X 0"));
  QCOMPARE(Text(), QStringLiteral(">one\n\n>two\n>twoX 0\n>"));
}

void TestConsoleEdit::upWithEmptyHistoryIsSwallowed() {
  // Nothing has been entered since init, so the history is empty; a key that was not swallowed
  // would move the caret or replace ">xy".
  console->setPlainText(QStringLiteral(">a\nreply\n>xy"));
  Caret(2, 2);
  for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down}) {
    Key(key);
    QCOMPARE(Text(), QStringLiteral(">a\nreply\n>xy"));
    QCOMPARE(CaretLine(), 2);
    QCOMPARE(CaretColumn(), 2);
  }
}

void TestConsoleEdit::backspaceAndLeftStopBehindThePrompt() {
  Type(QStringLiteral("ab"));
  Key(Qt::Key_Left);
  Key(Qt::Key_Left);
  QCOMPARE(CaretColumn(), 1);
  // At column 1 the caret is right behind the ">". A further Left would step onto the prompt, and
  // Backspace would delete it.
  Key(Qt::Key_Left);
  QCOMPARE(CaretColumn(), 1);
  Key(Qt::Key_Backspace);
  QCOMPARE(Text(), QStringLiteral(">ab"));
  Key(Qt::Key_Right);
  Key(Qt::Key_Backspace);
  QCOMPARE(Text(), QStringLiteral(">b"));
  QCOMPARE(CaretColumn(), 1);
}

void TestConsoleEdit::homeGoesBehindThePromptOfTheCaretLine() {
  console->setPlainText(QStringLiteral(">first\nreply\n>abc"));
  Caret(2, 3);
  Key(Qt::Key_Home);
  QCOMPARE(CaretLine(), 2);
  QCOMPARE(CaretColumn(), 1);
  // From an earlier line: that line's column 1, although the key first sent the caret to the end.
  Caret(0, 4);
  Key(Qt::Key_Home);
  QCOMPARE(CaretLine(), 0);
  QCOMPARE(CaretColumn(), 1);
  // An empty line has no column 1: the caret stays on it.
  console->setPlainText(QStringLiteral("\n\n>"));
  Caret(0, 0);
  Key(Qt::Key_Home);
  QCOMPARE(CaretLine(), 0);
  QCOMPARE(CaretColumn(), 0);
}

void TestConsoleEdit::typingOnAnEarlierLineLandsOnTheInputLine() {
  console->setPlainText(QStringLiteral(">first\nreply\n>"));
  Caret(0, 3);
  Type(QStringLiteral("x"));
  QCOMPARE(Text(), QStringLiteral(">first\nreply\n>x"));
}

void TestConsoleEdit::swallowedKeys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier);
  QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier);
  QTest::newRow("Page Up") << int(Qt::Key_PageUp) << int(Qt::NoModifier);
  QTest::newRow("Page Down") << int(Qt::Key_PageDown) << int(Qt::NoModifier);
}

void TestConsoleEdit::swallowedKeys() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  console->setPlainText(QStringLiteral(">1\n2\n3\n4\n>ab"));
  Caret(4, 2);
  // The text and caret are set just once: the first pass must leave both untouched, which makes
  // them the starting point of the second pass with the inactive console.
  for (bool active : {true, false}) {
    console->SetConsoleActive(active);
    Key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(Text(), QStringLiteral(">1\n2\n3\n4\n>ab"));
    QCOMPARE(CaretLine(), 4);
    QCOMPARE(CaretColumn(), 2);
  }
}

void TestConsoleEdit::copyKeepsTheCaret() {
  console->setPlainText(QStringLiteral(">first\nreply\n>"));
  for (bool active : {true, false}) {
    console->SetConsoleActive(active);
    // Emptied on each pass, so that the text copied by the first cannot satisfy the check of the
    // second.
    QGuiApplication::clipboard()->clear();
    QTextCursor c(console->document()->findBlockByNumber(1));
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    console->setTextCursor(c);
    // On a real keyboard Ctrl arrives as a key press of its own before the C. It must not send the
    // caret to the input line as typing does, or the selection would be gone before it is copied.
    Key(Qt::Key_Control);
    Key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(CaretLine(), 1);
    QCOMPARE(console->textCursor().selectedText(), QStringLiteral("reply"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("reply"));
  }
}

void TestConsoleEdit::readOnlyWithoutThermostat() {
  EnterCommands({QStringLiteral("rd")});
  host->thermostatSelected = false;
  host->sent.clear();
  console->SetConsoleActive(false);
  QVERIFY(console->isReadOnly());
  QCOMPARE(console->palette().color(QPalette::Text), QColor(128, 128, 128));
  const QString before = Text();
  QCOMPARE(before, QStringLiteral(">rd\n\n>"));
  Type(QStringLiteral("xyz"));
  Key(Qt::Key_Backspace);
  Key(Qt::Key_Return);
  QCOMPARE(Text(), before);
  host->time.Advance(250);
  // Enter changed nothing at once but did start the timer, so a second ">" now follows the first
  // on the same line.
  QCOMPARE(Text(), before + ">");

  // A recalled command is stored and followed by a line break; nothing is sent, and the prompt
  // comes 250 ms later on the next line.
  Key(Qt::Key_Up);
  Key(Qt::Key_Return);
  QCOMPARE(Text(), QStringLiteral(">rd\n\n>rd\n"));
  // The entries are rd as typed and rd as recalled; the Enter on the bare prompt in between added
  // none.
  QCOMPARE(console->History().Entries().size(), 2);
  QVERIFY(host->sent.empty());
  host->time.Advance(250);
  QCOMPARE(Text(), QStringLiteral(">rd\n\n>rd\n>"));

  console->SetConsoleActive(true);
  QVERIFY(!console->isReadOnly());
  QCOMPARE(console->palette().color(QPalette::Text), QColor(0, 255, 0));
}

QTEST_MAIN(TestConsoleEdit)
#include "tst_consoleedit.moc"
