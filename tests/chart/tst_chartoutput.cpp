/*
 * Checks what a chart puts out: the page drawn by PaintChartPage, the PDF printed by
 * PrintActionExecute and the clipboard content set by CopyActionExecute. The heading test paints
 * into an image and scans its pixels, so it needs no printer. The print tests point a QPrinter at
 * a PDF file, queue the dialog answers in ScriptedDialogs before the call, and afterwards examine
 * the file or the printer's layout. Every test builds its own Chart.
 */
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "chart/Chart.h"
#include "chart/ChartOutput.h"
#include "chart/ChartSeries.h"
#include "testing/ScriptedDialogs.h"

namespace {

// Page objects and the media box of each, read from a PDF that Qt wrote (uncompressed
// dictionaries).
struct PdfPages {
  int count = 0;
  // One entry per /MediaBox match, in file order. It is filled independently of count, so check
  // that it isn't empty before calling first().
  QList<QSizeF> sizes;
};

// A file that can't be opened gives a count of 0 and no sizes, so a PDF that was never written
// fails the caller's count check.
PdfPages ReadPdfPages(const QString& path) {
  QFile file(path);
  PdfPages pages;
  if (!file.open(QIODevice::ReadOnly)) return pages;
  // Latin-1 maps each byte to one character, so binary streams in the PDF can't upset the
  // decoding.
  const QString text = QString::fromLatin1(file.readAll());
  // The page tree node, "/Type /Pages", must not count as a page: there is no word boundary
  // between "Page" and "s".
  static const QRegularExpression page(QStringLiteral("/Type\\s*/Page\\b(?!s)"));
  pages.count = static_cast<int>(text.count(page));
  static const QRegularExpression box(
      QStringLiteral("/MediaBox\\s*\\[\\s*([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)"));
  for (auto it = box.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    // The box holds two opposite corners: [0 0 842 595] gives 842 by 595, a landscape page.
    pages.sizes.append(QSizeF(m.captured(3).toDouble() - m.captured(1).toDouble(),
                              m.captured(4).toDouble() - m.captured(2).toDouble()));
  }
  return pages;
}

}  // namespace

class TestChartOutput : public QObject {
  Q_OBJECT
 private slots:
  // The page explains itself: a line of text and a legend of the series in their colours above
  // the chart, which keeps its proportions below them; without a heading the chart starts at the
  // top.
  void headingAboveTheChart() {
    Chart chart;
    chart.resize(900, 560);
    ChartSeries* s = chart.AddSeries();
    s->AddXY(1, 1);
    s->AddXY(2, 2);
    PrintHeading heading;
    heading.line = QStringLiteral("Термостат KV-1 (Lab Thermostat) — напечатано 15/12/2026");
    heading.legend = {{QStringLiteral("Tвнутр, °C"), QColor(0, 0, 255)},
                      {QStringLiteral("Tвнеш, °C"), QColor(255, 0, 255)},
                      {QStringLiteral("Мощность, %"), QColor(128, 128, 128)}};
    auto paint = [&](const PrintHeading& h) {
      QImage page(1100, 780, QImage::Format_RGB32);
      // A new QImage has uninitialised pixels; after the fill, whatever isn't white was painted.
      page.fill(Qt::white);
      QPainter painter(&page);
      PaintChartPage(chart, painter, QRectF(page.rect()), h);
      return page;
    };
    // The first row from the top that holds a pixel of the given colour, -1 when none does.
    auto firstRowOf = [](const QImage& image, QRgb colour) {
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (image.pixel(x, y) == colour) return y;
      return -1;
    };
    // The first row that is mostly the black of the plot area.
    auto plotTop = [](const QImage& image) {
      for (int y = 0; y < image.height(); ++y) {
        int black = 0;
        for (int x = 0; x < image.width(); ++x) black += image.pixel(x, y) == qRgb(0, 0, 0);
        // On the 1100 pixel wide page a row needs more than 550 black pixels, so the scattered
        // dark pixels of text don't pass for the plot area.
        if (black > image.width() / 2) return y;
      }
      return -1;
    };
    const QImage bare = paint({});
    const QImage headed = paint(heading);
    // Both pages have the same size, so the shift of the plot's top edge is the height the heading
    // takes.
    const int band = plotTop(headed) - plotTop(bare);
    QVERIFY2(band > 30, qPrintable(QString::number(band)));
    for (const PrintHeading::Entry& entry : heading.legend) {
      // The colour must turn up above the plot, so a series line of the same colour inside the
      // chart can't satisfy this; a row of -1 (not found) fails too.
      const int row = firstRowOf(headed, entry.color.rgb());
      QVERIFY2(row > 0 && row < plotTop(headed), qPrintable(entry.title));
    }
    // Text in the band above the legend.
    bool text = false;
    // Only the upper third is searched because the legend's blue has a qGray of 39 and would
    // itself pass as dark text.
    for (int y = 0; y < band / 3 && !text; ++y)
      for (int x = 0; x < 400 && !text; ++x) text = qGray(headed.pixel(x, y)) < 100;
    QVERIFY(text);
  }

