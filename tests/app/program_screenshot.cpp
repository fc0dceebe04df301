// The demo window running a temperature program, for a picture taken on a virtual X display
// (scripts/screenshot-demo): the program window above the main window, and the chart with the
// program's planned setpoint as a dashed line ahead of the record. Runs until it is killed.

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include "DemoWindow.h"
#include "app/ProgramWindow.h"
#include "chart/Chart.h"
#include "core/QtTranslation.h"
#include "program/ProgramFile.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallQtTranslation(&app);
  DemoWindow demo(&app);
  TMainFrm& frm = demo.frm;
  SimHidController& controller = demo.controller;
  ProgramWindow* w = frm.ProgramFrm();
  // Above the main window, which the demo places lower on the screen.
  w->setGeometry(0, 0, 700, 320);
  w->SetProgram(
      *ProgramFile::Parse("limits; 10; 80\nband; 0,5; 0:20:00\nramp; 45; 10\ndwell; 0:03:00\n"
                          "ramptime; 30; 0:04:00\ndwell; 0:02:00\nrepeat; 2; 1\nend; 37\n")
           .program);
  w->show();
  QTimer::singleShot(0, &controller, [&controller] { controller.Start(); });
  QTimer::singleShot(1000, &frm, [&frm] {
    if (auto* record = frm.findChild<QPushButton*>(QStringLiteral("RecordBtn"))) record->click();
    // Started as its Start button would after the question.
    if (auto program = frm.ProgramFrm()->TableProgram()) frm.Program().Start(*program, NAN);
  });
  // The value axis fitted to the data, the time axis from shortly before now to the plan ahead.
  QTimer::singleShot(6000, &frm, [&frm] {
    if (QCheckBox* yAuto = frm.cbYAuto; yAuto && !yAuto->isChecked()) yAuto->click();
    const double now = frm.Chart->MaxXValue();
    frm.Chart->BottomAxis().SetAutomatic(false);
    frm.Chart->BottomAxis().SetMinMax(now - 2.0 / 1440, now + 20.0 / 1440);
  });
  return app.exec();
}
