#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "core/LargePages.h"

// The points of one line series, in ascending order of X.
//
// A recording grows by one point per reply for as long as it runs (a week is about 300,000
// points per series), so the points live in fixed-size blocks of kBlockSize, allocated in chunks:
// no reallocation slack, no per-point object. Each block stores its values as compactly as they
// allow and always exactly, bit for bit:
//  - X as a count of units (the ulp of the block's first X) past that first X in 32 bits: times
//    of one day's binade a few seconds apart always are, for 45 minutes past the block's start;
//  - Y as k / 10^d, d in 0..3 for the whole block, k the block's first k plus a 16-bit step:
//    what a parsed "25.37" gives, since the division is correctly rounded.
// A value that does not fit (a gap, -0.0, a Y with more digits, a jump of X) makes that block
// keep all its X or all its Y as plain doubles. The running extremes of the finite coordinates
// are kept as points arrive, and the minimum and maximum Y of every group of kFanOut^(k+1)
// points are kept on level k, so that a redraw asks for the Y span of a pixel column in
// O(kFanOut × levels) instead of walking the points. Points whose X or Y is not finite are gaps:
// they are stored and counted, but never part of an extreme or a span.
class PointStore {
 public:
  struct Span {
    double min = 0;
    double max = 0;
    bool any = false;  // false when the range holds no point with a finite Y
  };
  struct Point {
    double x;
    double y;
  };

  PointStore();
  ~PointStore();
  PointStore(const PointStore&) = delete;
  PointStore& operator=(const PointStore&) = delete;

  int Count() const { return count_; }
  double X(int index) const {
    const Chunk& c = chunks_[std::size_t(index >> kChunkShift)];
    const int k = (index >> kBlockShift) & (kBlocksPerChunk - 1);
    if (c.xWideBits >> k & 1) return c.xWide[index & kChunkMask];
    return std::bit_cast<double>(c.blocks->b[k].xBits + c.blocks->b[k].dx[index & kBlockMask]);
  }
  double Y(int index) const {
    const Chunk& c = chunks_[std::size_t(index >> kChunkShift)];
    const int k = (index >> kBlockShift) & (kBlocksPerChunk - 1);
    if (c.yWideBits >> k & 1) return c.yWide[index & kChunkMask];
    const Block& b = c.blocks->b[k];
    return double(b.yBase + b.dy[index & kBlockMask]) / kPow10[b.yDigits];
  }

  // Inserts after every point whose X is smaller or equal (a NaN X counts as the largest of all)
  // and returns the new point's index. In time order that is the end, in O(1) amortised.
  // Inside a batch a point out of order is kept at the end until the batch ends, and -1 returned.
  int Add(double x, double y);
  // Points (anything with x and y) added as by Add one by one, with less work for each: a point
  // that goes to the end is stored there at once, and the summaries are brought up to date once
  // for all of them.
  template <typename Points>
  void Append(const Points& points) {
    auto it = std::begin(points);
    const auto end = std::end(points);
    while (it != end) {
      if (!late_.empty()) {
        KeepLate(it, end);
        break;
      }
      it = AppendInBlock(it, end);
      if (it == end) break;
      // The first point of a block, one that its block does not take as it is, one out of order.
      const auto& p = *it;
      if (!StoreAtEnd(p.x, p.y)) {
        Summarise();
        Add(p.x, p.y);
      }
      ++it;
    }
    Summarise();
  }
  void Clear();

  // Points per chunk of blocks: see AppendStore.
  static constexpr int kChunkPoints = 2048;
  // Room for `points` points in all, taken at once: for a reader that knows how many will come.
  void Reserve(int points);
  // The points of `run` appended as by Append in the order they came to `run` (in a batch, those
  // it keeps aside last), `run` left empty. Where this store ends on a multiple of kChunkPoints
  // and `run`'s points go on in order at its end, `run`'s blocks and summaries move over as they
  // are: a reader fills the runs of a series at once on threads of their own and puts them
  // together in order, cheaply.
  void AppendStore(PointStore&& run);

