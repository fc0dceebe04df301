// The demo window with its clear question open, for a picture taken on a virtual X display
// (scripts/screenshot-demo): the question's buttons must read "Да" and "Нет", Qt's own texts in
// Russian like the rest. The program stays in the question until it is killed.

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/QtDialogs.h"
#include "app/TMainFrm.h"
#include "core/Clock.h"
#include "core/QtTranslation.h"
#include "core/Timer.h"
#include "sim/SimDemo.h"
#include "sim/SimHidController.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallQtTranslation(&app);
  const QTemporaryDir settings;
  SystemClock clock;
  QtTimerFactory timers(&app);
  SimHidController controller;
  PlugDemoThermostats(controller, clock, timers);
  QtDialogs dialogs;
  TMainFrm frm(&controller, &dialogs, &clock, &timers,
               settings.filePath(QStringLiteral("Vestaplot.ini")));
  dialogs.SetParent(&frm);
  frm.show();
  QTimer::singleShot(0, &controller, [&controller] { controller.Start(); });
  QTimer::singleShot(1500, &frm, [&frm] {
    if (auto* clear = frm.findChild<QPushButton*>(QStringLiteral("ClearBtn"))) clear->click();
  });
  const int result = app.exec();
  dialogs.SetParent(nullptr);
  return result;
}
