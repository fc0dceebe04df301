// The demo window with its clear question open, for a picture taken on a virtual X display
// (scripts/screenshot-demo): the question's buttons must read "Да" and "Нет", Qt's own texts in
// Russian like the rest. The program stays in the question until it is killed.

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "DemoWindow.h"
#include "core/QtTranslation.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallQtTranslation(&app);
  DemoWindow demo(&app);
  TMainFrm& frm = demo.frm;
  SimHidController& controller = demo.controller;
  QTimer::singleShot(0, &controller, [&controller] { controller.Start(); });
  QTimer::singleShot(1500, &frm, [&frm] {
    if (auto* clear = frm.findChild<QPushButton*>(QStringLiteral("ClearBtn"))) clear->click();
  });
  return app.exec();
}
