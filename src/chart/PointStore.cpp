#include "PointStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The order of X values: NaN after everything, +inf included.
bool XLess(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

PointStore::PointStore() {
  Clear();
}

PointStore::~PointStore() = default;

void PointStore::Clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  levels_.clear();
  count_ = 0;
  unsortedFrom_ = -1;
  minX_ = minY_ = kInf;
  maxX_ = maxY_ = -kInf;
}

void PointStore::SetPoint(int index, double x, double y) {
  Chunk& chunk = *chunks_[index >> kChunkShift];
  chunk.p[index & kChunkMask] = {x, y};
}

void PointStore::Include(double x, double y) {
  if (std::isfinite(x)) {
    minX_ = std::min(minX_, x);
    maxX_ = std::max(maxX_, x);
  }
  if (std::isfinite(y)) {
    minY_ = std::min(minY_, y);
    maxY_ = std::max(maxY_, y);
  }
}

int PointStore::Add(double x, double y) {
  if (count_ == std::numeric_limits<int>::max()) return count_ - 1;
  if ((count_ & kChunkMask) == 0) chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
  const bool inOrder = count_ == 0 || !XLess(x, X(count_ - 1));
  if (batch_ && (!inOrder || unsortedFrom_ >= 0)) {
    if (unsortedFrom_ < 0) unsortedFrom_ = count_;
    SetPoint(count_++, x, y);
    Include(x, y);
    if (count_ % kFanOut == 0) Summarise();
    return -1;
  }
  const int index = inOrder ? count_ : UpperBound(x);
  ++count_;
  if (index == count_ - 1) {
    SetPoint(index, x, y);
    Include(x, y);
    if (count_ % kFanOut == 0) Summarise();
    return index;
  }
  // Out of order outside a batch: one point a user's edit of the record could cause, not a
  // file's worth, so a linear shift is fine.
  for (int i = count_ - 1; i > index; --i) SetPoint(i, X(i - 1), Y(i - 1));
  SetPoint(index, x, y);
  Include(x, y);
  DropSummariesFrom(index);
  return index;
}

void PointStore::DropSummariesFrom(int index) {
  long long size = kFanOut;
  for (auto& level : levels_) {
    level.resize(std::min<std::size_t>(level.size(), index / size));
    size *= kFanOut;
  }
  Summarise();
}

void PointStore::BeginBatch() {
  batch_ = true;
}

void PointStore::EndBatch() {
  batch_ = false;
  if (unsortedFrom_ < 0) return;
  const int from = unsortedFrom_;
  unsortedFrom_ = -1;
  SortFrom(from);
}

void PointStore::SortFrom(int from) {
  // The points before `from` are in order and came first, so those not after the smallest late
  // X keep their places: a stable sort of the rest gives what inserting one by one would.
  double smallest = X(from);
  for (int i = from + 1; i < count_; ++i)
    if (XLess(X(i), smallest)) smallest = X(i);
  const int first = UpperBoundIn(smallest, 0, from);
  std::vector<Point> points(std::size_t(count_ - first));
  for (int i = first; i < count_; ++i) points[std::size_t(i - first)] = {X(i), Y(i)};
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& b) { return XLess(a.x, b.x); });
  for (int i = first; i < count_; ++i) {
    const Point& p = points[std::size_t(i - first)];
    SetPoint(i, p.x, p.y);
  }
  DropSummariesFrom(first);
}

PointStore::Block PointStore::Summary(int level, int block) const {
  Block b{kInf, -kInf};
  if (level == 0) {
    for (int i = block * kFanOut, end = i + kFanOut; i < end; ++i) {
      const double y = Y(i);
      if (std::isfinite(y)) {
        b.min = std::min(b.min, y);
        b.max = std::max(b.max, y);
      }
    }
    return b;
  }
  const auto& below = levels_[level - 1];
  for (int i = block * kFanOut, end = i + kFanOut; i < end; ++i) {
    b.min = std::min(b.min, below[i].min);
    b.max = std::max(b.max, below[i].max);
  }
  return b;
}

void PointStore::Summarise() {
  // Each level's block count follows from the one below, so a level is filled up to the last
  // block that is complete. Appending completes at most one block per level, and one at level k
  // only every kFanOut^(k+1) points: O(1) amortised per point.
  long long size = kFanOut;
  for (int level = 0;; ++level, size *= kFanOut) {
    const long long complete = count_ / size;
    if (complete == 0) break;
    if (static_cast<int>(levels_.size()) <= level) levels_.emplace_back();
    auto& blocks = levels_[level];
    while (static_cast<long long>(blocks.size()) < complete)
      blocks.push_back(Summary(level, static_cast<int>(blocks.size())));
  }
}

