#pragma once

#include <QColor>
#include <QString>
#include <vector>

class Chart;
class Dialogs;
class QPainter;
class QPrinter;
class QRectF;

// Printing the chart on one landscape page and copying it to the clipboard as a picture.

// What a printed page says above the chart, so that a sheet explains itself: one line (where the
// record comes from, when it began, when it was printed) and beneath it the series in their
// colours with units. Nothing is printed above the chart when both are empty.
struct PrintHeading {
  struct Entry {
    QString title;
    QColor color;
  };
  QString line;
  std::vector<Entry> legend;
};

// The heading at the top of `page` and the chart as it is shown beneath it, as large as the rest
// of the page allows with the chart's proportions.
void PaintChartPage(Chart& chart, QPainter& painter, const QRectF& page,
                    const PrintHeading& heading);

// Asks with the print dialog, then prints the chart as it is shown now on one landscape page. The
// printer's orientation is put back afterwards, also when printing fails; a failure is reported
// in an error box.
void PrintActionExecute(Chart& chart, QPrinter& printer, Dialogs& dialogs,
                        const PrintHeading& heading = {});

// Prints without asking; false when the printer could not be started.
bool PrintChartLandscape(Chart& chart, QPrinter& printer, const PrintHeading& heading = {});

// Replaces the clipboard's content by the whole chart, as SVG (a vector picture) and as a bitmap
// for programs that take no SVG, in one clipboard item.
void CopyActionExecute(Chart& chart);
