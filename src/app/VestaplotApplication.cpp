/*
 * Stands between Qt's event delivery and the handlers: what a handler throws is caught in notify()
 * and its text goes to the dialog provider, or to standard error while there is none or a box is
 * already open.
 */
#include "app/VestaplotApplication.h"

#include <cstdio>
#include <exception>

#include "core/Dialogs.h"
#include "core/Strings.h"

VestaplotApplication::VestaplotApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VestaplotApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return false;
}

void VestaplotApplication::ShowException(const QString& what) {
  const QString text = what.isEmpty() ? QString::fromUtf8(Strings::kUnexpectedError) : what;
  // A handler that keeps throwing while its own box is open must not stack boxes without end.
  if (!dialogs_ || showing_) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return;
  }
  showing_ = true;
  // An error box that itself throws is dropped here, so that showing_ is cleared and the next
  // exception can open a box.
  try {
    dialogs_->Error(text);
  } catch (...) {
  }
  showing_ = false;
}