int PointStore::LowerBoundIn(double x, int lo, int hi) const {
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (XLess(X(mid), x))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int PointStore::LowerBound(double x) const {
  return LowerBoundIn(x, 0, count_);
}

int PointStore::LowerBoundNear(double x, int from, int guess) const {
  from = std::clamp(from, 0, count_);
  guess = std::clamp(guess, from, count_);
  // Narrow [lo, hi] around the guess by doubling steps, then bisect.
  int lo = from, hi = count_;
  int step = 1;
  if (guess < count_ && XLess(X(guess), x)) {
    lo = guess + 1;
    for (int probe = guess + step; probe < count_; probe = lo + step) {
      if (!XLess(X(probe), x)) {
        hi = probe;
        break;
      }
      lo = probe + 1;
      step *= 2;
    }
  } else {
    hi = guess;
    for (int probe = guess - step; probe >= from; probe = hi - step) {
      if (XLess(X(probe), x)) {
        lo = probe + 1;
        break;
      }
      hi = probe;
      step *= 2;
    }
  }
  return LowerBoundIn(x, lo, hi);
}

int PointStore::UpperBound(double x) const {
  return UpperBoundIn(x, 0, count_);
}

int PointStore::UpperBoundIn(double x, int lo, int hi) const {
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (XLess(x, X(mid)))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

void PointStore::Prefetch(int first, int last) const {
  first = std::max(first, 0);
  last = std::min(last, count_);
  if (first >= last) return;
  // What YSpan(first, last) and the search for last read: at each level only the unaligned ends
  // of the range, at most a group of kFanOut entries each, so that a column costs the same few
  // cache lines however many points it holds.
  constexpr int kMask = kFanOut - 1;
  auto fetch = [](const void* begin, const void* end) {
    const char* p = static_cast<const char*>(begin);
    const char* e = static_cast<const char*>(end);
    for (; p < e; p += 64) __builtin_prefetch(p);
    __builtin_prefetch(e - 1);
  };
  // The points of the partial blocks at both ends (a block never spans two chunks).
  auto fetchPoints = [&](int from, int to) {
    const Chunk& chunk = *chunks_[from >> kChunkShift];
    fetch(&chunk.p[from & kChunkMask], &chunk.p[((to - 1) & kChunkMask)] + 1);
  };
  long long a = first, b = last;
  fetchPoints(int(a), int(std::min<long long>(b, (a | kMask) + 1)));
  fetchPoints(int(std::max(a, (b - 1) & ~(long long)kMask)), int(b));
  a = (a + kMask) / kFanOut;
  b = b / kFanOut;
  for (const auto& blocks : levels_) {
    b = std::min<long long>(b, blocks.size());
    if (a >= b) break;
    fetch(&blocks[a], &blocks[std::min(b, (a | kMask) + 1) - 1] + 1);
    fetch(&blocks[std::max(a, (b - 1) & ~(long long)kMask)], &blocks[b - 1] + 1);
    a = (a + kMask) / kFanOut;
    b = b / kFanOut;
  }
}

PointStore::Span PointStore::YSpan(int first, int last) const {
  first = std::max(first, 0);
  last = std::min(last, count_);
  double lo = kInf, hi = -kInf;
  auto takePoint = [&](int i) {
    const double y = Y(i);
    if (std::isfinite(y)) {
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
  };
  auto takeBlock = [&](const Block& b) {
    lo = std::min(lo, b.min);
    hi = std::max(hi, b.max);
  };
  // Bottom up: the unaligned ends of the range at each level, then the level above. A block
  // that ends by the range's end is complete, so its summary exists.
  constexpr int kMask = kFanOut - 1;
  constexpr int kShift = 4;
  static_assert(1 << kShift == kFanOut);
  int a = first, b = last;
  if (b - a < kFanOut || levels_.empty()) {
    for (int i = a; i < b; ++i) takePoint(i);
  } else {
    while (a < b && (a & kMask)) takePoint(a++);
    while (a < b && (b & kMask)) takePoint(--b);
    a >>= kShift;
    b >>= kShift;
    for (std::size_t level = 0; a < b; ++level) {
      const auto& blocks = levels_[level];
      if (level + 1 == levels_.size() || b - a < kFanOut) {
        for (int k = a; k < b; ++k) takeBlock(blocks[k]);
        break;
      }
      while (a < b && (a & kMask)) takeBlock(blocks[a++]);
      while (a < b && (b & kMask)) takeBlock(blocks[--b]);
      a >>= kShift;
      b >>= kShift;
    }
  }
  if (lo > hi) return {};
  return {lo, hi, true};
}

std::size_t PointStore::MemoryBytes() const {
  std::size_t bytes = chunks_.capacity() * sizeof(chunks_[0]) + chunks_.size() * sizeof(Chunk);
  for (const auto& level : levels_) bytes += level.capacity() * sizeof(Block);
  return bytes;
}
