#include "FastLinePlottable.h"

#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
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

// std::lround to an int, inline for the pixels of the bars, which are within a few million of 0
// (the libm call costs several times the rest of a bar's work). The part after the point of a
// double that small is exact, so the result is lround's; anything else goes to lround itself.
int RoundPixel(double v) {
  if (!(std::fabs(v) < 1e9)) return static_cast<int>(std::lround(v));
  const int whole = static_cast<int>(v);  // toward zero
  const double part = v - whole;
  return whole + (part >= 0.5) - (part <= -0.5);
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

namespace {

// Fills the pixels of area whose column x lies in rows top[x - first] to
// top[x - first] + height[x - first] - 1, in an image whose pixel (x, y) is
// bits[(y - origin.y()) * stride + x - origin.x()]. Row by row over groups of sixteen columns: a
// column at a time would touch a fresh cache line at every pixel of a tall bar, a row of the
// whole plot at a time would test every pixel of it.
void FillSpans(quint32* bits, qsizetype stride, QPoint origin, const QRect& area, int first,
               const int* top, const int* height, quint32 pixel) {
  constexpr int kGroup = 16;
  const int x1 = area.right() + 1, y0 = area.top(), y1 = area.bottom() + 1;
  for (int gx = area.left(); gx < x1; gx += kGroup) {
    const int n = std::min(kGroup, x1 - gx);
    int from = y1, to = y0;
    for (int k = 0; k < n; ++k) {
      const int c = gx + k - first;
      if (height[c] <= 0) continue;
      from = std::min(from, top[c]);
      to = std::max(to, top[c] + height[c]);
    }
    from = std::max(from, y0);
    to = std::min(to, y1);
    // A whole group at once, four columns to a vector instruction; the rows that every column of
    // the group fills (most of a tall bar's) are stored without a test.
    int from16[kGroup], to16[kGroup];
    int coveredFrom = std::numeric_limits<int>::min(), coveredTo = std::numeric_limits<int>::max();
    for (int k = 0; k < kGroup; ++k) {
      const bool inside = k < n && height[gx + k - first] > 0;
      from16[k] = inside ? top[gx + k - first] : 0;
      to16[k] = inside ? top[gx + k - first] + height[gx + k - first] : 0;
      coveredFrom = std::max(coveredFrom, from16[k]);
      coveredTo = std::min(coveredTo, to16[k]);
    }
    for (int y = from; y < to; ++y) {
      quint32* row = bits + qsizetype(y - origin.y()) * stride + (gx - origin.x());
#ifdef __SSE2__
      if (y >= coveredFrom && y < coveredTo) {
        const __m128i vpixel = _mm_set1_epi32(int(pixel));
        for (int k = 0; k < kGroup; k += 4)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row + k), vpixel);
        continue;
      }
      if (n == kGroup) {
        const __m128i vy = _mm_set1_epi32(y), vpixel = _mm_set1_epi32(int(pixel));
        for (int k = 0; k < kGroup; k += 4) {
          const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from16 + k));
          const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to16 + k));
          // from <= y < to
          const __m128i in = _mm_andnot_si128(_mm_cmpgt_epi32(lo, vy), _mm_cmpgt_epi32(hi, vy));
          auto* at = reinterpret_cast<__m128i*>(row + k);
          const __m128i old = _mm_loadu_si128(at);
          _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(in, vpixel), _mm_andnot_si128(in, old)));
        }
      } else
#endif
      {
        for (int k = 0; k < n; ++k)
          if (y >= from16[k] && y < to16[k]) row[k] = pixel;
      }
    }
  }
}

}  // namespace

FastLinePlottable::LineKey FastLinePlottable::CurrentKey() const {
  return {MappingOf(mKeyAxis.data()), MappingOf(mValueAxis.data()), clipRect(), points_->Count()};
}

void FastLinePlottable::ReadLine(const LineKey& key) {
  DecimateLine(*points_, key.key, key.value, key.rect.left(), key.rect.right() + 1, line_);
}

void FastLinePlottable::PrepareLine() {
  prepared_ = false;
  if (!points_ || !mKeyAxis || !mValueAxis || points_->Count() == 0 || !realVisibility()) return;
  preparedKey_ = CurrentKey();
  ReadLine(preparedKey_);
  prepared_ = true;
}

