#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QtTest>
#include <cmath>
#include <memory>

#include "chart/Chart.h"
#include "chart/ChartPage.h"
#include "chart/ChartPageHost.h"
#include "chart/ChartSeries.h"
#include "core/Clock.h"
#include "record/RecordObserver.h"
#include "record/RecordTime.h"
#include "record/RecordingCore.h"
#include "record/ValuesModel.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

namespace {

constexpr double kSecond = 1.0 / 86400.0;

// The window around the page: its status bar, and what it shows of the record.
class FakeHost : public ChartPageHost, public RecordObserver {
 public:
  void TemperatureRead(const QString& text) override { temperature = text; }
  void ModifiedChanged(bool m) override { modified = m; }
  void RecordingChanged(bool recording) override { fileButtons = !recording; }
  FakeHost() {
    SetStatusPanelText = [this](StatusPanel panel, const QString& text) {
      if (panel == StatusPanel::Message) panel2 = text;
    };
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;
  QString temperature;
  bool modified = false;
  bool fileButtons = true;
  QString panel2 = QStringLiteral("untouched");
};

FormatSettings DotFormat() {
  return MakeDotFormat(FormatSettings{});
}

struct Fixture {
  explicit Fixture(double start = EncodeDateTime(2024, 3, 17, 14, 3), int frame = 1, int rAxis = 3,
                   int maxY = 2000)
      : time(start),
        record(time, DotFormat(), DotFormat()),
        values(record.Values()),
        page(host, dialogs, time, record, DotFormat(), FormatSettings{}) {
    record.AddObserver(host);
    page.CreateSeries();
    page.SetupChartView({maxY, rAxis, frame});
    page.ResetCatch();
    page.BuildCatchMenu();
  }
  // One poll cycle: the three values, each a little after the one before.
  void Cycle(const QString& inner, const QString& outer, const QString& power) {
    time.Advance(100);
    record.AddValue(inner, 1);
    time.Advance(100);
    record.AddValue(outer, 2);
    time.Advance(100);
    record.AddValue(power, 3);
  }
  void Catch(int tag) {
    for (QAction* a : page.CatchPopup()->actions())
      if (a->data().toInt() == tag) page.CatchPopupItemClick(a);
  }
  QAction* FrameItem(int index) { return page.FramePopup()->actions().at(index); }

  FakeHost host;
  ScriptedDialogs dialogs;
  ManualTime time;
  RecordingCore record;
  ValuesModel& values;
  ChartPage page;
};

}  // namespace

class TestChartPage : public QObject {
  Q_OBJECT
 private slots:
  void recordingOffChangesOnlyTheTemperature() {
    Fixture f;
    f.Cycle(QStringLiteral("25.3"), QStringLiteral("24"), QStringLiteral("12"));
    QCOMPARE(f.host.temperature, QStringLiteral("25.30"));
    QCOMPARE(f.values.Count(), 0);
    for (int n = 1; n <= 3; ++n) QCOMPARE(f.page.Series(n)->Count(), 0);
    QVERIFY(!f.host.modified);
  }

  void firstPointStartsAtTheMonthsFirstDay() {
    Fixture f;
    f.page.RecordBtnClick();
    QVERIFY(f.record.Recording());
    QVERIFY(!f.host.fileButtons);
    QCOMPARE(f.page.RecordBtn()->text(), QStringLiteral("Стоп"));
    QCOMPARE(f.page.RecordImageIndex(), 1);
    QCOMPARE(f.values.LastLine(), QStringLiteral(">17/03/2024 14:03:00"));
    f.time.Advance(1400);
    f.record.AddValue(QStringLiteral("25.37"), 1);
    f.record.AddValue(QStringLiteral("24.1"), 2);
    f.record.AddValue(QStringLiteral("12"), 3);
    const double x = f.page.Series(1)->XValue(0);
    QVERIFY(std::fabs(x - (EncodeDateTime(2024, 3, 1) + 1.4 * kSecond)) < 1e-9);
    QCOMPARE(f.values.LastLine(), QStringLiteral("1;00:00:01; 25.37; 24.10; 12.00"));
    QVERIFY(f.host.modified);
    // Bottom axis: the first points appear at the right edge of the window.
    QCOMPARE(f.page.Series(2)->Count(), 1);
  }

