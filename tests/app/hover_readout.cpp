// The demo window recording, with the pointer resting on the chart's newest point, for a picture
// of the values read out beside it, taken on a virtual X display (scripts/screenshot-demo). The
// program runs until it is killed.

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QTimer>

#include "DemoWindow.h"
#include "chart/Chart.h"
#include "chart/ChartPage.h"
#include "chart/ChartSeries.h"
#include "core/QtTranslation.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  InstallQtTranslation(&app);
  DemoWindow demo(&app);
  TMainFrm& frm = demo.frm;
  SimHidController& controller = demo.controller;
  QTimer::singleShot(0, &controller, [&controller] { controller.Start(); });
  // Recording on the automatic vertical scale, so that the traces beside the read-out are seen.
  QTimer::singleShot(300, &frm, [&frm] {
    frm.GraphPage->RecordBtnClick();
    frm.cbYAuto->setChecked(true);
    frm.GraphPage->cbYAutoClick();
  });
  // After a few poll periods the pointer goes to the chart and then onto the newest point.
  QTimer::singleShot(
      5000, &frm, [&frm] { QCursor::setPos(frm.Chart->mapToGlobal(frm.Chart->rect().center())); });
  QTimer::singleShot(5400, &frm, [&frm] {
    const ChartSeries* inner = frm.GraphPage->Series(1);
    if (inner->Count() == 0) return;
    const QPoint at = frm.Chart->PointPosition(inner, inner->Count() - 1).toPoint();
    QCursor::setPos(frm.Chart->mapToGlobal(at - QPoint(2, 0)));
  });
  return app.exec();
}