  // A file whose times are not in order (a previous-version record passing midnight puts half of
  // its points in front of the rest) would shift every later point once per point, which is
  // quadratic. Between these two calls the first point out of order and every point after it are
  // kept aside as they came, as plain doubles, and put in place by one stable merge when the batch
  // ends: the same order as adding them one by one, in O(n log n), each value made compact once.
  // Until then the points kept aside are not counted, searched or drawn.
  void BeginBatch();
  void EndBatch();
  // The points a batch is about to bring at most: room for those kept aside is taken at once, as
  // address space that costs no memory until it is used, instead of in steps that copy them.
  void ExpectPoints(long long points) { expected_ = points; }
  // Inside a batch: room for `points` more points kept aside, behind those kept aside already,
  // for a reader to write in their order (from any thread) before the store is used again; where
  // their runs begin and their smallest X are found when the batch ends. nullptr, the store
  // unchanged, outside a batch or when the store could not count them all.
  Point* KeepAsideRoom(std::size_t points);
  // The room for the points a batch is about to bring (ExpectPoints) kept aside, taken now and its
  // memory touched in parts on the pool's threads: for a reader that writes them there on many
  // threads, each of which the first touch of a large page would hold up.
  void TouchLateRoom();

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
  // it a few columns ahead, since a record of a million points no longer fits the caches.
  void Prefetch(int first, int last) const;
  // What Prefetch itself reads first for the points [first, last): the entries of their chunks,
  // which at tens of millions of points no longer stay in the cache either. Asked for a column
  // before Prefetch is, Prefetch's own loads do not wait on memory.
  void PrefetchChunks(int first, int last) const {
    first = std::max(first, 0);
    last = std::min(last, count_);
    if (first >= last) return;
    const Chunk* const chunks = chunks_.data();
    FetchLine(chunks + (first >> kChunkShift));
    FetchLine(chunks + ((last - 1) >> kChunkShift));
  }

  // Smallest and largest finite Y of the points [first, last).
  Span YSpan(int first, int last) const;

  std::size_t MemoryBytes() const;

  static constexpr int kFanOut = 16;

 private:
  static constexpr int kBlockShift = 6;
  static constexpr int kBlockSize = 1 << kBlockShift;
  static constexpr int kBlockMask = kBlockSize - 1;
  static constexpr int kChunkShift = 11;  // points per chunk: 2048
  static constexpr int kChunkMask = (1 << kChunkShift) - 1;
  static constexpr int kBlocksPerChunk = 1 << (kChunkShift - kBlockShift);
  static constexpr double kPow10[] = {1, 10, 100, 1000};
  struct Range {
    double min;
    double max;
  };
  struct Block {
    // X: the double whose bits are xBits + dx[i]; Y: (yBase + dy[i]) / 10^yDigits; unless the
    // chunk keeps the block's X or Y as doubles.
    std::uint64_t xBits;
    long long yBase;
    int yDigits;
    std::uint32_t dx[kBlockSize];
    std::int16_t dy[kBlockSize];
  };
  struct Blocks {
    Block b[kBlocksPerChunk];
  };
  // What reading any point of a chunk needs first, in one small table that stays in the cache.
  struct Chunk {
    std::unique_ptr<Blocks> blocks;
    // The doubles of the blocks whose bit is set, at the point's place in the chunk: allocated
    // for the first such block, so that reading a point needs no address from its block.
    std::unique_ptr<double[]> xWide;
    std::unique_ptr<double[]> yWide;
    std::uint32_t xWideBits = 0;
    std::uint32_t yWideBits = 0;
  };
  static_assert(kBlocksPerChunk <= 32);

  // A prefetch that the compiler keeps: GCC drops a __builtin_prefetch that follows a test in an
  // inlined function, as it finds it to have no effect.
  static void FetchLine(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
  }

  const Block& BlockOf(int index) const {
    return chunks_[std::size_t(index >> kChunkShift)]
        .blocks->b[(index >> kBlockShift) & (kBlocksPerChunk - 1)];
  }
  Block& BlockOf(int index) {
    return chunks_[std::size_t(index >> kChunkShift)]
        .blocks->b[(index >> kBlockShift) & (kBlocksPerChunk - 1)];
  }

  // The order of X values: NaN after everything, +inf included.
  static bool XLess(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  }