  void stopAndStartResumesWithoutAGap() {
    Fixture f;
    f.page.RecordBtnClick();
    f.Cycle(QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("5"));
    f.time.Advance(3600 * 1000);
    f.Cycle(QStringLiteral("21"), QStringLiteral("20"), QStringLiteral("5"));
    f.page.RecordBtnClick();
    QVERIFY(!f.record.Recording());
    QVERIFY(f.host.fileButtons);
    QCOMPARE(f.page.RecordBtn()->text(), QStringLiteral("Запись"));
    const double lastX = f.page.MaxX();
    f.time.Advance(10 * 60 * 1000);
    f.page.RecordBtnClick();
    QCOMPARE(f.values.LastLine(), QStringLiteral(">17/03/2024 15:13:00"));
    f.time.Advance(2000);
    f.record.AddValue(QStringLiteral("22"), 1);
    const ChartSeries* s = f.page.Series(1);
    QVERIFY(std::fabs(s->XValue(s->Count() - 1) - (lastX + 2 * kSecond)) < 1e-9);
    QCOMPARE(f.values.LastLine().left(11), QStringLiteral("1;01:00:02;"));
  }

  void startWithOnlyOtherSeriesRestartsTheTimeBase() {
    Fixture f;
    f.page.RecordBtnClick();
    f.time.Advance(5000);
    f.record.AddValue(QStringLiteral("20"), 2);
    f.page.RecordBtnClick();
    f.time.Advance(60000);
    f.page.RecordBtnClick();
    QCOMPARE(f.record.TimeBase(), EncodeDateTime(2024, 3, 1));
  }

  void valueAfterAStartLineGoesToTheSeriesOnly() {
    Fixture f;
    f.page.RecordBtnClick();
    f.record.AddValue(QStringLiteral("20"), 2);
    QCOMPARE(f.values.Count(), 1);
    QCOMPARE(f.values.LastLine(), QStringLiteral(">17/03/2024 14:03:00"));
    QCOMPARE(f.page.Series(2)->Count(), 1);
  }

  void clearAnswered_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
  }
  void clearAnswered() {
    QFETCH(bool, yes);
    Fixture f;
    f.page.RecordBtnClick();
    f.Cycle(QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("5"));
    f.time.Advance(7000);
    f.dialogs.ExpectWarning(yes ? Dialogs::Answer::Yes : Dialogs::Answer::No);
    f.page.ClearBtnClick();
    QCOMPARE(f.dialogs.Texts().value(0),
             QStringLiteral("Все измеренные значения будут удалены.\nПродолжить?"));
    if (!yes) {
      QCOMPARE(f.values.Count(), 2);
      QCOMPARE(f.page.Series(1)->Count(), 1);
      QVERIFY(f.host.modified);
      return;
    }
    QCOMPARE(f.page.Series(1)->Count(), 0);
    QVERIFY(!f.host.modified);
    QVERIFY(f.record.Recording());
    // The text goes on in the data file form: a fresh start line heads the new stretch.
    QCOMPARE(f.values.Count(), 1);
    QCOMPARE(f.values.LastLine(), QStringLiteral(">17/03/2024 14:03:07"));
    f.time.Advance(500);
    f.record.AddValue(QStringLiteral("21"), 1);
    QVERIFY(std::fabs(f.page.Series(1)->XValue(0) - (EncodeDateTime(2024, 3, 1) + 0.5 * kSecond)) <
            1e-9);
  }

  void recordLongerThanAMonthKeepsCountingDays() {
    Fixture f(EncodeDateTime(2024, 2, 20, 8, 0));
    f.page.RecordBtnClick();
    f.record.AddValue(QStringLiteral("20"), 1);
    f.time.Advance(qint64(40) * 86400 * 1000 + 3000);
    f.record.AddValue(QStringLiteral("20"), 1);
    QCOMPARE(f.values.LastLine(), QStringLiteral("41;00:00:03; 20.00"));
    f.page.SeriesClick(f.page.Series(1), 1, Qt::LeftButton);
    QCOMPARE(f.host.panel2, QStringLiteral("X = 41 0:00:03, Y = 20"));
    // The time labels count on as well.
    f.page.XAutoBox()->setChecked(true);
    f.page.cbXAutoClick();
    f.page.GetChart()->Redraw();
    // February 2024 has 29 days; labels beyond it go on counting instead of starting at 1.
    int lastDay = 0;
    for (const QString& label : f.page.GetChart()->BottomAxis().Labels(800))
      lastDay = std::max(lastDay, label.trimmed().section(u' ', 0, 0).toInt());
    QVERIFY2(lastDay > 29, qPrintable(QString::number(lastDay)));
  }

