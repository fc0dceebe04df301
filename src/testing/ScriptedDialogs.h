#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "core/Dialogs.h"

// Dialogs answered from a script, for tests. Each dialog the program shows takes the next step of
// the script; a dialog of another kind than the step expects, or one shown with the script empty,
// stops the test program at once with the dialog's text, so that a box nobody expected cannot go
// unnoticed. Every dialog shown is recorded.
class ScriptedDialogs : public Dialogs {
 public:
  enum class Kind { Error, Information, Warning, Confirmation, OpenFile, SaveFile, Print };

  struct Shown {
    Kind kind;
    QString text;                       // message text, or the file dialog's title
    FileDialog fileDialog;              // the file dialog's settings (file dialogs only)
    Answer defaultButton = Answer::Ok;  // the button Enter presses (questions only)
  };

  ScriptedDialogs() = default;
  ~ScriptedDialogs() override;

  // Script steps. `during` runs while the dialog is "open", before it returns its answer.
  ScriptedDialogs& ExpectError(std::function<void()> during = {});
  ScriptedDialogs& ExpectInformation(std::function<void()> during = {});
  ScriptedDialogs& ExpectWarning(Answer answer, std::function<void()> during = {});
  ScriptedDialogs& ExpectConfirmation(Answer answer, std::function<void()> during = {});
  ScriptedDialogs& ExpectOpenFile(std::optional<QString> path, std::function<void()> during = {});
  ScriptedDialogs& ExpectSaveFile(std::optional<QString> path, std::function<void()> during = {});
  // A file chosen under the filter entry `filter` (0 for the first).
  ScriptedDialogs& ExpectSaveFile(std::optional<QString> path, int filter,
                                  std::function<void()> during = {});
  ScriptedDialogs& ExpectPrint(bool accepted, std::function<void()> during = {});

  // Accept every error box without a script step (for tests that only look at what was shown).
  void SetAllowErrors(bool allow) { allowErrors_ = allow; }

  const std::vector<Shown>& History() const { return shown_; }
  QStringList Texts() const;  // the texts of every dialog shown, in order
  int Pending() const { return static_cast<int>(script_.size()); }
  void Clear();  // forgets the history and the remaining script

  void Error(const QString& text) override;
  void Information(const QString& text) override;
  Answer Warning(const QString& text, Answer defaultButton = Answer::Yes) override;
  Answer Confirmation(const QString& text, Answer defaultButton = Answer::Yes) override;
  std::optional<QString> OpenFile(const FileDialog& d) override;
  std::optional<SaveChoice> SaveFile(const FileDialog& d) override;
  bool Print(QPrinter& printer) override;

 private:
  struct Step {
    Kind kind;
    Answer answer = Answer::Ok;
    std::optional<QString> path;
    bool accepted = false;
    std::function<void()> during;
    int filter = 0;
  };

  Step Take(Kind kind, const QString& text, const FileDialog& fileDialog = {},
            Answer defaultButton = Answer::Ok);
  ScriptedDialogs& Add(Step step);

  std::deque<Step> script_;
  std::vector<Shown> shown_;
  bool allowErrors_ = false;
};
