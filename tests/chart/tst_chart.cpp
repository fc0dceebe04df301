#include <QPainter>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "chart/Chart.h"
#include "chart/ChartPlot.h"
#include "core/Clock.h"
#include "testing/ManualTime.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSecond = 1.0 / 86400;

// A chart of one series on manual time, shown on the screen.
struct ShownChart {
  ShownChart() {
    chart.resize(400, 300);
    series = chart.AddSeries();
    chart.show();
  }
  ManualTime time;
  Chart chart{time};
  ChartSeries* series = nullptr;
};

}  // namespace

class TestChart : public QObject {
  Q_OBJECT

 private slots:
  void look();
  void extremesOverSeries();
  void setMinMax_data();
  void setMinMax();
  void setMinMaxFarFromZero_data();
  void setMinMaxFarFromZero();
  void automaticFitsAtDraw();
  void redrawsOncePerFrame_data();
  void redrawsOncePerFrame();
  void heldRedrawWaitsForRelease_data();
  void heldRedrawWaitsForRelease();
  void hiddenChartDrawsOnceWhenShown();
  void scrollLimits_data();
  void scrollLimits();
  void timeLabels_data();
  void timeLabels();
  void valueLabels_data();
  void valueLabels();
  void labelWriter();
  void labelsWidenToFit();
  void seriesClick_data();
  void seriesClick();
  void handCursorOverSeries();
  void renderKeepsTextScale();
  void denseColumnsCoverTheData();
  void screenAndPictureAgree();
  void pictureAfterNewPointsShowsThem();
  void opaqueBufferDrawsTheStockPicture_data();
  void opaqueBufferDrawsTheStockPicture();
  void windowGetsTheStockPicture();
  void svgAndImage();
};

void TestChart::look() {
  Chart chart;
  QCOMPARE(chart.objectName(), QStringLiteral("Chart"));
  QVERIFY(!chart.LegendVisible());
  chart.SetHint(QStringLiteral("a\nb"));
  QCOMPARE(chart.toolTip(), QStringLiteral("a\nb"));
  QCOMPARE(chart.BottomAxis().Increment(), kSecond);
  QCOMPARE(chart.RightAxis().Increment(), 0.0001);
  chart.resize(400, 300);
  chart.BottomAxis().SetMinMax(0, 1);
  chart.RightAxis().SetMinMax(0, 1);
  const QImage image = chart.ToImage();
  QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
  QCOMPARE(image.pixelColor(image.width() / 3, image.height() / 3), QColor(Qt::black));
}

void TestChart::extremesOverSeries() {
  Chart chart;
  ChartSeries* a = chart.AddSeries();
  ChartSeries* b = chart.AddSeries();
  QCOMPARE(chart.Series(1), b);
  QCOMPARE(chart.Series(2), nullptr);
  QCOMPARE(chart.MaxXValue(), 0.0);
  QCOMPARE(chart.MinXValue(), 0.0);
  a->AddXY(10, 1);
  a->AddXY(12, kNaN);
  b->AddXY(kInf, 3);
  b->AddXY(9, kInf);
  QCOMPARE(chart.MinXValue(), 9.0);
  QCOMPARE(chart.MaxXValue(), 12.0);
  QCOMPARE(b->MinYValue(), 3.0);
  QCOMPARE(b->MaxYValue(), 3.0);
  QCOMPARE(a->Count(), 2);
  QVERIFY(std::isnan(a->YValue(1)));
  QVERIFY(std::isnan(a->XValue(2)));  // outside the series
  a->SetActive(false);
  QCOMPARE(chart.MinXValue(), 9.0);
  QCOMPARE(chart.MaxXValue(), 9.0);
  a->Clear();
  QCOMPARE(a->Count(), 0);
}

void TestChart::setMinMax_data() {
  QTest::addColumn<double>("min");
  QTest::addColumn<double>("max");
  QTest::addColumn<double>("expectedMin");
  QTest::addColumn<double>("expectedMax");

  QTest::newRow("plain") << -20.0 << 20.0 << -20.0 << 20.0;
  QTest::newRow("reversed is swapped") << 45.0 << 5.0 << 5.0 << 45.0;
  QTest::newRow("no span is widened about the value") << 25.0 << 25.0 << 25 - 5e-11 << 25 + 5e-11;
  QTest::newRow("a span below the limit") << 0.0 << 1e-12 << 5e-13 - 5e-11 << 5e-13 + 5e-11;
  QTest::newRow("a span of exactly the limit") << 0.0 << 1e-10 << 0.0 << 1e-10;
}