  void frameFollowsOnlyBeyondTheEdge() {
    Fixture f;  // the 15-minute frame
    f.page.RecordBtnClick();
    ChartAxis& bottom = f.page.GetChart()->BottomAxis();
    const double base = f.record.TimeBase();
    QCOMPARE(bottom.Maximum(), base);
    f.time.Advance(1000);
    f.record.AddValue(QStringLiteral("20"), 1);  // beyond the right edge
    QVERIFY(std::fabs(bottom.Maximum() - (base + 90 * kSecond)) < 1e-9);
    f.time.Advance(1000);
    f.record.AddValue(QStringLiteral("20"), 1);  // inside the window
    QVERIFY(std::fabs(bottom.Maximum() - (base + 90 * kSecond)) < 1e-9);
  }

  // A frame chosen, or the whole-record view left, after the start of a recording and before
  // its first value: the window lies at the time base, and the first point shows in it.
  void windowBeforeTheFirstPoint_data() {
    QTest::addColumn<bool>("wholeRecord");
    QTest::newRow("frame chosen") << false;
    QTest::newRow("whole record left") << true;
  }
  void windowBeforeTheFirstPoint() {
    QFETCH(bool, wholeRecord);
    Fixture f;
    if (wholeRecord) {
      f.page.XAutoBox()->setChecked(true);
      f.page.cbXAutoClick();
    }
    f.page.RecordBtnClick();
    const double base = f.record.TimeBase();
    if (wholeRecord) {
      f.page.XAutoBox()->setChecked(false);
      f.page.cbXAutoClick();
    } else {
      f.page.FramePopupItemClick(f.FrameItem(0));
    }
    const ChartAxis& bottom = f.page.GetChart()->BottomAxis();
    const double frame = f.page.FrameLength();
    QCOMPARE(bottom.Maximum(), base);
    QVERIFY(std::fabs(bottom.Minimum() - (base - frame)) < 1e-9);
    f.time.Advance(1000);
    f.record.AddValue(QStringLiteral("20"), 1);
    const double x = f.page.Series(1)->XValue(0);
    QVERIFY(bottom.Minimum() <= x && x <= bottom.Maximum());
    QVERIFY(std::fabs(bottom.Maximum() - (base + frame / 10)) < 1e-9);
  }

  void wholeRecordViewOnAndOff() {
    Fixture f;
    f.page.RecordBtnClick();
    f.time.Advance(1000);
    f.record.AddValue(QStringLiteral("20"), 1);
    ChartAxis& bottom = f.page.GetChart()->BottomAxis();
    const double min = bottom.Minimum();
    const double max = bottom.Maximum();
    f.page.XAutoBox()->setChecked(true);
    f.page.cbXAutoClick();
    QVERIFY(bottom.Automatic());
    QVERIFY(!f.page.ScrollBar()->isEnabled());
    // The frame changed in the whole-record view changes only the frame.
    f.page.FramePopupItemClick(f.FrameItem(0));
    QCOMPARE(f.page.FrameIndex(), 0);
    QVERIFY(bottom.Automatic());
    f.page.FramePopupItemClick(f.FrameItem(1));
    // Off without new data: the earlier window comes back.
    f.page.XAutoBox()->setChecked(false);
    f.page.cbXAutoClick();
    QVERIFY(!bottom.Automatic());
    QCOMPARE(bottom.Minimum(), min);
    QCOMPARE(bottom.Maximum(), max);
    // Off after new data passed the right edge: the window ends 15 s after the newest point.
    f.page.XAutoBox()->setChecked(true);
    f.page.cbXAutoClick();
    f.time.Advance(200 * 1000);
    f.record.AddValue(QStringLiteral("20"), 1);
    f.page.XAutoBox()->setChecked(false);
    f.page.cbXAutoClick();
    QVERIFY(std::fabs(bottom.Maximum() - (f.page.MaxX() + 15 * kSecond)) < 1e-9);
    QVERIFY(std::fabs(bottom.Maximum() - bottom.Minimum() - f.page.FrameLength()) < 1e-9);
  }

