#include "FastLinePlottable.h"

#include <cmath>

#include "LineDecimation.h"
#include "PointStore.h"

namespace {

AxisMapping MappingOf(const QCPAxis* axis) {
  const double origin = axis->range().lower;
  const double pixel = axis->coordToPixel(origin);
  const double other = axis->coordToPixel(axis->range().upper);
  const double span = axis->range().size();
  return {origin, pixel, span > 0 ? (other - pixel) / span : 0};
}

double DistanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b) {
  const QPointF ab = b - a;
  const double len2 = QPointF::dotProduct(ab, ab);
  double t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const QPointF d = p - (a + t * ab);
  return std::hypot(d.x(), d.y());
}

}  // namespace

FastLinePlottable::FastLinePlottable(QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPAbstractPlottable(keyAxis, valueAxis) {
  setSelectable(QCP::stNone);
  setBrush(Qt::NoBrush);
}

QPointF FastLinePlottable::PointPixel(int index) const {
  if (!points_ || index < 0 || index >= points_->Count()) return {};
  return coordsToPixels(points_->X(index), points_->Y(index));
}

int FastLinePlottable::HitIndex(const QPointF& pos, double tolerance) const {
  if (!points_ || !visible() || !mKeyAxis || !mValueAxis || points_->Count() == 0) return -1;
  if (!clipRect().adjusted(-1, -1, 1, 1).contains(pos.toPoint())) return -1;
  const AxisMapping keyMap = MappingOf(mKeyAxis.data());
  if (!(keyMap.scale > 0)) return -1;
  const int first = std::max(0, points_->LowerBound(keyMap.Coord(pos.x() - tolerance)) - 1);
  const int last =
      std::min(points_->Count(), points_->UpperBound(keyMap.Coord(pos.x() + tolerance)) + 1);
  auto finite = [&](int i) { return std::isfinite(points_->X(i)) && std::isfinite(points_->Y(i)); };
  int best = -1;
  double bestDistance = tolerance;
  for (int i = first; i < last; ++i) {
    if (!finite(i)) continue;
    const QPointF a = PointPixel(i);
    double d = std::hypot(pos.x() - a.x(), pos.y() - a.y());
    int candidate = i;
    if (i + 1 < last && finite(i + 1)) {
      const QPointF b = PointPixel(i + 1);
      const double ds = DistanceToSegment(pos, a, b);
      if (ds < d) {
        d = ds;
        const double db = std::hypot(pos.x() - b.x(), pos.y() - b.y());
        const double da = std::hypot(pos.x() - a.x(), pos.y() - a.y());
        candidate = db < da ? i + 1 : i;
      }
    }
    if (d <= bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

double FastLinePlottable::selectTest(const QPointF&, bool, QVariant*) const {
  return -1;
}

QCPRange FastLinePlottable::getKeyRange(bool& foundRange, QCP::SignDomain) const {
  foundRange = points_ && points_->HasFiniteX();
  if (!foundRange) return {};
  return QCPRange(points_->MinX(), points_->MaxX());
}

QCPRange FastLinePlottable::getValueRange(bool& foundRange, QCP::SignDomain,
                                          const QCPRange&) const {
  foundRange = points_ && points_->HasFiniteY();
  if (!foundRange) return {};
  return QCPRange(points_->MinY(), points_->MaxY());
}

void FastLinePlottable::draw(QCPPainter* painter) {
  if (!points_ || !mKeyAxis || !mValueAxis || points_->Count() == 0) return;
  const AxisMapping keyMap = MappingOf(mKeyAxis.data());
  const AxisMapping valueMap = MappingOf(mValueAxis.data());
  const QRect rect = clipRect();
  const auto lines = DecimatedPolylines(*points_, keyMap, valueMap, rect.left(), rect.right() + 1);
  QPen pen = mPen;
  // Round ends make an isolated point (a value between two gaps) visible as a dot.
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  applyDefaultAntialiasingHint(painter);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  for (const QPolygonF& line : lines) {
    if (line.size() == 1)
      painter->drawPoint(line.first());
    else
      painter->drawPolyline(line);
  }
}

void FastLinePlottable::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
  painter->setPen(mPen);
  painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}