void TestChart::setMinMax() {
  QFETCH(double, min);
  QFETCH(double, max);
  QFETCH(double, expectedMin);
  QFETCH(double, expectedMax);
  Chart chart;
  ChartAxis& axis = chart.RightAxis();
  axis.SetAutomatic(true);
  axis.SetMinMax(min, max);
  QVERIFY(!axis.Automatic());
  QCOMPARE(axis.Minimum(), expectedMin);
  QCOMPARE(axis.Maximum(), expectedMax);
}

// Where 1e-10 is below the spacing of doubles the axis must still get two distinct ends.
void TestChart::setMinMaxFarFromZero_data() {
  QTest::addColumn<double>("value");
  QTest::newRow("a million") << 1e6;
  QTest::newRow("a date-time far out") << 2e9;
  QTest::newRow("huge") << 1e300;
  QTest::newRow("infinite") << kInf;
  QTest::newRow("minus infinite") << -kInf;
}

void TestChart::setMinMaxFarFromZero() {
  QFETCH(double, value);
  Chart chart;
  chart.resize(300, 200);
  chart.RightAxis().SetMinMax(value, value);
  const double min = chart.RightAxis().Minimum(), max = chart.RightAxis().Maximum();
  QVERIFY(std::isfinite(min) && std::isfinite(max));
  QVERIFY(max > min);
  // Beyond 1e249 the axis stays at that limit, which the plot still accepts.
  if (std::abs(value) < 1e249) QVERIFY(min <= value && value <= max);
  chart.Redraw();  // and the plot accepts the range and draws
  QVERIFY(!chart.ToImage().isNull());
}

void TestChart::automaticFitsAtDraw() {
  Chart chart;
  chart.resize(400, 300);
  ChartSeries* a = chart.AddSeries();
  ChartSeries* b = chart.AddSeries();
  a->AddXY(100, 5);
  a->AddXY(101, kNaN);
  b->AddXY(102, -kInf);
  b->AddXY(103, 7);
  chart.BottomAxis().SetMinMax(0, 1);
  chart.RightAxis().SetMinMax(0, 1);
  chart.BottomAxis().SetAutomatic(true);
  chart.RightAxis().SetAutomatic(true);
  // The range is the one of the last draw until the chart draws again.
  QCOMPARE(chart.BottomAxis().Maximum(), 1.0);
  chart.Redraw();
  QVERIFY(chart.BottomAxis().Automatic());
  QCOMPARE(chart.BottomAxis().Minimum(), 100.0);
  QCOMPARE(chart.BottomAxis().Maximum(), 103.0);
  QCOMPARE(chart.RightAxis().Minimum(), 5.0);
  QCOMPARE(chart.RightAxis().Maximum(), 7.0);
  // A queued draw does the same once the event loop runs.
  a->AddXY(104, 9);
  QTRY_COMPARE(chart.RightAxis().Maximum(), 9.0);
  QCOMPARE(chart.BottomAxis().Maximum(), 104.0);
}

void TestChart::redrawsOncePerFrame_data() {
  QTest::addColumn<QList<int>>("changesAtMs");
  QTest::addColumn<int>("redraws");
  QTest::newRow("at once") << QList<int>{0, 0, 0} << 1;
  QTest::newRow("within one frame") << QList<int>{0, 5, Chart::kFrameMs - 1} << 1;
  // A change as the frame ends comes after its redraw and starts the next frame.
  QTest::newRow("as the frame ends") << QList<int>{0, Chart::kFrameMs} << 2;
  QTest::newRow("two frames") << QList<int>{0, 10, 20} << 2;
  QTest::newRow("replies 20 ms apart") << QList<int>{0, 20, 40} << 3;
}

