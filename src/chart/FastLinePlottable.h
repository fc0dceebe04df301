#pragma once

#include <qcustomplot.h>

#include <QImage>
#include <QVector>
#include <vector>

#include "LineDecimation.h"

class PointStore;

// Draws one series' points as a line through the decimation of LineDecimation, so that a redraw
// costs the same for a thousand points as for millions. Clicks and the pointer are the chart's
// business (HitIndex), not QCustomPlot's selection machinery.
class FastLinePlottable : public QCPAbstractPlottable {
  Q_OBJECT
 public:
  FastLinePlottable(QCPAxis* keyAxis, QCPAxis* valueAxis);

  // The points drawn; the series that owns them outlives the plottable's use of them.
  void SetPoints(const PointStore* points) { points_ = points; }

  // Index of the point nearest to a pixel position within tolerance pixels of the drawn line, or
  // -1. Of a hit segment the nearer end is taken.
  int HitIndex(const QPointF& pos, double tolerance) const;
  QPointF PointPixel(int index) const;

  // Reads the points for the draw that follows in this redraw, once the plot is laid out: the
  // chart reads every series before it writes any pixel, so that the picture's pixels are not
  // pushed out of the caches by the points in between. A draw that finds the axes, the plot
  // area or the number of points changed since reads them again.
  void PrepareLine();
  // The prepared reading is not used after this redraw.
  void ForgetPreparedLine() { prepared_ = false; }

  double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details) const override;
  QCPRange getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain) const override;
  QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain,
                         const QCPRange& inKeyRange) const override;

 protected:
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

 private:
  // The pixel columns first_ + c, rows top_[c] to top_[c] + height_[c] - 1, filled with color
  // straight into pixels where the painter allows it; false when it must be done by the painter.
  bool FillColumnsDirectly(QPainter* painter, const QColor& color);

  // What a reading was made for: the axes' mappings, the plot area and the number of points.
  struct LineKey {
    AxisMapping key, value;
    QRect rect;
    int count = 0;
    bool operator==(const LineKey&) const = default;
  };
  LineKey CurrentKey() const;
  void ReadLine(const LineKey& key);

  const PointStore* points_ = nullptr;
  bool prepared_ = false;
  LineKey preparedKey_;
  // Kept between redraws, so that a redraw takes no fresh memory.
  DecimatedLine line_;
  QVector<QLineF> segments_;
  QVector<QPointF> dots_;
  int first_ = 0;
  std::vector<int> top_, height_;
  QImage columns_;
};