  void trackBarScale_data() {
    QTest::addColumn<int>("maxY");
    QTest::addColumn<double>("limit");
    QTest::newRow("2000") << 2000 << 20.0;
    QTest::newRow("500") << 500 << 5.0;
  }
  void trackBarScale() {
    QFETCH(int, maxY);
    QFETCH(double, limit);
    Fixture f(EncodeDateTime(2024, 3, 17), 1, 3, maxY);
    QCOMPARE(f.page.YScaleLabel()->text(), QStringLiteral("10"));
    QCOMPARE(f.page.GetChart()->RightAxis().Minimum(), -limit);
    QCOMPARE(f.page.GetChart()->RightAxis().Maximum(), limit);
  }

  void caughtSeriesRecentres_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::newRow("outside") << QStringLiteral("25") << 5.0 << 45.0;
    QTest::newRow("on the edge") << QStringLiteral("20") << -20.0 << 20.0;
  }
  void caughtSeriesRecentres() {
    QFETCH(QString, value);
    QFETCH(double, min);
    QFETCH(double, max);
    Fixture f;
    f.Catch(1);
    QCOMPARE(f.page.CatchPnl()->text(), QStringLiteral("Tвнутр"));
    f.page.RecordBtnClick();
    f.record.AddValue(value, 1);
    QCOMPARE(f.page.GetChart()->RightAxis().Minimum(), min);
    QCOMPARE(f.page.GetChart()->RightAxis().Maximum(), max);
    // The track bar's own change ends with following the caught series too.
    f.page.TrackBar()->setValue(0);
    f.page.TrackBar()->setValue(3);
    QCOMPARE(f.page.GetChart()->RightAxis().Minimum(), min);
  }

  // Gaps (an infinite reading, not-a-number) take no part in following the caught series: the
  // scale caught at 25 stays usable for the 26 after them.
  void gapsLeaveTheCaughtScale_data() {
    QTest::addColumn<QString>("gap");
    QTest::newRow("INF") << QStringLiteral("INF");
    QTest::newRow("-INF") << QStringLiteral("-INF");
    QTest::newRow("NAN") << QStringLiteral("x");
  }
  void gapsLeaveTheCaughtScale() {
    QFETCH(QString, gap);
    Fixture f;
    f.Catch(1);
    f.page.RecordBtnClick();
    const ChartAxis& right = f.page.GetChart()->RightAxis();
    for (const QString& value : {QStringLiteral("25"), gap, QStringLiteral("26")}) {
      f.record.AddValue(value, 1);
      QCOMPARE(right.Minimum(), 5.0);
      QCOMPARE(right.Maximum(), 45.0);
    }
    // Catching the series again while its newest value is a gap leaves the scale as it is.
    f.record.AddValue(gap, 1);
    f.Catch(0);
    f.Catch(1);
    QCOMPARE(right.Minimum(), 5.0);
    QCOMPARE(right.Maximum(), 45.0);
    // The automatic scale fits the finite values only.
    f.page.YAutoBox()->setChecked(true);
    f.page.cbYAutoClick();
    QCOMPARE(right.Minimum(), 25.0);
    QCOMPARE(right.Maximum(), 26.0);
  }

  // The automatic scale of all series leaves a margin of the span above and below them, so a
  // power of 100 % is not drawn into the frame; a caught series' scale stays its minimum and
  // maximum (above).
  void autoScaleLeavesAMargin() {
    Fixture f;
    f.page.RecordBtnClick();
    f.Cycle(QStringLiteral("20"), QStringLiteral("10"), QStringLiteral("0"));
    f.Cycle(QStringLiteral("30"), QStringLiteral("15"), QStringLiteral("100"));
    f.page.YAutoBox()->setChecked(true);
    f.page.cbYAutoClick();
    f.page.GetChart()->Redraw();
    const double pad = 100 * ChartPage::kAutomaticMargin;
    QCOMPARE(f.page.GetChart()->RightAxis().Minimum(), -pad);
    QCOMPARE(f.page.GetChart()->RightAxis().Maximum(), 100 + pad);
    QVERIFY(pad >= 2 && pad <= 5);
    // The tool tip says what the track bar scales.
    QCOMPARE(f.page.TrackBar()->toolTip(), QStringLiteral("Масштаб по вертикали"));
  }

  // The pointer over the chart: beside it the record time and the three series' values of the
  // nearest points, with units; it goes when the pointer leaves the plot or the data go.
  void hoverShowsTheValuesThere() {
    Fixture f;
    f.page.resize(900, 500);
    f.page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.page));
    f.page.RecordBtnClick();
    f.Cycle(QStringLiteral("25.3"), QStringLiteral("24"), QStringLiteral("12"));
    f.time.Advance(2000);
    f.Cycle(QStringLiteral("25.31"), QStringLiteral("NAN"), QStringLiteral("100"));
    f.time.Advance(2000);
    f.Cycle(QStringLiteral("25.4"), QStringLiteral("24.2"), QStringLiteral("11"));
    f.page.XAutoBox()->setChecked(true);
    f.page.cbXAutoClick();
    f.page.YAutoBox()->setChecked(true);
    f.page.cbYAutoClick();
    Chart* chart = f.page.GetChart();
    chart->Redraw();
    QLabel* readOut = f.page.HoverReadOut();
    auto moveTo = [&](QPoint at) {
      QWidget* plot = chart->childAt(at);
      QVERIFY(plot);
      const QPoint local = plot->mapFrom(chart, at);
      QMouseEvent move(QEvent::MouseMove, local, plot->mapToGlobal(local), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(plot, &move);
    };
    // Near the second cycle's inner temperature: its time and the cycle's values; the gap of
    // the outer temperature shows as a dash.
    moveTo(chart->PointPosition(f.page.Series(1), 1).toPoint() + QPoint(2, 0));
    QVERIFY(readOut->isVisible());
    QCOMPARE(readOut->text(), QStringLiteral("1 0:00:02\nTвнутр: 25.31 °C\nTвнеш: — °C\n"
                                             "Мощность: 100.00 %"));
    QVERIFY(chart->rect().contains(readOut->geometry()));
    // At the newest point, by the chart's right edge: the box stays within the chart.
    moveTo(chart->PointPosition(f.page.Series(3), 2).toPoint() - QPoint(1, 0));
    QVERIFY(readOut->text().startsWith(QStringLiteral("1 0:00:04\nTвнутр: 25.40 °C")));
    QVERIFY(chart->rect().contains(readOut->geometry()));
    // Off the plot (onto the axis labels) and gone; a clear takes it away too.
    moveTo(QPoint(chart->width() - 3, chart->height() / 2));
    QVERIFY(!readOut->isVisible());
    moveTo(chart->PointPosition(f.page.Series(1), 0).toPoint());
    QVERIFY(readOut->isVisible());
    f.record.ClearData();
    QVERIFY(!readOut->isVisible());
    // Over a chart without points: nothing to read.
    moveTo(chart->rect().center());
    QVERIFY(!readOut->isVisible());
  }

  // A caught series of nothing but gaps gives the automatic scale nothing to fit.
  void autoScaleWithACaughtSeriesOfGaps() {
    Fixture f;
    f.page.RecordBtnClick();
    for (int i = 0; i < 3; ++i) f.record.AddValue(QStringLiteral("NAN"), 2);
    f.Catch(2);
    f.page.YAutoBox()->setChecked(true);
    f.page.cbYAutoClick();
    QCOMPARE(f.page.GetChart()->RightAxis().Minimum(), -20.0);
    QCOMPARE(f.page.GetChart()->RightAxis().Maximum(), 20.0);
  }

  void autoScaleWithACaughtSeriesOfTwoPoints() {
    Fixture f;
    f.page.RecordBtnClick();
    f.record.AddValue(QStringLiteral("1"), 1);
    f.record.AddValue(QStringLiteral("2"), 2);
    f.record.AddValue(QStringLiteral("1"), 1);
    f.record.AddValue(QStringLiteral("3"), 2);
    f.Catch(2);
    f.page.YAutoBox()->setChecked(true);
    f.page.cbYAutoClick();
    QVERIFY(!f.page.TrackBar()->isEnabled());
    QCOMPARE(f.page.GetChart()->RightAxis().Minimum(), -20.0);
    QCOMPARE(f.page.GetChart()->RightAxis().Maximum(), 20.0);
    f.record.AddValue(QStringLiteral("1"), 1);
    f.record.AddValue(QStringLiteral("7"), 2);
    f.page.cbYAutoClick();
    QCOMPARE(f.page.GetChart()->RightAxis().Minimum(), 2.0);
    QCOMPARE(f.page.GetChart()->RightAxis().Maximum(), 7.0);
  }

  void timeLabelsSwitchAfterOneDay_data() {
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<QString>("format");
    QTest::newRow("one day") << qint64(86400000) << QStringLiteral("h:nn:ss");
    QTest::newRow("one second more") << qint64(86401000) << QStringLiteral(" d h:nn:ss");
  }
  void timeLabelsSwitchAfterOneDay() {
    QFETCH(qint64, spanMs);
    QFETCH(QString, format);
    Fixture f;
    QCOMPARE(f.page.GetChart()->BottomAxis().DateTimeFormat(), QStringLiteral("h:nn:ss"));
    f.page.RecordBtnClick();
    f.record.AddValue(QStringLiteral("1"), 1);
    f.time.Advance(spanMs);
    f.record.AddValue(QStringLiteral("1"), 1);
    QCOMPARE(f.page.GetChart()->BottomAxis().DateTimeFormat(), format);
  }

  void catchMenuAtStart() {
    Fixture f;
    const QList<QAction*> items = f.page.CatchPopup()->actions();
    QCOMPARE(items.size(), 4);
    const QStringList captions = {QStringLiteral("Нет"), QStringLiteral("Tвнутр"),
                                  QStringLiteral("Tвнеш"), QStringLiteral("Мощность")};
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(items[i]->text(), captions[i]);
      QCOMPARE(items[i]->data().toInt(), i);
      QCOMPARE(items[i]->isChecked(), i == 0);
    }
    QCOMPARE(f.page.CatchPnl()->text(), QStringLiteral("Нет"));
  }

  void readOut_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("12.5") << QStringLiteral("12.5") << int(Qt::LeftButton)
                          << QStringLiteral("X = 2 3:00:07, Y = 12.5");
    QTest::newRow("40") << QStringLiteral("40") << int(Qt::LeftButton)
                        << QStringLiteral("X = 2 3:00:07, Y = 40");
    QTest::newRow("tiny") << QStringLiteral("0.000001") << int(Qt::LeftButton)
                          << QStringLiteral("X = 2 3:00:07, Y = 1E-6");
    QTest::newRow("right button") << QStringLiteral("12.5") << int(Qt::RightButton) << QString();
  }
  void readOut() {
    QFETCH(QString, value);
    QFETCH(int, button);
    QFETCH(QString, text);
    Fixture f(EncodeDateTime(2024, 3, 1));
    f.page.RecordBtnClick();
    f.time.Advance((qint64(86400) + 3 * 3600 + 7) * 1000);
    f.record.AddValue(value, 1);
    f.page.SeriesClick(f.page.Series(1), 0, static_cast<Qt::MouseButton>(button));
    QCOMPARE(f.host.panel2, text);
  }

  void scrollBarMovesTheWindowWithinTheRecord() {
    Fixture f;
    f.page.RecordBtnClick();
    f.record.AddValue(QStringLiteral("1"), 1);
    f.time.Advance(3600 * 1000);
    f.record.AddValue(QStringLiteral("1"), 1);
    ChartAxis& bottom = f.page.GetChart()->BottomAxis();
    const double max = bottom.Maximum();
    f.page.ScrollBar()->setValue(50);
    // Half the travel is half the record: half an hour back.
    QVERIFY(std::fabs(max - bottom.Maximum() - (f.page.MaxX() - f.page.MinX()) / 2) < 1e-9);
    QCOMPARE(f.page.ScrollPos(), 50);
  }

  void frameOutsideItsRangeFallsBackToFifteenMinutes() {
    Fixture f(EncodeDateTime(2024, 3, 17), 7);
    QCOMPARE(f.page.FrameIndex(), 1);
    QVERIFY(f.FrameItem(1)->isChecked());
    QVERIFY(std::fabs(f.page.FrameLength() - 15.0 / 1440) < 1e-12);
  }
};

QTEST_MAIN(TestChartPage)
#include "tst_chartpage.moc"
