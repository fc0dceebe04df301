#pragma once

#include <QPlainTextEdit>
#include <QString>

#include "console/CommandHistory.h"

struct ConsoleHost;

// The console text box "edConsole": raw commands typed behind the ">" prompt, their replies below
// them, and the last commands recalled with Up and Down.
//
// Lines: the text's lines, the last one left out when it is empty, so that a text ending with a
// line break has as many lines as line breaks. The last line is the one before that final break,
// and it is where a reply lands: after an accepted command the caret waits on the line below.
class ConsoleEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  ConsoleEdit(ConsoleHost& host, QWidget* parent = nullptr);

  // Appends the prompt ">".
  void ShowPrompt();
  // Appends text at the end and puts the caret there.
  void AppendConsole(const QString& text);
  // A console reply (without its terminator): stops PromptTimer, appends the reply to the last
  // line and shows a new prompt.
  void EchoReply(const QString& reply);
  // PromptTimer's tick: waiting for the reply is given up and every request dropped.
  void PromptTimerTimer();
  // Editable with lime text, or read-only with grey text.
  void SetConsoleActive(bool active);

  int LineCount() const;
  QString LastLine() const;
  // Replaces the last line's characters (the break behind it stays) and returns the position of
  // its end. With no lines at all, the first line is the last.
  int SetLastLine(const QString& text);

  CommandHistory& History() { return history_; }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // The console's key rules; true when the key is swallowed.
  bool edConsoleKeyDown(QKeyEvent* e);
  void CommandEntry();
  void PutCaret(int position);

  ConsoleHost& host_;
  CommandHistory history_;
};
