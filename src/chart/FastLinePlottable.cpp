#include "FastLinePlottable.h"

#include <cmath>
#include <limits>
#include <vector>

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
  // The pointer moves over the chart all the time; most positions are nowhere near the line,
  // which the Y span of the points around it tells without looking at each.
  const PointStore::Span span = points_->YSpan(first, last);
  if (!span.any) return -1;
  const double p1 = mValueAxis->coordToPixel(span.min), p2 = mValueAxis->coordToPixel(span.max);
  if (pos.y() < std::min(p1, p2) - tolerance || pos.y() > std::max(p1, p2) + tolerance) return -1;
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
  const DecimatedLine line =
      DecimateLine(*points_, keyMap, valueMap, rect.left(), rect.right() + 1);
  // A wide polyline is stroked as one self-overlapping path, which the raster engine fills
  // hundreds of times slower than the same segments drawn one by one; square caps close the
  // joints between them.
  QVector<QLineF> segments;
  QVector<QPointF> dots;
  for (const QPolygonF& polyline : line.polylines) {
    if (polyline.size() == 1) dots.append(polyline.first());
    for (qsizetype i = 1; i < polyline.size(); ++i)
      segments.append(QLineF(polyline[i - 1], polyline[i]));
  }
  QPen pen = mPen;
  pen.setCapStyle(Qt::SquareCap);
  applyDefaultAntialiasingHint(painter);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  if (!segments.isEmpty()) painter->drawLines(segments);
  if (!dots.isEmpty()) painter->drawPoints(dots.constData(), int(dots.size()));
  if (line.bars.empty()) return;
  // Columns of many points: a bar of the pen's width each. Neighbouring bars overlap, so each
  // pixel column is filled once with the union of the bars that cover it, in whole pixels.
  const int width = std::max(1, qRound(pen.widthF()));
  auto leftOf = [&](const DecimatedLine::Bar& bar) {
    return static_cast<int>(std::lround(bar.x - width / 2.0));
  };
  int first = std::numeric_limits<int>::max(), last = std::numeric_limits<int>::min();
  for (const DecimatedLine::Bar& bar : line.bars) {
    first = std::min(first, leftOf(bar));
    last = std::max(last, leftOf(bar) + width);
  }
  std::vector<std::pair<int, int>> spans(
      last - first, {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()});
  for (const DecimatedLine::Bar& bar : line.bars) {
    double top = std::min(bar.min, bar.max), bottom = std::max(bar.min, bar.max);
    if (!std::isnan(bar.joinY)) {
      top = std::min(top, bar.joinY);
      bottom = std::max(bottom, bar.joinY);
    }
    const int y0 = static_cast<int>(std::lround(top - width / 2.0));
    const int y1 = static_cast<int>(std::lround(bottom + width / 2.0));
    for (int k = 0; k < width; ++k) {
      auto& span = spans[leftOf(bar) - first + k];
      span.first = std::min(span.first, y0);
      span.second = std::max(span.second, y1);
    }
  }
  painter->setAntialiasing(false);
  if (FillColumnsDirectly(painter, pen.color(), first, spans)) return;
  QVector<QRect> rects;
  rects.reserve(qsizetype(spans.size()));
  for (std::size_t c = 0; c < spans.size(); ++c)
    if (spans[c].first < spans[c].second)
      rects.append(QRect(first + int(c), spans[c].first, 1, spans[c].second - spans[c].first));
  painter->setPen(Qt::NoPen);
  painter->setBrush(pen.color());
  painter->drawRects(rects.constData(), int(rects.size()));
}

bool FastLinePlottable::FillColumnsDirectly(QPainter* painter, const QColor& color, int first,
                                            const std::vector<std::pair<int, int>>& spans) {
  // A raster engine fills a one-pixel-wide rectangle row by row at several nanoseconds a row;
  // the bars of a long record cover a few hundred thousand rows. Where the picture is pixels
  // one to one, the columns are written into an image of their own and laid over at once: the
  // same pixels, since every pixel written is opaque and every other one fully transparent.
  // Vector output (the clipboard's SVG, a printer) gets the rectangles.
  const QTransform& transform = painter->transform();
  if (!painter->paintEngine() || painter->paintEngine()->type() != QPaintEngine::Raster ||
      transform.type() > QTransform::TxTranslate || transform.dx() != std::round(transform.dx()) ||
      transform.dy() != std::round(transform.dy()) || painter->opacity() != 1 ||
      painter->compositionMode() != QPainter::CompositionMode_SourceOver || color.alpha() != 255)
    return false;
  QRect area;
  if (painter->hasClipping()) {
    const QRegion clip = painter->clipRegion();
    if (clip.rectCount() != 1) return false;
    area = clip.boundingRect();
  } else {
    area = QRect(0, 0, painter->device()->width(), painter->device()->height())
               .translated(-int(transform.dx()), -int(transform.dy()));
  }
  int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
  for (const auto& [y0, y1] : spans)
    if (y0 < y1) {
      top = std::min(top, y0);
      bottom = std::max(bottom, y1);
    }
  area &= QRect(first, top, int(spans.size()), bottom - top);
  if (area.isEmpty()) return true;
  if (columns_.width() < area.width() || columns_.height() < area.height())
    columns_ =
        QImage(std::max(columns_.width(), area.width()), std::max(columns_.height(), area.height()),
               QImage::Format_ARGB32_Premultiplied);
  const qsizetype stride = columns_.bytesPerLine() / qsizetype(sizeof(quint32));
  quint32* bits = reinterpret_cast<quint32*>(columns_.bits());
  for (int y = 0; y < area.height(); ++y) std::fill_n(bits + y * stride, area.width(), quint32(0));
  const quint32 pixel = qPremultiply(color.rgba());
  for (int x = area.left(); x <= area.right(); ++x) {
    const auto& [y0, y1] = spans[std::size_t(x - first)];
    const int from = std::max(y0, area.top()), to = std::min(y1, area.bottom() + 1);
    quint32* p = bits + qsizetype(from - area.top()) * stride + (x - area.left());
    for (int y = from; y < to; ++y, p += stride) *p = pixel;
  }
  painter->drawImage(area.topLeft(), columns_, QRect(QPoint(0, 0), area.size()));
  return true;
}

void FastLinePlottable::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
  painter->setPen(mPen);
  painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}
