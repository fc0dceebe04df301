#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

#include "ChartAxis.h"
#include "ChartSeries.h"
#include "core/Helper.h"

class QCPGraph;
class ChartPlot;
class QPainter;
class Timer;
class TimerFactory;

// The chart: line series against a date-time axis at the bottom and a value axis on the right,
// a black plot area framed in grey on a white background, no title, no legend. A mouse press on
// a series line reports the series and the point; a click anywhere reports itself. The plot
// redraws on its own after a change, at most once a frame: the changes that come within one
// frame are drawn together at its end. A chart that is not shown draws nothing and
// draws once when shown. Automatic axes are fitted at each draw and, while the chart is hidden,
// at the end of each frame, so that what reads their range does not depend on the page shown.
class Chart : public QWidget {
  Q_OBJECT
 public:
  // The time from a change to the redraw that shows it.
  static constexpr int kFrameMs = 16;
  // The longest a held redraw waits for its release; with the frame behind it a held change is
  // drawn within 50 ms.
  static constexpr int kHoldMs = 34;

  // A chart on its own, with its frame timer from Qt (printing, benchmarks).
  explicit Chart(QWidget* parent = nullptr);
  // The frame timer comes from timers, so that tests run it by hand.
  explicit Chart(TimerFactory& timers, QWidget* parent = nullptr);
  ~Chart() override;

  // A new series on the bottom and right axes; its index is the creation order.
  ChartSeries* AddSeries();
  int SeriesCount() const { return static_cast<int>(series_.size()); }
  ChartSeries* Series(int index) const;

  ChartAxis& BottomAxis() { return *bottom_; }
  ChartAxis& RightAxis() { return *right_; }
  const ChartAxis& BottomAxis() const { return *bottom_; }
  const ChartAxis& RightAxis() const { return *right_; }

  // Largest and smallest finite X of the active series; 0 when none has one.
  double MaxXValue() const;
  double MinXValue() const;

  // A dashed line drawn over the series on the bottom and right axes (a temperature program's
  // planned setpoint): no series, so neither hit, caught, fitted by the automatic axes, nor
  // saved. Empty removes it.
  void SetProfile(const std::vector<std::pair<double, double>>& points);
  int ProfilePointCount() const;

  void SetLegendVisible(bool visible);
  bool LegendVisible() const;
  // The tooltip shown while the pointer rests on the chart.
  void SetHint(const QString& text) { setToolTip(text); }
  // The separators of the axis labels.
  void SetFormatSettings(const FormatSettings& fs);

  // Changes from now on are drawn only after ReleaseRedraw, or kHoldMs after the latest hold,
  // at the end of the frame then running: changes that belong together and come further apart
  // than a frame (the values of one poll cycle) are drawn by one redraw. A hidden chart still
  // fits its automatic axes at each frame's end.
  void HoldRedraw();
  void ReleaseRedraw();
  bool RedrawHeld() const { return held_; }

  // Draws now, whether anything changed or not and whether the chart is shown or not.
  void Redraw();
  // A change waits to be drawn, at the end of the frame or when the chart is next shown.
  bool RedrawPending() const { return redrawPending_; }
  // Draws a waiting change now instead of at the end of the frame, shown or not; for whatever
  // inspects the chart right after a change.
  void RunPendingRedraw();
  // The draws since the chart was made, those the plot does on its own (a resize) included.
  long long RedrawCount() const { return redrawCount_; }
  // Where point index of a series lies on the widget; for tests and inspection.
  QPointF PointPosition(const ChartSeries* series, int index) const;
  // The series and point a press at pos hits; series null when it hits none.
  std::pair<ChartSeries*, int> HitTest(const QPoint& pos) const;

  // The whole chart laid out at its screen size and scaled into target, for printing and the
  // clipboard. Text keeps its size relative to the chart whatever the device's resolution.
  void Render(QPainter& painter, const QRectF& target);
  QByteArray ToSvg();
  QImage ToImage();
  QSize RenderSize() const;

 signals:
  void SeriesClicked(ChartSeries* series, int valueIndex, Qt::MouseButton button,
                     Qt::KeyboardModifiers modifiers, QPoint pos);
  void Clicked();
  // The pointer moved over the plot area, to `pos` of the chart at bottom-axis value `x`; and
  // when it left the plot area.
  void PointerMoved(double x, QPoint pos);
  void PointerLeft();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Setup(TimerFactory& timers);
  void BeforeDraw();
  void PrepareDraw();
  void RequestRedraw();
  void FrameTimerTimer();
  bool XExtent(double& min, double& max) const;
  bool YExtent(double& min, double& max) const;

  std::unique_ptr<TimerFactory> ownTimers_;  // only for a chart on its own
  ChartPlot* plot_;                          // child widget
  std::unique_ptr<Timer> frameTimer_;
  std::unique_ptr<Timer> holdTimer_;
  bool held_ = false;
  bool redrawPending_ = false;
  long long redrawCount_ = 0;
  std::unique_ptr<ChartAxis> bottom_;
  std::unique_ptr<ChartAxis> right_;
  std::vector<std::unique_ptr<ChartSeries>> series_;
  QCPGraph* profile_ = nullptr;
  bool pressed_ = false;
};
