#include "LineDecimation.h"

#include <algorithm>
#include <cmath>

namespace {

// Pixels far outside the plot are pulled in so that the rasteriser never sees coordinates it
// cannot handle; the visible part of such a line is then practically vertical anyway.
constexpr double kPixelLimit = 1e7;

// A column of at most this many points is drawn point by point.
constexpr int kRawColumn = 4;

class PolylineBuilder {
 public:
  void Add(double x, double y) {
    const QPointF p(x, std::clamp(y, -kPixelLimit, kPixelLimit));
    if (current_.isEmpty() || current_.constLast() != p) current_.append(p);
  }
  void Break() {
    if (!current_.isEmpty()) lines_.push_back(std::move(current_));
    current_ = QPolygonF();
  }
  std::vector<QPolygonF> Take() {
    Break();
    return std::move(lines_);
  }

 private:
  QPolygonF current_;
  std::vector<QPolygonF> lines_;
};

}  // namespace

std::vector<QPolygonF> DecimatedPolylines(const PointStore& points, const AxisMapping& keyMap,
                                          const AxisMapping& valueMap, double leftPixel,
                                          double rightPixel) {
  PolylineBuilder out;
  if (points.Count() == 0 || !(keyMap.scale > 0) || !std::isfinite(keyMap.scale)) return out.Take();
  const double keyLo = keyMap.Coord(leftPixel), keyHi = keyMap.Coord(rightPixel);
  // One point beyond each edge, so that lines run out of the plot instead of stopping short.
  int first = std::max(0, points.LowerBound(keyLo) - 1);
  int last = std::min(points.Count(), points.UpperBound(keyHi) + 1);
  if (first < last && !std::isfinite(points.X(first))) ++first;
  if (first < last && !std::isfinite(points.X(last - 1))) --last;

  const double colLo = std::floor(leftPixel) - 1, colHi = std::floor(rightPixel) + 1;
  auto column = [&](int i) {
    return std::clamp(std::floor(keyMap.Pixel(points.X(i))), colLo, colHi);
  };
  auto addPoint = [&](int i) {
    const double y = points.Y(i);
    if (!std::isfinite(y)) {
      out.Break();
      return;
    }
    out.Add(std::clamp(keyMap.Pixel(points.X(i)), -kPixelLimit, kPixelLimit), valueMap.Pixel(y));
  };

  int i = first;
  while (i < last) {
    const double col = column(i);
    int end = last;
    if (col < colHi) {
      end = std::clamp(points.LowerBound(keyMap.Coord(col + 1)), i + 1, last);
      while (end < last && column(end) <= col) ++end;
      while (end > i + 1 && column(end - 1) > col) --end;
    }
    if (end - i <= kRawColumn) {
      for (int k = i; k < end; ++k) addPoint(k);
    } else {
      addPoint(i);
      const PointStore::Span span = points.YSpan(i, end);
      if (span.any) {
        const double x = std::clamp(col, leftPixel, rightPixel) + 0.5;
        const double y0 = points.Y(i);
        // Visit the nearer extreme first so that the column is one stroke down and up.
        const bool minFirst = std::isfinite(y0) && y0 - span.min < span.max - y0;
        out.Add(x, valueMap.Pixel(minFirst ? span.min : span.max));
        out.Add(x, valueMap.Pixel(minFirst ? span.max : span.min));
      }
      addPoint(end - 1);
    }
    i = end;
  }
  return out.Take();
}
