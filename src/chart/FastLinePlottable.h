#pragma once

#include <qcustomplot.h>

#include <QImage>
#include <utility>
#include <vector>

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

  double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details) const override;
  QCPRange getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain) const override;
  QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain,
                         const QCPRange& inKeyRange) const override;

 protected:
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

 private:
  // Fills the pixel columns first + c from spans[c].first to spans[c].second - 1 straight into
  // pixels where the painter allows it; false when it must be done by the painter.
  bool FillColumnsDirectly(QPainter* painter, const QColor& color, int first,
                           const std::vector<std::pair<int, int>>& spans);

  const PointStore* points_ = nullptr;
  QImage columns_;  // kept between redraws: a fresh image would take fresh memory each time
};