void TestChart::redrawsOncePerFrame() {
  QFETCH(QList<int>, changesAtMs);
  QFETCH(int, redraws);
  ShownChart shown;
  ManualTime& time = shown.time;
  Chart& chart = shown.chart;
  ChartSeries* series = shown.series;
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  QVERIFY(!chart.RedrawPending());
  const long long before = chart.RedrawCount();
  for (const int at : changesAtMs) {
    time.Advance(at - time.NowMs());
    series->AddXY(at, at);
    QVERIFY(chart.RedrawPending());
  }
  // Turning the event loop draws nothing; the frame's end does.
  QCoreApplication::processEvents();
  time.Advance(1000);
  QCOMPARE(chart.RedrawCount() - before, redraws);
  QVERIFY(!chart.RedrawPending());
  // Nothing changed, nothing drawn.
  time.Advance(1000);
  QCOMPARE(chart.RedrawCount() - before, redraws);
}

void TestChart::heldRedrawWaitsForRelease_data() {
  QTest::addColumn<QList<int>>("holdsAtMs");  // each with a change
  QTest::addColumn<int>("releaseAtMs");       // -1: never released
  QTest::addColumn<int>("drawnAtMs");
  QTest::newRow("released within the frame") << QList<int>{0} << 5 << Chart::kFrameMs;
  QTest::newRow("released after two frames") << QList<int>{0, 20} << 40 << 40 + Chart::kFrameMs;
  // The latest hold's time runs out: drawn 50 ms after the last change.
  QTest::newRow("never released") << QList<int>{0, 20} << -1 << 70;
  QTest::newRow("released after it ran out") << QList<int>{0} << 60 << 50;
}

void TestChart::heldRedrawWaitsForRelease() {
  QFETCH(QList<int>, holdsAtMs);
  QFETCH(int, releaseAtMs);
  QFETCH(int, drawnAtMs);
  ShownChart shown;
  ManualTime& time = shown.time;
  Chart& chart = shown.chart;
  ChartSeries* series = shown.series;
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  QVERIFY(!chart.RedrawPending());
  const long long before = chart.RedrawCount();
  const std::int64_t start = time.NowMs();
  QList<int> drawnAt;
  for (int ms = 0; ms <= 200; ++ms) {
    if (holdsAtMs.contains(ms)) {
      chart.HoldRedraw();
      series->AddXY(ms, ms);
    }
    if (ms == releaseAtMs) chart.ReleaseRedraw();
    if (chart.RedrawCount() - before > drawnAt.size()) drawnAt << ms;
    time.Advance(start + ms + 1 - time.NowMs());
  }
  QCOMPARE(drawnAt, QList<int>{drawnAtMs});
  QVERIFY(!chart.RedrawHeld());
}

void TestChart::hiddenChartDrawsOnceWhenShown() {
  ManualTime time;
  QWidget window;
  window.resize(400, 300);
  auto* chart = new Chart(time, &window);
  chart->resize(400, 300);
  ChartSeries* series = chart->AddSeries();
  chart->RightAxis().SetAutomatic(true);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  chart->hide();
  const long long before = chart->RedrawCount();
  for (int i = 0; i < 20; ++i) {
    series->AddXY(i, i);
    time.Advance(100);
    QCoreApplication::processEvents();
  }
  QCOMPARE(chart->RedrawCount(), before);
  QVERIFY(chart->RedrawPending());
  // An automatic range follows the data all the same, for what reads it while the chart is hidden.
  QCOMPARE(chart->RightAxis().Maximum(), 19.0);
  // Resized while hidden, then shown: one draw.
  chart->resize(500, 350);
  chart->show();
  QCOMPARE(chart->RedrawCount(), before + 1);
  QCoreApplication::processEvents();
  time.Advance(1000);
  QCOMPARE(chart->RedrawCount(), before + 1);
  // Run now, a waiting redraw does not wait for the frame's end.
  series->AddXY(20, 25);
  chart->RunPendingRedraw();
  QCOMPARE(chart->RedrawCount(), before + 2);
  QCOMPARE(chart->RightAxis().Maximum(), 25.0);
  chart->RunPendingRedraw();
  time.Advance(1000);
  QCOMPARE(chart->RedrawCount(), before + 2);
}

