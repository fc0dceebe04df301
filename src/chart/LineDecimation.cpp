#include "LineDecimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Pixels far outside the plot are pulled in so that the rasteriser never sees coordinates it
// cannot handle; the visible part of such a line is then practically vertical anyway.
constexpr double kPixelLimit = 1e7;

// Writes polylines into lines, reusing the polygons already there and their memory.
class PolylineBuilder {
 public:
  explicit PolylineBuilder(std::vector<QPolygonF>& lines) : lines_(lines) {}
  void Add(double x, double y) {
    const QPointF p(x, std::clamp(y, -kPixelLimit, kPixelLimit));
    if (!open_) Open();
    QPolygonF& current = lines_[used_];
    if (anchored_) current.append(anchor_);
    anchored_ = false;
    if (current.isEmpty() || current.constLast() != p) current.append(p);
  }
  // A start that is drawn only if a point follows: the last point of a bar's column.
  void Anchor(double x, double y) {
    Break();
    anchor_ = QPointF(x, std::clamp(y, -kPixelLimit, kPixelLimit));
    anchored_ = true;
  }
  void Break() {
    anchored_ = false;
    if (open_ && !lines_[used_].isEmpty()) ++used_;
    open_ = false;
  }
  void Finish() {
    Break();
    lines_.resize(used_);
  }

 private:
  void Open() {
    if (used_ == lines_.size()) lines_.emplace_back();
    lines_[used_].clear();
    open_ = true;
  }

  std::vector<QPolygonF>& lines_;
  std::size_t used_ = 0;  // lines finished
  bool open_ = false;     // lines_[used_] is being written
  QPointF anchor_;
  bool anchored_ = false;
};

}  // namespace

DecimatedLine DecimateLine(const PointStore& points, const AxisMapping& keyMap,
                           const AxisMapping& valueMap, double leftPixel, double rightPixel) {
  DecimatedLine result;
  DecimateLine(points, keyMap, valueMap, leftPixel, rightPixel, result);
  return result;
}

void DecimateLine(const PointStore& points, const AxisMapping& keyMap, const AxisMapping& valueMap,
                  double leftPixel, double rightPixel, DecimatedLine& result) {
  result.bars.clear();
  PolylineBuilder out(result.polylines);
  if (points.Count() == 0 || !(keyMap.scale > 0) || !std::isfinite(keyMap.scale)) {
    out.Finish();
    return;
  }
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
  int lastCount = 1;
  // What the columns ahead will read is asked for kAhead columns ahead, guessed from the size of
  // the last column, and the chunk entries that asking needs one column further still: reading
  // a column takes less time than memory takes to answer, so one column ahead leaves the loads
  // waiting, and its own loads would wait on the chunk entries.
  constexpr long long kAhead = 2;
  auto ahead = [&](long long columns) {
    return int(i + std::min<long long>(columns * lastCount, last - i));
  };
  // The column of point i when the last column's search found it, else NaN.
  double known = std::numeric_limits<double>::quiet_NaN();
  while (i < last) {
    points.PrefetchChunks(ahead(kAhead + 1), ahead(kAhead + 2));
    points.Prefetch(ahead(kAhead), ahead(kAhead + 1));
    const double col = std::isnan(known) ? column(i) : known;
    known = std::numeric_limits<double>::quiet_NaN();
    int end = last;
    if (col < colHi) {
      end = std::clamp(
          points.LowerBoundNear(keyMap.Coord(col + 1), i, i + std::min(lastCount, last - i)), i + 1,
          last);
      while (end < last) {
        known = column(end);
        if (known > col) break;
        ++end;
      }
      if (end == last) known = std::numeric_limits<double>::quiet_NaN();
      while (end > i + 1) {
        const double before = column(end - 1);
        if (before <= col) break;
        known = before;
        --end;
      }
    }
    if (end - i == 1) {
      addPoint(i);
    } else {
      const PointStore::Span span = points.YSpan(i, end);
      out.Break();
      if (span.any) {
        const double before =
            i > first ? points.Y(i - 1) : std::numeric_limits<double>::quiet_NaN();
        result.bars.push_back({std::clamp(col, leftPixel, rightPixel) + 0.5,
                               valueMap.Pixel(span.min), valueMap.Pixel(span.max),
                               std::isfinite(before) ? valueMap.Pixel(before) : before});
        DecimatedLine::Bar& bar = result.bars.back();
        for (double* y : {&bar.min, &bar.max, &bar.joinY})
          if (!std::isnan(*y)) *y = std::clamp(*y, -kPixelLimit, kPixelLimit);
      }
      const double y = points.Y(end - 1);
      if (std::isfinite(y))
        out.Anchor(std::clamp(keyMap.Pixel(points.X(end - 1)), -kPixelLimit, kPixelLimit),
                   valueMap.Pixel(y));
    }
    lastCount = end - i;
    i = end;
  }
  out.Finish();
}
