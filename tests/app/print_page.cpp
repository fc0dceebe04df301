// The printed page of a demo record, for a picture of it (scripts/screenshot-print): the demo
// thermostat recorded for half an hour on manual time, then the whole record on the automatic
// scale printed as shown, with its heading, into the PDF file named by the only argument.
//
//   app_print_page OUT.pdf

#include <QApplication>
#include <QCheckBox>
#include <QPrinter>
#include <QTemporaryDir>
#include <cstdio>

#include "app/TMainFrm.h"
#include "chart/ChartOutput.h"
#include "chart/ChartPage.h"
#include "core/Clock.h"
#include "core/QtTranslation.h"
#include "sim/SimDemo.h"
#include "sim/SimHidController.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: app_print_page OUT.pdf\n");
    return 2;
  }
  InstallQtTranslation(&app);
  const QTemporaryDir settings;
  ManualTime time(EncodeDateTime(2026, 12, 15, 9, 30, 0));
  ScriptedDialogs dialogs;
  SimHidController controller;
  PlugDemoThermostats(controller, time, time);
  TMainFrm frm(&controller, &dialogs, &time, &time,
               settings.filePath(QStringLiteral("Vestaplot.ini")));
  frm.show();
  controller.Start();
  time.Advance(500);
  frm.GraphPage->RecordBtnClick();
  time.Advance(30 * 60 * 1000);
  // The whole record on the automatic scale, as a user would show it before printing.
  frm.cbYAuto->setChecked(true);
  frm.GraphPage->cbYAutoClick();
  frm.cbXAuto->setChecked(true);
  frm.GraphPage->cbXAutoClick();
  QCoreApplication::processEvents();

  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromLocal8Bit(argv[1]));
  if (!PrintChartLandscape(*frm.Chart, printer, frm.PrintHeadingNow())) {
    std::fprintf(stderr, "app_print_page: the printer could not be started\n");
    return 1;
  }
  return 0;
}