void TestChart::scrollLimits_data() {
  QTest::addColumn<QList<double>>("xs");  // X values of the data
  QTest::addColumn<double>("offset");
  QTest::addColumn<bool>("checkLimits");
  QTest::addColumn<double>("expectedMin");  // axis starts at [0, 10]

  QTest::newRow("forward, data beyond the end") << QList<double>{5, 11} << 1.0 << true << 1.0;
  QTest::newRow("forward, data ending on the end") << QList<double>{5, 10} << 1.0 << true << 0.0;
  QTest::newRow("forward, data inside") << QList<double>{5} << 1.0 << true << 0.0;
  QTest::newRow("back, data before the start") << QList<double>{-1, 5} << -1.0 << true << -1.0;
  QTest::newRow("back, data inside") << QList<double>{0, 5} << -1.0 << true << 0.0;
  QTest::newRow("forward without a check") << QList<double>{5} << 2.5 << false << 2.5;
  QTest::newRow("back without a check") << QList<double>{} << -4.0 << false << -4.0;
  QTest::newRow("empty chart counts as 0, inside") << QList<double>{} << 1.0 << true << 0.0;
  QTest::newRow("gaps are not data") << QList<double>{5, kInf, kNaN} << 1.0 << true << 0.0;
}

void TestChart::scrollLimits() {
  QFETCH(QList<double>, xs);
  QFETCH(double, offset);
  QFETCH(bool, checkLimits);
  QFETCH(double, expectedMin);
  Chart chart;
  ChartSeries* series = chart.AddSeries();
  for (double x : xs) series->AddXY(x, 1);
  ChartAxis& axis = chart.BottomAxis();
  axis.SetMinMax(0, 10);
  axis.Scroll(offset, checkLimits);
  QCOMPARE(axis.Minimum(), expectedMin);
  QCOMPARE(axis.Maximum(), expectedMin + 10);
  QVERIFY(!axis.Automatic());
}

void TestChart::timeLabels_data() {
  QTest::addColumn<QString>("format");
  QTest::addColumn<double>("offset");  // days after 00:00 on the 1st of the month
  QTest::addColumn<QString>("firstLabel");

  const QString shortFormat = QStringLiteral("h:nn:ss");
  const QString longFormat = QStringLiteral(" d h:nn:ss");
  QTest::newRow("start, short") << shortFormat << 0.0 << QStringLiteral("0:00:00");
  QTest::newRow("one day, short") << shortFormat << 1.0 << QStringLiteral("0:00:00");
  QTest::newRow("one day, long") << longFormat << 1.0 << QStringLiteral(" 2 0:00:00");
  QTest::newRow("one day and a second, long")
      << longFormat << 1 + kSecond << QStringLiteral(" 2 0:00:01");
  QTest::newRow("late in the day")
      << longFormat << 2 + 13 * 3600 * kSecond + 7 * kSecond << QStringLiteral(" 3 13:00:07");
}

void TestChart::timeLabels() {
  QFETCH(QString, format);
  QFETCH(double, offset);
  QFETCH(QString, firstLabel);
  Chart chart;
  const double base = EncodeDateTime(2024, 3, 1) + offset;
  chart.BottomAxis().SetDateTimeFormat(format);
  QCOMPARE(chart.BottomAxis().DateTimeFormat(), format);
  // Five seconds over a wide axis: one label per second, never finer.
  chart.BottomAxis().SetMinMax(base, base + 5 * kSecond);
  const QStringList labels = chart.BottomAxis().Labels(2000);
  QCOMPARE(labels.size(), 6);
  QCOMPARE(labels.first(), firstLabel);
}

void TestChart::valueLabels_data() {
  QTest::addColumn<double>("limit");
  QTest::addColumn<QStringList>("labels");

  QTest::newRow("below the smallest step") << 0.00002 << QStringList{QStringLiteral("0")};
  QTest::newRow("the smallest step")
      << 0.0002 << QStringList{"-0.0002", "-0.0001", "0", "0.0001", "0.0002"};
  QTest::newRow("thousands") << 2000.0 << QStringList{"-2,000", "-1,000", "0", "1,000", "2,000"};
}

void TestChart::valueLabels() {
  QFETCH(double, limit);
  QFETCH(QStringList, labels);
  Chart chart;
  chart.RightAxis().SetMinMax(-limit, limit);
  // A short axis: the labels of the widened step.
  const QStringList shown = chart.RightAxis().Labels(100);
  QCOMPARE(shown, labels);
}

