/*
 * Lays out a chart with its heading on a page, prints that page in landscape, and offers the chart
 * to the clipboard. Control runs downwards: PrintActionExecute asks and reports,
 * PrintChartLandscape prepares the printer and opens the painter, and PaintChartPage only draws
 * into the rectangle it is given. No state is kept between calls.
 */
#include "chart/ChartOutput.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cmath>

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

void PaintChartPage(Chart& chart, QPainter& painter, const QRectF& page,
                    const PrintHeading& heading) {
  QRectF rest = page;
  if (!heading.line.isEmpty() || !heading.legend.empty()) {
    // Text in proportion to the page, whatever the printer's resolution.
    const double textHeight = std::max(6.0, page.height() / 42);
    QFont font = painter.font();
    // A pixel size, not a point size, ties the text to the page: a page 4200 pixels high gets text
    // of 100 pixels.
    font.setPixelSize(int(std::lround(textHeight)));
    painter.save();
    painter.setFont(font);
    const QFontMetricsF metrics(font, painter.device());
    const double row = metrics.height() * 1.4;
    painter.setPen(Qt::black);
    const QRectF lineRect(page.left(), page.top(), page.width(), row);
    painter.drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(heading.line, Qt::ElideRight, page.width()));
    // The legend: a stroke of each series' colour and its title.
    double x = page.left();
    // Rows are counted from the page's top: the line fills the first, the legend is centred at 1.5
    // and so fills the second, and the chart starts at 2.2.
    const double middle = page.top() + row * 1.5;
    const double stroke = metrics.height() * 1.6;
    for (const PrintHeading::Entry& entry : heading.legend) {
      painter.setPen(
          QPen(entry.color, std::max(1.0, metrics.height() / 6), Qt::SolidLine, Qt::FlatCap));
      painter.drawLine(QPointF(x, middle), QPointF(x + stroke, middle));
      x += stroke + metrics.height() / 2;
      painter.setPen(Qt::black);
      const double width = metrics.horizontalAdvance(entry.title);
      painter.drawText(QRectF(x, middle - row / 2, width + 1, row),
                       Qt::AlignLeft | Qt::AlignVCenter, entry.title);
      x += width + metrics.height() * 1.5;
    }
    painter.restore();
    rest.setTop(page.top() + row * 2.2);
  }
  // Keep the chart's proportions, as large as the page allows.
  const QSizeF size = QSizeF(chart.RenderSize()).scaled(rest.size(), Qt::KeepAspectRatio);
  // Centred across, flush with the top. A chart of 800 x 600 in a rest of 3000 x 1800 becomes 2400
  // x 1800 and starts 300 from the left.
  const QRectF target(rest.topLeft() + QPointF((rest.width() - size.width()) / 2, 0), size);
  chart.Render(painter, target);
}

bool PrintChartLandscape(Chart& chart, QPrinter& printer, const PrintHeading& heading) {
  // Declared before the painter and so destroyed after it: the orientation changes back only once
  // painting is over, on the early return too.
  const OrientationGuard guard(printer);
  printer.setPageOrientation(QPageLayout::Landscape);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // The painter's origin is the top left of the printable area.
  const QRectF page(QPointF(0, 0),
                    printer.pageLayout().paintRectPixels(printer.resolution()).size());
  PaintChartPage(chart, painter, page, heading);
  return painter.end();
}

void PrintActionExecute(Chart& chart, QPrinter& printer, Dialogs& dialogs,
                        const PrintHeading& heading) {
  // A false answer ends here without an error box.
  if (!dialogs.Print(printer)) return;
  if (!PrintChartLandscape(chart, printer, heading))
    dialogs.Error(QString(Strings::kPrintFailed).arg(printer.printerName()));
}

void CopyActionExecute(Chart& chart) {
  // One object carries both formats, since a second setMimeData would replace the first.
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("image/svg+xml"), chart.ToSvg());
  mime->setImageData(chart.ToImage());
  QGuiApplication::clipboard()->setMimeData(mime);  // the clipboard takes ownership
}
