/*
 * Turns key events into the character they type and lets the rule veto it before the target widget
 * handles the key. One keystroke can reach the rule twice, as ShortcutOverride and then as
 * KeyPress, so the rule has to give the same verdict both times.
 */
#include "app/KeyPressFilter.h"

#include <QEvent>
#include <QKeyEvent>

KeyPressFilter::KeyPressFilter(QObject* target, Rule rule)
    : QObject(target), rule_(std::move(rule)) {
  target->installEventFilter(this);
}

QChar KeyPressFilter::TypedCharacter(const QKeyEvent* event) {
  const int key = event->key();
  if ((event->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
    return QChar(key - Qt::Key_A + 1);
  switch (key) {
    case Qt::Key_Backspace:
      return QChar(8);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return QChar(13);
    case Qt::Key_Escape:
      return QChar(27);
    case Qt::Key_Tab:
      return QChar();  // focus moves; no character reaches the field
    default:
      break;
  }
  const QString text = event->text();
  // Delete carries 0x7F as its text, which counts as typing nothing.
  if (text.isEmpty() || text[0] == QChar(0x7F)) return QChar();
  return text[0];
}

bool KeyPressFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    QChar key = TypedCharacter(keyEvent);
    if (key.isNull()) return QObject::eventFilter(watched, event);
    // Only QChar() has an effect here: any other replacement is dropped and the widget gets the
    // original key.
    rule_(key);
    if (key.isNull()) {
      // A discarded Ctrl+C must not reach the window's shortcut either.
      if (event->type() == QEvent::ShortcutOverride) event->accept();
      return event->type() == QEvent::KeyPress;
    }
  }
  return QObject::eventFilter(watched, event);
}