void FastLinePlottable::draw(QCPPainter* painter) {
  const bool prepared = prepared_;
  prepared_ = false;
  if (!points_ || !mKeyAxis || !mValueAxis || points_->Count() == 0) return;
  const LineKey key = CurrentKey();
  if (!prepared || !(key == preparedKey_)) ReadLine(key);
  // A wide polyline is stroked as one self-overlapping path, which the raster engine fills
  // hundreds of times slower than the same segments drawn one by one; square caps close the
  // joints between them.
  segments_.clear();
  dots_.clear();
  for (const QPolygonF& polyline : line_.polylines) {
    if (polyline.size() == 1) dots_.append(polyline.first());
    for (qsizetype i = 1; i < polyline.size(); ++i)
      segments_.append(QLineF(polyline[i - 1], polyline[i]));
  }
  QPen pen = mPen;
  pen.setCapStyle(Qt::SquareCap);
  applyDefaultAntialiasingHint(painter);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  if (!segments_.isEmpty()) painter->drawLines(segments_);
  if (!dots_.isEmpty()) painter->drawPoints(dots_.constData(), int(dots_.size()));
  if (line_.bars.empty()) return;
  // Columns of many points: a bar of the pen's width each. Neighbouring bars overlap, so each
  // pixel column is filled once with the union of the bars that cover it, in whole pixels.
  const int width = std::max(1, qRound(pen.widthF()));
  auto leftOf = [&](const DecimatedLine::Bar& bar) { return RoundPixel(bar.x - width / 2.0); };
  int first = std::numeric_limits<int>::max(), last = std::numeric_limits<int>::min();
  for (const DecimatedLine::Bar& bar : line_.bars) {
    const int left = leftOf(bar);
    first = std::min(first, left);
    last = std::max(last, left + width);
  }
  first_ = first;
  top_.assign(std::size_t(last - first), std::numeric_limits<int>::max());
  std::vector<int>& bottom = height_;
  bottom.assign(std::size_t(last - first), std::numeric_limits<int>::min());
  for (const DecimatedLine::Bar& bar : line_.bars) {
    double top = std::min(bar.min, bar.max), low = std::max(bar.min, bar.max);
    if (!std::isnan(bar.joinY)) {
      top = std::min(top, bar.joinY);
      low = std::max(low, bar.joinY);
    }
    const int y0 = RoundPixel(top - width / 2.0);
    const int y1 = RoundPixel(low + width / 2.0);
    for (int k = 0, c = leftOf(bar) - first; k < width; ++k, ++c) {
      top_[c] = std::min(top_[c], y0);
      bottom[c] = std::max(bottom[c], y1);
    }
  }
  // From here on height_ holds each column's height; an empty column has none.
  for (std::size_t c = 0; c < top_.size(); ++c) {
    if (top_[c] < bottom[c]) {
      height_[c] = bottom[c] - top_[c];
    } else {
      top_[c] = 0;
      height_[c] = 0;
    }
  }
  painter->setAntialiasing(false);
  if (FillColumnsDirectly(painter, pen.color())) return;
  QVector<QRect> rects;
  rects.reserve(qsizetype(top_.size()));
  for (std::size_t c = 0; c < top_.size(); ++c)
    if (height_[c] > 0) rects.append(QRect(first + int(c), top_[c], 1, height_[c]));
  painter->setPen(Qt::NoPen);
  painter->setBrush(pen.color());
  painter->drawRects(rects.constData(), int(rects.size()));
}

bool FastLinePlottable::FillColumnsDirectly(QPainter* painter, const QColor& color) {
  // A raster engine fills a one-pixel-wide rectangle row by row at several nanoseconds a row;
  // the bars of a long record cover a few hundred thousand rows. Where the picture is pixels
  // one to one and every pixel written is opaque, writing them gives the same picture: straight
  // into the image painted on, or else into an image of their own (fully transparent
  // elsewhere) laid over at once. Vector output (the clipboard's SVG, a printer) gets the
  // rectangles.
  const QTransform& transform = painter->transform();
  QPaintDevice* device = painter->device();
  if (!device || !painter->paintEngine() ||
      painter->paintEngine()->type() != QPaintEngine::Raster ||
      transform.type() > QTransform::TxTranslate || transform.dx() != std::round(transform.dx()) ||
      transform.dy() != std::round(transform.dy()) || painter->opacity() != 1 ||
      painter->compositionMode() != QPainter::CompositionMode_SourceOver || color.alpha() != 255)
    return false;
  const int dx = int(transform.dx()), dy = int(transform.dy());
  QRect area = QRect(0, 0, device->width(), device->height()).translated(-dx, -dy);
  if (painter->hasClipping()) {
    const QRegion clip = painter->clipRegion();
    if (clip.rectCount() != 1) return false;
    area &= clip.boundingRect();
  }
  int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
  for (std::size_t c = 0; c < top_.size(); ++c)
    if (height_[c] > 0) {
      top = std::min(top, top_[c]);
      bottom = std::max(bottom, top_[c] + height_[c]);
    }
  area &= QRect(first_, top, int(top_.size()), bottom - top);
  if (area.isEmpty()) return true;
  const quint32 pixel = qPremultiply(color.rgba());
  // The image painted on, when it is one whose pixels are 32-bit words of that value.
  auto* image = device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
  if (image && image->devicePixelRatio() == 1 &&
      (image->format() == QImage::Format_ARGB32_Premultiplied ||
       image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32)) {
    // The painter draws on this very memory; it is the image's own, so bits() does not copy.
    const qsizetype stride = image->bytesPerLine() / qsizetype(sizeof(quint32));
    FillSpans(reinterpret_cast<quint32*>(image->bits()), stride, QPoint(-dx, -dy), area, first_,
              top_.data(), height_.data(), pixel);
    return true;
  }
  if (columns_.width() < area.width() || columns_.height() < area.height())
    columns_ =
        QImage(std::max(columns_.width(), area.width()), std::max(columns_.height(), area.height()),
               QImage::Format_ARGB32_Premultiplied);
  const qsizetype stride = columns_.bytesPerLine() / qsizetype(sizeof(quint32));
  quint32* bits = reinterpret_cast<quint32*>(columns_.bits());
  for (int y = 0; y < area.height(); ++y) std::fill_n(bits + y * stride, area.width(), quint32(0));
  FillSpans(bits, stride, area.topLeft(), area, first_, top_.data(), height_.data(), pixel);
  painter->drawImage(area.topLeft(), columns_, QRect(QPoint(0, 0), area.size()));
  return true;
}

void FastLinePlottable::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
  painter->setPen(mPen);
  painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}
