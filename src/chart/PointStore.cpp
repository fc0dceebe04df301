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
  minX_ = minY_ = kInf;
  maxX_ = maxY_ = -kInf;
}

void PointStore::SetPoint(int index, double x, double y) {
  Chunk& chunk = *chunks_[index >> kChunkShift];
  chunk.x[index & kChunkMask] = x;
  chunk.y[index & kChunkMask] = y;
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
  const int index = (count_ == 0 || !XLess(x, X(count_ - 1))) ? count_ : UpperBound(x);
  ++count_;
  if (index == count_ - 1) {
    SetPoint(index, x, y);
    Include(x, y);
    if (count_ % kFanOut == 0) Summarise();
    return index;
  }
  // Out of order: rare (only a file with unsorted lines does it), so a linear shift is fine.
  for (int i = count_ - 1; i > index; --i) SetPoint(i, X(i - 1), Y(i - 1));
  SetPoint(index, x, y);
  Include(x, y);
  int size = kFanOut;
  for (auto& level : levels_) {
    level.resize(std::min<std::size_t>(level.size(), index / size));
    size *= kFanOut;
  }
  Summarise();
  return index;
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

int PointStore::LowerBound(double x) const {
  int lo = 0, hi = count_;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (XLess(X(mid), x))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int PointStore::UpperBound(double x) const {
  int lo = 0, hi = count_;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (XLess(x, X(mid)))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

PointStore::Span PointStore::YSpan(int first, int last) const {
  first = std::max(first, 0);
  last = std::min(last, count_);
  double lo = kInf, hi = -kInf;
  int i = first;
  while (i < last) {
    // The largest complete block that starts at i and ends within the range.
    int level = -1;
    long long size = 1;
    while (level + 1 < static_cast<int>(levels_.size()) && i % (size * kFanOut) == 0 &&
           i + size * kFanOut <= last) {
      size *= kFanOut;
      ++level;
    }
    if (level < 0) {
      const double y = Y(i);
      if (std::isfinite(y)) {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
      }
    } else {
      const Block& b = levels_[level][i / size];
      lo = std::min(lo, b.min);
      hi = std::max(hi, b.max);
    }
    i += static_cast<int>(size);
  }
  if (lo > hi) return {};
  return {lo, hi, true};
}

std::size_t PointStore::MemoryBytes() const {
  std::size_t bytes = chunks_.capacity() * sizeof(chunks_[0]) + chunks_.size() * sizeof(Chunk);
  for (const auto& level : levels_) bytes += level.capacity() * sizeof(Block);
  return bytes;
}
