#pragma once

#include <QChar>
#include <QObject>
#include <functional>

// Hands every character typed into a widget to a key-press rule before the widget sees it. The
// rule may replace the character by QChar() to discard it. Keys that type no character (arrows,
// Delete, Home) and Escape are not shown to the rule. Ctrl+letter counts as its control character,
// as on the keyboard (Ctrl+C is 3, Ctrl+V 22, Ctrl+X 24).
class KeyPressFilter : public QObject {
  Q_OBJECT
 public:
  using Rule = std::function<void(QChar& key)>;

  // Installs itself on `target` and is owned by it.
  KeyPressFilter(QObject* target, Rule rule);

  // The character a key event types, or QChar() when it types none.
  static QChar TypedCharacter(const class QKeyEvent* event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Rule rule_;
};
