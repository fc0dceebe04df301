#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// The points of one line series, in ascending order of X.
//
// A recording grows by one point per reply for as long as it runs (a week is about 300,000
// points per series), so the points live in fixed-size chunks of plain doubles: no reallocation
// slack, no per-point object. The running extremes of the finite coordinates are kept as points
// arrive, and the minimum and maximum Y of every block of kFanOut^(k+1) points are kept on level
// k, so that a redraw asks for the Y span of a pixel column in O(kFanOut × levels) instead of
// walking the points. Points whose X or Y is not finite are gaps: they are stored and counted,
// but never part of an extreme or a span.
class PointStore {
 public:
  struct Span {
    double min = 0;
    double max = 0;
    bool any = false;  // false when the range holds no point with a finite Y
  };

  PointStore();
  ~PointStore();
  PointStore(const PointStore&) = delete;
  PointStore& operator=(const PointStore&) = delete;

  int Count() const { return count_; }
  double X(int index) const { return chunks_[index >> kChunkShift]->p[index & kChunkMask].x; }
  double Y(int index) const { return chunks_[index >> kChunkShift]->p[index & kChunkMask].y; }

  // Inserts after every point whose X is smaller or equal (a NaN X counts as the largest of all)
  // and returns the new point's index. In time order that is the end, in O(1) amortised.
  // Inside a batch a point out of order is kept at the end until the batch ends, and -1 returned.
  int Add(double x, double y);
  void Clear();

  // A file whose times are not in order (a previous-version record passing midnight puts half of
  // its points in front of the rest) would shift every later point once per point, which is
  // quadratic. Between these two calls such points are gathered at the end and put in place by
  // one stable sort when the batch ends: the same order as adding them one by one, in
  // O(n log n). Until then the order, and so what a search finds, holds only in time order.
  void BeginBatch();
  void EndBatch();

  // Extremes of the finite coordinates; 0 when there is none.
  bool HasFiniteX() const { return minX_ <= maxX_; }
  bool HasFiniteY() const { return minY_ <= maxY_; }
  double MinX() const { return HasFiniteX() ? minX_ : 0; }
  double MaxX() const { return HasFiniteX() ? maxX_ : 0; }
  double MinY() const { return HasFiniteY() ? minY_ : 0; }
  double MaxY() const { return HasFiniteY() ? maxY_ : 0; }

  // First index whose X is >= x, and first whose X is > x (NaN X last).
  int LowerBound(double x) const;
  // The first point in [lo, hi) whose X is not before x (hi when there is none).
  int LowerBoundIn(double x, int lo, int hi) const;
  int UpperBound(double x) const;
  // LowerBound for an x not before point from, searched outwards from the index guess: a redraw
  // walks the columns left to right and can guess each column's end from the last one, so the
  // search reads a few points near the guess instead of points spread over the whole series.
  int LowerBoundNear(double x, int from, int guess) const;

  // Asks the processor to fetch what reading the points [first, last) will need; a redraw does
  // it one column ahead, since a record of a million points no longer fits the caches.
  void Prefetch(int first, int last) const;

  // Smallest and largest finite Y of the points [first, last).
  Span YSpan(int first, int last) const;

  std::size_t MemoryBytes() const;

  static constexpr int kFanOut = 16;

 private:
  static constexpr int kChunkShift = 12;
  static constexpr int kChunkSize = 1 << kChunkShift;
  static constexpr int kChunkMask = kChunkSize - 1;
  // X beside Y: a redraw reads both of the same points, so they share cache lines and pages.
  struct Point {
    double x;
    double y;
  };
  struct Chunk {
    Point p[kChunkSize];
  };
  struct Block {
    double min;
    double max;
  };

  void SetPoint(int index, double x, double y);
  void Include(double x, double y);
  // Writes the summaries of the blocks that are complete but not yet summarised.
  void Summarise();
  // Forgets the summaries of blocks from the one holding point index on and writes them anew.
  void DropSummariesFrom(int index);
  Block Summary(int level, int block) const;

  // Moves the points from index first on to their places, keeping arrival order among equals.
  void SortFrom(int first);
  int UpperBoundIn(double x, int lo, int hi) const;

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<std::vector<Block>> levels_;  // level k: blocks of kFanOut^(k+1) points
  int count_ = 0;
  bool batch_ = false;
  int unsortedFrom_ = -1;  // inside a batch: the first point that arrived out of order, or -1
  double minX_, maxX_, minY_, maxY_;
};
