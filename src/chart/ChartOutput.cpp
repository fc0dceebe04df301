#include "chart/ChartOutput.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include "chart/Chart.h"
#include "core/Dialogs.h"
#include "core/Strings.h"

namespace {

// Puts the printer's orientation back however printing ends.
class OrientationGuard {
 public:
  explicit OrientationGuard(QPrinter& printer)
      : printer_(printer), saved_(printer.pageLayout().orientation()) {}
  ~OrientationGuard() { printer_.setPageOrientation(saved_); }
  OrientationGuard(const OrientationGuard&) = delete;
  OrientationGuard& operator=(const OrientationGuard&) = delete;

 private:
  QPrinter& printer_;
  QPageLayout::Orientation saved_;
};

}  // namespace

bool PrintChartLandscape(Chart& chart, QPrinter& printer) {
  const OrientationGuard guard(printer);
  printer.setPageOrientation(QPageLayout::Landscape);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // Keep the chart's proportions, as large as the page allows.
  // The painter's origin is the top left of the printable area.
  const QRectF page(QPointF(0, 0),
                    printer.pageLayout().paintRectPixels(printer.resolution()).size());
  const QSizeF size = QSizeF(chart.RenderSize()).scaled(page.size(), Qt::KeepAspectRatio);
  const QRectF target(page.topLeft() + QPointF((page.width() - size.width()) / 2, 0), size);
  chart.Render(painter, target);
  return painter.end();
}

void PrintActionExecute(Chart& chart, QPrinter& printer, Dialogs& dialogs) {
  if (!dialogs.Print(printer)) return;
  if (!PrintChartLandscape(chart, printer))
    dialogs.Error(QString(Strings::kPrintFailed).arg(printer.printerName()));
}

void CopyActionExecute(Chart& chart) {
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("image/svg+xml"), chart.ToSvg());
  mime->setImageData(chart.ToImage());
  QGuiApplication::clipboard()->setMimeData(mime);  // the clipboard takes ownership
}
