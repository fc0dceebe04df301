#pragma once

#include <QApplication>

class Dialogs;

// The application object. An exception that escapes an event handler is shown in an error box
// and the program goes on with the next event.
class VestaplotApplication : public QApplication {
  Q_OBJECT
 public:
  VestaplotApplication(int& argc, char** argv);

  // The dialog provider for the error box; until one is set the text goes to standard error.
  void SetDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }

  bool notify(QObject* receiver, QEvent* event) override;

  // What notify() shows for an escaped exception; shared with code that catches on its own.
  void ShowException(const QString& what);

 private:
  Dialogs* dialogs_ = nullptr;
  bool showing_ = false;
};