void TestChart::labelWriter() {
  Chart chart;
  const double base = EncodeDateTime(2024, 1, 31);
  chart.BottomAxis().SetDateTimeFormat(QStringLiteral(" d h:nn:ss"));
  chart.BottomAxis().SetMinMax(base, base + 2 * kSecond);
  QCOMPARE(chart.BottomAxis().Labels(2000).first(), QStringLiteral(" 31 0:00:00"));
  chart.BottomAxis().SetDateTimeWriter([](const QString& format, double x) {
    return format + QString::number(qRound((x - std::floor(x)) * 86400));
  });
  QCOMPARE(chart.BottomAxis().Labels(2000),
           QStringList({" d h:nn:ss0", " d h:nn:ss1", " d h:nn:ss2"}));
  chart.BottomAxis().SetDateTimeWriter({});
  QCOMPARE(chart.BottomAxis().Labels(2000).last(), QStringLiteral(" 31 0:00:02"));
}

void TestChart::labelsWidenToFit() {
  Chart chart;
  const double base = EncodeDateTime(2024, 3, 1);
  chart.BottomAxis().SetDateTimeFormat(QStringLiteral(" d h:nn:ss"));
  chart.BottomAxis().SetMinMax(base, base + 1.0 / 24);
  const QStringList wide = chart.BottomAxis().Labels(4000);
  const QStringList narrow = chart.BottomAxis().Labels(300);
  QVERIFY(narrow.size() >= 2);
  QVERIFY(narrow.size() < wide.size());
  const int labelWidth = QFontMetrics(QFont()).horizontalAdvance(narrow.first());
  QVERIFY(narrow.size() * labelWidth <= 300);
}

void TestChart::seriesClick_data() {
  QTest::addColumn<Qt::MouseButton>("button");
  QTest::newRow("left") << Qt::LeftButton;
  QTest::newRow("right") << Qt::RightButton;
}

void TestChart::seriesClick() {
  QFETCH(Qt::MouseButton, button);
  Chart chart;
  chart.resize(600, 400);
  ChartSeries* flat = chart.AddSeries();
  ChartSeries* rising = chart.AddSeries();
  for (int i = 0; i <= 20; ++i) {
    flat->AddXY(i, 2);
    rising->AddXY(i, i);
  }
  chart.BottomAxis().SetMinMax(-1, 21);
  chart.RightAxis().SetMinMax(-1, 21);
  chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  chart.Redraw();
  QWidget* plot = chart.findChild<QWidget*>(QStringLiteral("ChartPlot"));
  QVERIFY(plot);
  QSignalSpy seriesSpy(&chart, &Chart::SeriesClicked);
  QSignalSpy clickSpy(&chart, &Chart::Clicked);

  // On a point, and on a line between two points (the nearer end is taken).
  const QPointF p7 = chart.PointPosition(rising, 7);
  const QPointF p8 = chart.PointPosition(rising, 8);
  QTest::mouseClick(plot, button, {}, p7.toPoint());
  QTest::mouseClick(plot, button, {}, (p7 * 0.3 + p8 * 0.7).toPoint());
  QCOMPARE(seriesSpy.size(), 2);
  QCOMPARE(seriesSpy[0][0].value<ChartSeries*>(), rising);
  QCOMPARE(seriesSpy[0][1].toInt(), 7);
  QCOMPARE(seriesSpy[0][2].value<Qt::MouseButton>(), button);
  QCOMPARE(seriesSpy[1][1].toInt(), 8);

  const QPointF f15 = chart.PointPosition(flat, 15);
  QTest::mouseClick(plot, button, {}, f15.toPoint() + QPoint(0, 2));
  QCOMPARE(seriesSpy.size(), 3);
  QCOMPARE(seriesSpy[2][0].value<ChartSeries*>(), flat);
  QCOMPARE(seriesSpy[2][1].toInt(), 15);

  // Away from every line only the chart click comes (it is a left-button click).
  QTest::mouseClick(plot, button, {}, (chart.PointPosition(flat, 15) + QPointF(0, -60)).toPoint());
  QCOMPARE(seriesSpy.size(), 3);
  QCOMPARE(clickSpy.size(), button == Qt::LeftButton ? 4 : 0);
}

