#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

#include "ChartAxis.h"
#include "ChartSeries.h"
#include "app/Helper.h"

class QCustomPlot;
class QPainter;

// The chart: line series against a date-time axis at the bottom and a value axis on the right,
// a black plot area framed in grey on a white background, no title, no legend. A mouse press on
// a series line reports the series and the point; a click anywhere reports itself. The plot
// redraws on its own (queued) after every change; automatic axes are fitted at each draw.
class Chart : public QWidget {
  Q_OBJECT
 public:
  explicit Chart(QWidget* parent = nullptr);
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

  void SetLegendVisible(bool visible);
  bool LegendVisible() const;
  // The tooltip shown while the pointer rests on the chart.
  void SetHint(const QString& text) { setToolTip(text); }
  QString Hint() const { return toolTip(); }
  // The separators of the axis labels.
  void SetFormatSettings(const FormatSettings& fs);

  // Draws now instead of at the next turn of the event loop.
  void Redraw();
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PrepareDraw();
  void RequestRedraw();
  bool XExtent(double& min, double& max) const;
  bool YExtent(double& min, double& max) const;

  QCustomPlot* plot_;  // child widget
  std::unique_ptr<ChartAxis> bottom_;
  std::unique_ptr<ChartAxis> right_;
  std::vector<std::unique_ptr<ChartSeries>> series_;
  bool pressed_ = false;
};
