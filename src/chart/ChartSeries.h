#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <utility>

#include "PointStore.h"

class FastLinePlottable;

// One line series of the chart: date-time X on the bottom axis, Y on the right axis. Points are
// kept in ascending order of X; a new point goes after every point whose X is smaller or equal.
// Points with a non-finite X or Y are gaps in the line and are left out of every extreme.
class ChartSeries {
 public:
  ChartSeries(int index, FastLinePlottable* plottable, std::function<void()> changed);
  ~ChartSeries();
  ChartSeries(const ChartSeries&) = delete;
  ChartSeries& operator=(const ChartSeries&) = delete;

  int Index() const { return index_; }

  int AddXY(double x, double y);
  // Points of a file being read: see PointStore::BeginBatch.
  void BeginBatch() { points_.BeginBatch(); }
  void ExpectPoints(long long points) { points_.ExpectPoints(points); }
  void EndBatch();
  // Points (anything with x and y) added as by AddXY one by one, but without the notice of the
  // change, which touches the chart: inside a batch a data file's reader fills the series on
  // threads of their own while the GUI thread waits, and EndBatch tells the chart afterwards.
  template <typename Points>
  void AppendXYs(const Points& points) {
    points_.Append(points);
  }
  // A run of points filled apart, and room for the points of a file: see PointStore.
  void AppendStore(PointStore&& run) { points_.AppendStore(std::move(run)); }
  void Reserve(int points) { points_.Reserve(points); }
  PointStore::Point* KeepAsideRoom(std::size_t points) { return points_.KeepAsideRoom(points); }
  void TouchLateRoom() { points_.TouchLateRoom(); }
  // Puts the points of a batch in their order there and then, on the thread that filled them; the
  // batch's EndBatch then has only the chart to tell.
  void OrderBatch() { points_.EndBatch(); }
  void Clear();
  int Count() const { return points_.Count(); }
  // NaN for an index outside 0..Count()-1.
  double XValue(int index) const;
  double YValue(int index) const;
  // Extremes over the finite values; 0 when there is none.
  double MinXValue() const { return points_.MinX(); }
  double MaxXValue() const { return points_.MaxX(); }
  double MinYValue() const { return points_.MinY(); }
  double MaxYValue() const { return points_.MaxY(); }
  bool HasFiniteX() const { return points_.HasFiniteX(); }
  bool HasFiniteY() const { return points_.HasFiniteY(); }

  QString Name() const { return name_; }
  void SetName(const QString& name) { name_ = name; }
  QString Title() const;
  void SetTitle(const QString& title);
  QColor Color() const;
  void SetColor(const QColor& color);
  int PenWidth() const;
  void SetPenWidth(int width);
  bool Active() const;
  void SetActive(bool active);
  Qt::CursorShape Cursor() const { return cursor_; }
  void SetCursor(Qt::CursorShape cursor) { cursor_ = cursor; }

  const PointStore& Points() const { return points_; }
  FastLinePlottable* Plottable() const { return plottable_; }

 private:
  int index_;
  PointStore points_;
  FastLinePlottable* plottable_;  // owned by the plot
  std::function<void()> changed_;
  QString name_;
  Qt::CursorShape cursor_ = Qt::ArrowCursor;
};