void TestChart::handCursorOverSeries() {
  Chart chart;
  chart.resize(600, 400);
  ChartSeries* series = chart.AddSeries();
  series->SetCursor(Qt::PointingHandCursor);
  for (int i = 0; i <= 10; ++i) series->AddXY(i, 5);
  chart.BottomAxis().SetMinMax(0, 10);
  chart.RightAxis().SetMinMax(0, 10);
  chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  chart.Redraw();
  QWidget* plot = chart.findChild<QWidget*>(QStringLiteral("ChartPlot"));
  const QPoint on = chart.PointPosition(series, 5).toPoint();
  QTest::mouseMove(plot, on);
  QTRY_COMPARE(plot->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(plot, on + QPoint(0, 80));
  QTRY_COMPARE(plot->cursor().shape(), Qt::ArrowCursor);
}

// Printing lays the chart out at screen resolution and scales it to the page; on a device of
// high resolution the labels must not grow relative to the chart.
void TestChart::renderKeepsTextScale() {
  Chart chart;
  chart.resize(600, 400);
  ChartSeries* series = chart.AddSeries();
  series->SetColor(Qt::blue);
  series->SetPenWidth(2);
  for (int i = 0; i <= 100; ++i) series->AddXY(45000 + i * kSecond, std::sin(i / 10.0));
  chart.BottomAxis().SetMinMax(45000, 45000 + 100 * kSecond);
  chart.RightAxis().SetMinMax(-2, 2);

  auto render = [&](int dpi) {
    QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    chart.Render(painter, QRectF(0, 0, 1200, 800));
    return image;
  };
  const QImage screen = render(96);
  const QImage printer = render(1200);
  int differing = 0;
  for (int y = 0; y < screen.height(); ++y)
    for (int x = 0; x < screen.width(); ++x)
      if (std::abs(qGray(screen.pixel(x, y)) - qGray(printer.pixel(x, y))) > 64) ++differing;
  QVERIFY2(differing < screen.width() * screen.height() / 200,
           qPrintable(QString::number(differing)));
  QVERIFY(chart.BottomAxis().Labels(1000).size() > 2);
}

// Drawn with many points per pixel column, each column of the picture must reach the data's
// highest and lowest point there, and go no further than its neighbours' points and the pen.
void TestChart::denseColumnsCoverTheData() {
  Chart chart;
  chart.resize(600, 400);
  ChartSeries* series = chart.AddSeries();
  series->SetColor(Qt::red);
  series->SetPenWidth(2);
  std::mt19937 rng(3);
  std::normal_distribution<double> step(0, 0.05);
  double y = 0;
  for (int i = 0; i < 100000; ++i) series->AddXY(i * kSecond, y += step(rng));
  chart.BottomAxis().SetMinMax(0, 100000 * kSecond);
  chart.RightAxis().SetMinMax(series->MinYValue() - 1, series->MaxYValue() + 1);
  const QImage image = chart.ToImage();
  std::map<int, std::pair<double, double>> extent;
  for (int i = 0; i < series->Count(); ++i) {
    const QPointF p = chart.PointPosition(series, i);
    auto [it, fresh] = extent.try_emplace(int(std::floor(p.x())), p.y(), p.y());
    it->second = {std::min(it->second.first, p.y()), std::max(it->second.second, p.y())};
  }
  auto red = [&](int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.red() > 128 && c.green() < 100;
  };
  int checked = 0;
  for (const auto& [x, span] : extent) {
    if (!extent.count(x - 2) || !extent.count(x + 2)) continue;  // the plot's edges
    double lo = span.first, hi = span.second;
    for (int n = x - 2; n <= x + 1; ++n) {
      lo = std::min(lo, extent[n].first);
      hi = std::max(hi, extent[n].second);
    }
    bool top = false, bottom = false;
    for (int row = 0; row < image.height(); ++row) {
      if (!red(x, row)) continue;
      QVERIFY2(row >= lo - 3 && row <= hi + 3, qPrintable(QStringLiteral("column %1").arg(x)));
      top |= std::abs(row - span.first) <= 2;
      bottom |= std::abs(row - span.second) <= 2;
    }
    QVERIFY2(top && bottom, qPrintable(QStringLiteral("column %1").arg(x)));
    ++checked;
  }
  QVERIFY(checked > 400);
}

// On screen the bars of dense columns are written straight into pixels; in a picture (printing,
// the clipboard) they are rectangles. Both must give the same pixels.
void TestChart::screenAndPictureAgree() {
  Chart chart;
  chart.resize(600, 400);
  const QColor colors[] = {Qt::red, Qt::green, Qt::blue};
  std::mt19937 rng(5);
  std::normal_distribution<double> step(0, 0.3);
  for (int k = 0; k < 3; ++k) {
    ChartSeries* series = chart.AddSeries();
    series->SetColor(colors[k]);
    series->SetPenWidth(k + 1);
    double y = k * 5;
    // Dense columns, a few sparse stretches and gaps, overlapping the other series.
    for (int i = 0; i < 60000; ++i)
      series->AddXY((i < 50000 ? i : 50000 + (i - 50000) * 40) * kSecond,
                    i % 5000 == 7 ? kNaN : (y += step(rng)));
  }
  chart.BottomAxis().SetAutomatic(true);
  chart.RightAxis().SetAutomatic(true);
  chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  chart.Redraw();
  const QImage screen = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage picture = chart.ToImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(screen.size(), picture.size());
  // The grid's dots and the antialiased edges of lines are drawn differently in a picture; the
  // bars are the series' own opaque colours.
  auto series = [&](QRgb pixel) {
    for (int k = 0; k < 3; ++k)
      if ((pixel & 0xffffff) == (colors[k].rgb() & 0xffffff)) return k + 1;
    return 0;
  };
  int coloured = 0;
  for (int y = 0; y < screen.height(); ++y)
    for (int x = 0; x < screen.width(); ++x) {
      const int k = series(screen.pixel(x, y));
      coloured += k != 0;
      QVERIFY2(k == series(picture.pixel(x, y)),
               qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
    }
  QVERIFY(coloured > 10000);
}

// A redraw reads every line before it draws; a picture taken later, after more points came and
// before the next redraw, reads them afresh.
void TestChart::pictureAfterNewPointsShowsThem() {
  Chart chart;
  chart.resize(600, 400);
  ChartSeries* series = chart.AddSeries();
  series->SetColor(Qt::red);
  series->SetPenWidth(2);
  chart.BottomAxis().SetMinMax(0, 60000 * kSecond);
  chart.RightAxis().SetMinMax(-5, 25);
  for (int i = 0; i < 30000; ++i) series->AddXY(i * kSecond, 0);
  chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  chart.Redraw();
  for (int i = 30000; i < 60000; ++i) series->AddXY(i * kSecond, 20);
  const QImage before = chart.ToImage();
  chart.Redraw();
  QCOMPARE(before, chart.ToImage());
  // The new points are drawn: red on the right half at the height of 20.
  int red = 0;
  for (int x = before.width() / 2; x < before.width() - 60; ++x)
    for (int y = 0; y < before.height() / 3; ++y) red += before.pixelColor(x, y) == Qt::red;
  QVERIFY(red > 100);
}

void TestChart::opaqueBufferDrawsTheStockPicture_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<bool>("legend");
  QTest::newRow("wide") << QSize(600, 400) << false;
  // More value labels than QCustomPlot keeps by itself, a legend over the series.
  QTest::newRow("tall, legend") << QSize(500, 900) << true;
}

// The screen's picture drawn into the opaque image, dense bars written straight into it, is the
// one QCustomPlot's own translucent buffer gives, to the byte.
void TestChart::opaqueBufferDrawsTheStockPicture() {
  QFETCH(QSize, size);
  QFETCH(bool, legend);
  Chart chart;
  chart.resize(size);
  const QColor colors[] = {Qt::red, QColor(0, 0, 255), QColor(128, 128, 128)};
  std::mt19937 rng(7);
  std::normal_distribution<double> step(0, 0.3);
  for (int k = 0; k < 3; ++k) {
    ChartSeries* series = chart.AddSeries();
    series->SetColor(colors[k]);
    series->SetPenWidth(k + 1);
    series->SetTitle(QStringLiteral("Серия %1").arg(k));
    double y = k * 5;
    // Dense columns, then sparse points with a gap: bars, lines and isolated points.
    for (int i = 0; i < 40000; ++i)
      series->AddXY((i < 30000 ? i : 30000 + (i - 30000) * 60) * kSecond,
                    i % 7000 == 11 ? kNaN : (y += step(rng)));
  }
  chart.SetProfile({{0, 0}, {300000 * kSecond, 10}, {300000 * kSecond, 5}});
  chart.SetLegendVisible(legend);
  chart.BottomAxis().SetAutomatic(true);
  chart.RightAxis().SetAutomatic(true);
  chart.show();
  QVERIFY(QTest::qWaitForWindowExposed(&chart));
  auto* plot = chart.findChild<ChartPlot*>();
  QVERIFY(plot);
  chart.Redraw();
  const QImage fast = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
  plot->UseStockBuffers(true);
  chart.Redraw();
  const QImage stock = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(fast.size(), size);
  QVERIFY(fast == stock);
}

// What the window shows (its backing store, as the screen grabs it) is the same with the
// picture's bytes copied straight into it as with QCustomPlot's own buffers: the chart away from
// the window's corner, alone or partly covered by an opaque widget that is not repainted when
// the chart is.
void TestChart::windowGetsTheStockPicture() {
  auto shown = [](bool stock, bool covered) {
    QWidget window;
    window.resize(520, 420);
    Chart* chart = new Chart(&window);
    chart->setGeometry(13, 7, 480, 380);
    if (covered) {
      auto* cover = new QWidget(&window);
      cover->setGeometry(150, 100, 90, 60);
      cover->setAutoFillBackground(true);
      QPalette palette = cover->palette();
      palette.setColor(QPalette::Window, Qt::green);
      cover->setPalette(palette);
    }
    ChartSeries* series = chart->AddSeries();
    series->SetColor(Qt::red);
    series->SetPenWidth(2);
    std::mt19937 rng(3);
    std::normal_distribution<double> step(0, 0.3);
    double y = 0;
    for (int i = 0; i < 450; ++i) series->AddXY(i * 2 * kSecond, y += step(rng));
    chart->BottomAxis().SetAutomatic(true);
    chart->RightAxis().SetAutomatic(true);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return QImage();
    chart->findChild<ChartPlot*>()->UseStockBuffers(stock);
    chart->Redraw();
    QCoreApplication::processEvents();
    for (int i = 450; i < 600; ++i) series->AddXY(i * 2 * kSecond, y += step(rng));
    chart->Redraw();
    QCoreApplication::processEvents();
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  for (const bool covered : {false, true}) {
    const QImage fast = shown(false, covered);
    QVERIFY(!fast.isNull());
    QVERIFY(fast == shown(true, covered));
    if (covered) QCOMPARE(fast.pixel(190, 130), QColor(Qt::green).rgb());
  }
}

void TestChart::svgAndImage() {
  Chart chart;
  chart.resize(500, 300);
  ChartSeries* series = chart.AddSeries();
  series->SetColor(QColor(255, 0, 255));
  series->SetPenWidth(2);
  chart.RightAxis().SetMinMax(-1, 1);
  chart.BottomAxis().SetMinMax(0, 10 * kSecond);
  // An empty chart still gives a picture with its axes.
  const QByteArray empty = chart.ToSvg();
  QVERIFY(empty.contains("<svg"));
  for (int i = 0; i <= 10; ++i) series->AddXY(i * kSecond, 0);
  const QByteArray svg = chart.ToSvg();
  QVERIFY(svg.contains("#ff00ff"));
  const QImage image = chart.ToImage();
  QCOMPARE(image.size(), QSize(500, 300));
  const QPoint middle = chart.PointPosition(series, 5).toPoint();
  bool drawn = false;
  for (int dy = -2; dy <= 2; ++dy)
    drawn |= image.pixelColor(middle + QPoint(0, dy)) == QColor(255, 0, 255);
  QVERIFY(drawn);
}

QTEST_MAIN(TestChart)
#include "tst_chart.moc"
