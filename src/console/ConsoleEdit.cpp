#include "console/ConsoleEdit.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "console/ConsoleHost.h"
#include "core/Strings.h"
#include "core/TextCodec.h"

namespace {

const QColor kBackground(40, 40, 40);
const QColor kActiveText(0, 255, 0);
const QColor kInactiveText(128, 128, 128);

// Blanks and control characters, codes 0 to 32.
bool IsBlank(QChar c) {
  return c.unicode() <= 32;
}

QString TrimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

}  // namespace

ConsoleEdit::ConsoleEdit(ConsoleHost& host, QWidget* parent) : QPlainTextEdit(parent), host_(host) {
  setObjectName(QStringLiteral("edConsole"));
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setBold(true);
  font.setPixelSize(21);
  setFont(font);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setToolTip(QString::fromUtf8(Strings::kConsoleClearHelp));
  // The text is a log of commands and replies; an undo would take replies and prompts away.
  setUndoRedoEnabled(false);
  QPalette p = palette();
  p.setColor(QPalette::Base, kBackground);
  setPalette(p);
  SetConsoleActive(false);
}

void ConsoleEdit::ShowPrompt() {
  AppendConsole(QStringLiteral(">"));
}

void ConsoleEdit::AppendConsole(const QString& text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  PutCaret(cursor.position());
}

void ConsoleEdit::EchoReply(const QString& reply) {
  host_.StopPromptTimer();
  SetLastLine(LastLine() + reply);
  ShowPrompt();
}

void ConsoleEdit::PromptTimerTimer() {
  host_.StopPromptTimer();
  host_.RemoveEveryRequest();
  ShowPrompt();
}

void ConsoleEdit::SetConsoleActive(bool active) {
  setReadOnly(!active);
  // Read-only, the caret still moves with the keys so that the key rules and copying work.
  if (!active) setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPalette p = palette();
  p.setColor(QPalette::Text, active ? kActiveText : kInactiveText);
  setPalette(p);
}

int ConsoleEdit::LineCount() const {
  const QTextDocument* doc = document();
  return doc->blockCount() - (doc->lastBlock().text().isEmpty() ? 1 : 0);
}

QString ConsoleEdit::LastLine() const {
  const int last = LineCount() - 1;
  return last < 0 ? QString() : document()->findBlockByNumber(last).text();
}

int ConsoleEdit::SetLastLine(const QString& text) {
  const QTextBlock block = document()->findBlockByNumber(std::max(LineCount() - 1, 0));
  QTextCursor cursor(block);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(text);
  return cursor.position();
}

bool ConsoleEdit::event(QEvent* e) {
  // Tab would otherwise move the focus away from a read-only box before the key rules see it.
  if (e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QPlainTextEdit::event(e);
}

void ConsoleEdit::keyPressEvent(QKeyEvent* e) {
  if (edConsoleKeyDown(e)) {
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // A plain line break whatever the modifiers: Shift+Enter would otherwise insert a line
    // separator that is no line of the console.
    if (!isReadOnly()) {
      QTextCursor cursor = textCursor();
      cursor.removeSelectedText();
      cursor.insertBlock();
      setTextCursor(cursor);
      ensureCursorVisible();
    }
    e->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

bool ConsoleEdit::edConsoleKeyDown(QKeyEvent* e) {
  const int key = e->key();
  // Copying a selection must keep working and leave the caret where it is.
  if (key == Qt::Key_Control || (key == Qt::Key_C && (e->modifiers() & Qt::ControlModifier)))
    return false;

  const QTextCursor caret = textCursor();
  const int x = caret.positionInBlock();
  const int y = caret.blockNumber();
  if (y < LineCount() - 1) PutCaret(document()->characterCount() - 1);

  switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Left:
      return x < 2;
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const QString entry = key == Qt::Key_Up ? history_.RecallUp() : history_.RecallDown();
      if (!entry.isEmpty()) PutCaret(SetLastLine(QLatin1Char('>') + entry));
      return true;
    }
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    case Qt::Key_Home: {
      const QTextBlock line = document()->findBlockByNumber(y);
      PutCaret(line.position() + std::min(1, line.length() - 1));
      return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      CommandEntry();
      return false;
    default:
      return false;
  }
}

void ConsoleEdit::CommandEntry() {
  QString line = TrimBlanks(LastLine());
  if (line.startsWith(QLatin1Char('>'))) line.remove(0, 1);
  if (line == QLatin1String("clr")) {
    clear();
  } else {
    const QByteArray command = ToAnsi(line);
    if (!command.isEmpty()) {
      history_.Add(line);
      AppendConsole(QStringLiteral("\n"));
      host_.QueueConsoleRequest(command + '\n');
    }
  }
  host_.StartPromptTimer();
}

void ConsoleEdit::PutCaret(int position) {
  QTextCursor cursor = textCursor();
  cursor.setPosition(position);
  setTextCursor(cursor);
  ensureCursorVisible();
}
