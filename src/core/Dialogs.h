#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QPrinter;

// Every message box and file, print dialog the program shows goes through this interface, so that
// tests answer them from a script and the program shows real ones.
class Dialogs {
 public:
  // A question put away by Escape or by its close button answers Cancel, which its caller
  // takes as No unless a No by the button would lose something that putting it away should not.
  enum class Answer { Ok, Yes, No, Cancel };

  struct FileDialog {
    QString title;
    QString filter;            // Qt filter string, entries separated by ";;"
    QString defaultExtension;  // without the dot
    QString initialPath;
    bool overwritePrompt = false;
    QString name;  // the dialog's objectName
  };

  // The file chosen in a save dialog and the filter entry it was chosen under (0 for the first),
  // for callers whose filters stand for different kinds of file.
  struct SaveChoice {
    QString path;
    int filter = 0;
  };

  virtual ~Dialogs() = default;
  virtual void Error(const QString& text) = 0;        // error box, OK
  virtual void Information(const QString& text) = 0;  // information box, OK
  // Yes / No boxes; `defaultButton` (Yes or No) is the one Enter presses.
  virtual Answer Warning(const QString& text, Answer defaultButton = Answer::Yes) = 0;
  virtual Answer Confirmation(const QString& text, Answer defaultButton = Answer::Yes) = 0;
  virtual std::optional<QString> OpenFile(const FileDialog& d) = 0;     // none when cancelled
  virtual std::optional<SaveChoice> SaveFile(const FileDialog& d) = 0;  // none when cancelled
  virtual bool Print(QPrinter& printer) = 0;                            // false when cancelled
};