  void printsOneLandscapePageAndRestoresTheOrientation_data() {
    QTest::addColumn<bool>("withData");
    QTest::addColumn<int>("orientation");
    QTest::newRow("empty chart, portrait printer") << false << int(QPageLayout::Portrait);
    QTest::newRow("data, landscape printer") << true << int(QPageLayout::Landscape);
  }
  void printsOneLandscapePageAndRestoresTheOrientation() {
    QFETCH(bool, withData);
    QFETCH(int, orientation);
    QTemporaryDir dir;
    Chart chart;
    chart.resize(900, 560);
    if (withData) {
      ChartSeries* s = chart.AddSeries();
      // x counts in days, so the points lie one second apart and span 99 seconds; y cycles through
      // 0 to 6.
      for (int i = 0; i < 100; ++i) s->AddXY(45000 + i / 86400.0, i % 7);
    }
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("chart.pdf")));
    printer.setPageOrientation(static_cast<QPageLayout::Orientation>(orientation));
    ScriptedDialogs dialogs;
    dialogs.ExpectPrint(true);
    PrintActionExecute(chart, printer, dialogs);
    QCOMPARE(dialogs.Pending(), 0);
    // Read after printing: the printer has its own orientation back, while the page in the file
    // must still be landscape.
    QCOMPARE(int(printer.pageLayout().orientation()), orientation);
    const PdfPages pages = ReadPdfPages(printer.outputFileName());
    QCOMPARE(pages.count, 1);
    QVERIFY(!pages.sizes.isEmpty());
    QVERIFY2(pages.sizes.first().width() > pages.sizes.first().height(), "not landscape");
  }

  void cancelledPrintDialogPrintsNothing() {
    QTemporaryDir dir;
    Chart chart;
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("chart.pdf")));
    ScriptedDialogs dialogs;
    dialogs.ExpectPrint(false);
    PrintActionExecute(chart, printer, dialogs);
    QVERIFY(!QFile::exists(printer.outputFileName()));
  }

  void failedPrintIsReportedAndTheOrientationRestored() {
    Chart chart;
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The folder is missing, so the output file can't be created and printing fails after the
    // dialog was accepted.
    printer.setOutputFileName(QStringLiteral("/nonexistent-folder/chart.pdf"));
    // Portrait differs from the landscape used for printing, so an orientation left unrestored
    // would show.
    printer.setPageOrientation(QPageLayout::Portrait);
    ScriptedDialogs dialogs;
    dialogs.ExpectPrint(true).ExpectError();
    PrintActionExecute(chart, printer, dialogs);
    QCOMPARE(dialogs.Pending(), 0);
    QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
  }

  void copyPutsSvgAndPngOnTheClipboard_data() {
    QTest::addColumn<bool>("withData");
    QTest::newRow("empty chart") << false;
    QTest::newRow("data") << true;
  }
  void copyPutsSvgAndPngOnTheClipboard() {
    QFETCH(bool, withData);
    Chart chart;
    chart.resize(640, 400);
    if (withData) {
      ChartSeries* s = chart.AddSeries();
      s->AddXY(45000, 1);
      s->AddXY(45000.001, 2);
    }
    CopyActionExecute(chart);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    QVERIFY(mime->hasFormat(QStringLiteral("image/svg+xml")));
    QVERIFY(mime->data(QStringLiteral("image/svg+xml")).contains("<svg"));
    QVERIFY(mime->hasImage());
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    QCOMPARE(image.size(), QSize(640, 400));
  }
};

// The charts and the clipboard need a running application object, which this macro creates before
// the tests start.
QTEST_MAIN(TestChartOutput)
#include "tst_chartoutput.moc"