  // Stores a point at index count_ and counts it, the summaries left behind.
  void Store(double x, double y);
  // Store, and the summaries brought up to date.
  void AppendOne(double x, double y);
  // What AppendOne does with a point that goes to the end, but for the summaries (and inside a
  // batch, a point out of order is kept aside); false, having done nothing, for one that goes
  // elsewhere or finds the store full.
  bool StoreAtEnd(double x, double y);
  // Keeps the points aside until the batch ends, as many as the store has room for.
  template <typename It>
  void KeepLate(It it, It end) {
    if (late_.capacity() == 0) ReserveLate();
    const std::size_t room = std::size_t(std::numeric_limits<int>::max() - count_);
    for (; it != end && late_.size() < room; ++it) {
      const auto& p = *it;
      late_.push_back({p.x, p.y});
    }
    TakeChunksFor(std::size_t(count_) + late_.size());
  }
  void ReserveLate();
  // Chunks for the points stored and kept aside, their memory touched: taken while the points
  // arrive rather than when they are put in place.
  void TakeChunksFor(std::size_t points);
  // Stores points from `it` on at the end for as long as they stay in the block of the last point
  // and fit it as it is kept (compact or wide) and in order, with the running extremes; the
  // summaries are left behind. Returns the first point not stored.
  template <typename It>
  It AppendInBlock(It it, It end) {
    if ((count_ & kBlockMask) == 0 || count_ == std::numeric_limits<int>::max()) return it;
    const int first = count_ & ~kBlockMask;
    Chunk& c = chunks_[std::size_t(first >> kChunkShift)];
    const int k = (first >> kBlockShift) & (kBlocksPerChunk - 1);
    Block& b = c.blocks->b[k];
    double* const xWide = c.xWideBits >> k & 1 ? c.xWide.get() + (first & kChunkMask) : nullptr;
    double* const yWide = c.yWideBits >> k & 1 ? c.yWide.get() + (first & kChunkMask) : nullptr;
    const std::uint64_t xBits = b.xBits;
    const long long yBase = b.yBase;
    const double pow10 = kPow10[b.yDigits];
    double last = X(count_ - 1);
    double minX = minX_, maxX = maxX_, minY = minY_, maxY = maxY_;
    int i = count_ & kBlockMask;
    for (; i < kBlockSize && it != end; ++i, ++it) {
      const auto& p = *it;
      const double x = p.x, y = p.y;
      if (XLess(x, last)) break;
      if (xWide) {
        xWide[i] = x;
      } else {
        const std::uint64_t offset = std::bit_cast<std::uint64_t>(x) - xBits;
        if (offset > std::numeric_limits<std::uint32_t>::max()) break;
        b.dx[i] = std::uint32_t(offset);
      }
      if (yWide) {
        yWide[i] = y;
        if (std::isfinite(y)) {
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
      } else {
        // As StoreY tries the block's digits: the step of k / 10^d that gives y back.
        const double scaled = y * pow10;
        if (!(std::fabs(scaled) < 2147483647.0)) break;
        const auto k10 = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        const long long step = k10 - yBase;
        if (std::bit_cast<std::uint64_t>(double(k10) / pow10) != std::bit_cast<std::uint64_t>(y) ||
            step < std::numeric_limits<std::int16_t>::min() ||
            step > std::numeric_limits<std::int16_t>::max())
          break;
        b.dy[i] = std::int16_t(step);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
      if (std::isfinite(x)) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
      last = x;
    }
    count_ = first + i;
    minX_ = minX;
    maxX_ = maxX;
    minY_ = minY;
    maxY_ = maxY;
    return it;
  }
  void StoreX(Chunk& c, int index, double x);
  void StoreY(Chunk& c, int index, double y);
  // Forgets the points from index n on, keeping the storage of those before (and with
  // keepStorage that of the points after as well, for points about to be stored there again).
  void Truncate(int n, bool keepStorage = false);
  void Include(double x, double y);
  // Writes the summaries of the groups that are complete but not yet summarised.
  void Summarise();
  // Forgets the summaries of groups from the one holding point index on.
  void DropSummariesFrom(int index);
  Range Summarised(int level, int group) const;
  // The span of the finite Y of points [from, to), read point by point.
  Range PointsSpan(int from, int to) const;

  // Puts the points kept aside in their places, keeping arrival order among equals.
  using LatePoints = std::vector<Point, LargePageAllocator<Point>>;
  void PlaceLate(LatePoints late, std::vector<std::size_t> starts, double smallest);
  // Where each ascending run of `late` starts (the first kMaxLateRuns + 1 of them: past
  // kMaxLateRuns the merge sorts them as one array and finds its runs itself) and its smallest X
  // (the first of equals), found in parts on the pool's threads.
  static void FindLateRuns(const LatePoints& late, std::vector<std::size_t>& starts,
                           double& smallest);
  int UpperBoundIn(double x, int lo, int hi) const;

  std::vector<Chunk> chunks_;
  // Level k: the Y span of each group of kFanOut^(k+1) points, kept apart from the points so
  // that a redraw reads them from few cache lines.
  std::vector<std::vector<Range>> levels_;
  int count_ = 0;
  bool batch_ = false;
  // Inside a batch: the first point that arrived out of order and all after it, in file order.
  LatePoints late_;
  static constexpr std::size_t kMaxLateRuns = 8;
  long long expected_ = 0;
  double minX_, maxX_, minY_, maxY_;
};
