#include "PointStore.h"

#include <QThreadPool>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "core/ParallelParts.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A step of Y from its block's first value fits 16 bits.
bool InStep(long long step) {
  return step >= std::numeric_limits<std::int16_t>::min() &&
         step <= std::numeric_limits<std::int16_t>::max();
}

constexpr long long kScale[] = {1, 10, 100, 1000};

// Asks for every cache line of [begin, end), the addresses taken as numbers: a pointer stepped
// past the end of a block's array would be undefined.
[[gnu::always_inline]] inline void FetchLines(const void* begin, const void* end) {
  constexpr std::uintptr_t kLine = 64;
  const auto e = reinterpret_cast<std::uintptr_t>(end);
  for (auto p = reinterpret_cast<std::uintptr_t>(begin) & ~(kLine - 1); p < e; p += kLine)
    __builtin_prefetch(reinterpret_cast<const void*>(p));
}

// The order of XLess as unsigned numbers: NaN the largest of all, both zeros equal.
std::uint64_t XKey(double x) {
  if (std::isnan(x)) return std::numeric_limits<std::uint64_t>::max();
  const auto bits = std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x);
  return bits >> 63 ? ~bits : bits | std::uint64_t(1) << 63;
}

// Sorts what comes in a few ascending runs, such as the points of a record that passes midnight
// or whose day number starts again, into at most kMergeWays ascending runs: the runs, found in one
// walk, are merged pairwise while there are more. Returns the bounds of the runs left (their
// first indices and then the size). Merging those runs, taking from the earliest run among equal
// heads, is what std::stable_sort gives, which it falls back to for many runs.
constexpr std::size_t kMergeWays = 8;
template <typename Array, typename Less>
std::vector<std::size_t> SortIntoRuns(Array& v, Less less) {
  constexpr std::size_t kMaxRuns = 64;
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 1; i < v.size() && bounds.size() <= kMaxRuns; ++i)
    if (less(v[i], v[i - 1])) bounds.push_back(i);
  if (bounds.size() > kMaxRuns) {
    std::stable_sort(v.begin(), v.end(), less);
    return {0, v.size()};
  }
  bounds.push_back(v.size());
  if (bounds.size() <= kMergeWays + 1) return bounds;
  Array merged(v.size());
  while (bounds.size() > kMergeWays + 1) {
    std::vector<std::size_t> next{0};
    for (std::size_t r = 0; r + 1 < bounds.size(); r += 2) {
      const std::size_t a = bounds[r], b = bounds[r + 1];
      const std::size_t c = r + 2 < bounds.size() ? bounds[r + 2] : b;
      std::merge(v.begin() + std::ptrdiff_t(a), v.begin() + std::ptrdiff_t(b),
                 v.begin() + std::ptrdiff_t(b), v.begin() + std::ptrdiff_t(c),
                 merged.begin() + std::ptrdiff_t(a), less);
      next.push_back(c);
    }
    v.swap(merged);
    bounds.swap(next);
  }
  return bounds;
}

// The points of up to kMergeWays ascending runs, given in file order, in one merged order, read
// as they are asked for, so that they go straight into the store: the earliest run's head first
// among equal X.
template <typename T>
class RunMerge {
 public:
  struct Run {
    const T* begin;
    const T* end;
  };
  explicit RunMerge(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
      if (run.begin == run.end) continue;
      pos_[runs_] = run.begin;
      end_[runs_] = run.end;
      key_[runs_] = XKey(run.begin->x);
      size_ += std::size_t(run.end - run.begin);
      ++runs_;
    }
    if (runs_ > 0) Pick();
  }
  class Iterator {
   public:
    Iterator(const RunMerge* m, std::size_t left) : m_(m), left_(left) {}
    const T& operator*() const { return *m_->pos_[m_->cur_]; }
    Iterator& operator++() {
      m_->Next();
      --left_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return left_ != o.left_; }
    bool operator==(const Iterator& o) const { return left_ == o.left_; }

   private:
    const RunMerge* m_;
    std::size_t left_;
  };
  // Reading advances the merge itself: one walk, made once.
  Iterator begin() const { return {this, size_}; }
  Iterator end() const { return {this, 0}; }

 private:
  void Pick() const {
    // Without a branch: which run comes next follows no pattern a prediction could learn.
    std::size_t best = 0;
    std::uint64_t least = key_[0];
    for (std::size_t r = 1; r < runs_; ++r) {
      const bool less = key_[r] < least;
      best = less ? r : best;
      least = less ? key_[r] : least;
    }
    cur_ = best;
  }
  void Next() const {
    const std::size_t r = cur_;
    if (++pos_[r] != end_[r]) {
      key_[r] = XKey(pos_[r]->x);
    } else {
      // An exhausted run leaves, the others keeping their order.
      for (std::size_t s = r; s + 1 < runs_; ++s) {
        pos_[s] = pos_[s + 1];
        end_[s] = end_[s + 1];
        key_[s] = key_[s + 1];
      }
      if (--runs_ == 0) return;
    }
    Pick();
  }

  mutable const T* pos_[kMergeWays] = {};
  mutable const T* end_[kMergeWays] = {};
  mutable std::uint64_t key_[kMergeWays] = {};
  mutable std::size_t runs_ = 0, cur_ = 0;
  std::size_t size_ = 0;
};

// The first `rank` points of the runs' merged order: how many of them each run gives. They are
// all points whose X comes before some X, and then points of that X, from the earliest runs
// first, as the merge takes them.
template <typename Run>
std::vector<std::size_t> SplitAt(const std::vector<Run>& runs, std::size_t rank) {
  auto below = [&](std::uint64_t key, const Run& run) {
    return std::size_t(
        std::partition_point(run.begin, run.end, [key](const auto& p) { return XKey(p.x) < key; }) -
        run.begin);
  };
  auto notAfter = [&](std::uint64_t key, const Run& run) {
    return std::size_t(std::partition_point(run.begin, run.end,
                                            [key](const auto& p) { return XKey(p.x) <= key; }) -
                       run.begin);
  };
  // The least key that as many points as `rank` or more are not after, searched between the
  // runs' least and largest keys (with no point before the least, nothing is taken below it).
  std::uint64_t lo = std::numeric_limits<std::uint64_t>::max(), hi = 0;
  for (const Run& run : runs) {
    if (run.begin == run.end) continue;
    lo = std::min(lo, XKey(run.begin->x));
    hi = std::max(hi, XKey((run.end - 1)->x));
  }
  if (lo > hi) lo = hi = 0;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    std::size_t count = 0;
    for (const Run& run : runs) count += notAfter(mid, run);
    if (count >= rank)
      hi = mid;
    else
      lo = mid + 1;
  }
  std::vector<std::size_t> taken(runs.size());
  std::size_t left = rank;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    taken[r] = below(lo, runs[r]);
    left -= taken[r];
  }
  for (std::size_t r = 0; r < runs.size() && left > 0; ++r) {
    const std::size_t equal = std::min(left, notAfter(lo, runs[r]) - taken[r]);
    taken[r] += equal;
    left -= equal;
  }
  return taken;
}

// Points put in place on threads of their own, in parts of this many (whole chunks), when there
// are at least two parts' worth.
constexpr std::size_t kPartPoints = std::size_t(1) << 14;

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
  late_ = {};
  minX_ = minY_ = kInf;
  maxX_ = maxY_ = -kInf;
}

void PointStore::Reserve(int points) {
  static_assert(kChunkPoints == 1 << kChunkShift);
  if (points <= count_) return;
  chunks_.reserve(std::size_t(points >> kChunkShift) + 1);
  if (levels_.empty()) levels_.emplace_back();
  levels_[0].reserve(std::size_t(points / kFanOut));
}

void PointStore::AppendStore(PointStore&& run) {
  if (run.count_ == 0 && run.late_.empty()) return;
  // The blocks move over onto a chunk's end, when neither store keeps points aside and the run
  // goes on in order; anything else is what Append does with the run's points as they came.
  const bool whole = late_.empty() && run.late_.empty() && count_ % kChunkPoints == 0 &&
                     count_ <= std::numeric_limits<int>::max() - run.count_ &&
                     (count_ == 0 || !XLess(run.X(0), X(count_ - 1)));
  if (!whole) {
    std::vector<Point> points;
    points.reserve(std::size_t(run.count_) + run.late_.size());
    for (int i = 0; i < run.count_; ++i) points.push_back({run.X(i), run.Y(i)});
    points.insert(points.end(), run.late_.begin(), run.late_.end());
    run.Clear();
    Append(points);
    return;
  }
  // A chunk's blocks do not depend on where the chunk lies; the summaries of its groups of
  // kFanOut points neither. The levels above are made from those below, here.
  Summarise();
  chunks_.resize(std::size_t(count_ >> kChunkShift));
  for (Chunk& c : run.chunks_) chunks_.push_back(std::move(c));
  if (!run.levels_.empty()) {
    if (levels_.empty()) levels_.emplace_back();
    auto& groups = levels_[0];
    const std::size_t needed = groups.size() + run.levels_[0].size();
    if (needed > groups.capacity()) groups.reserve(needed + groups.size() / 8 + 64);
    groups.insert(groups.end(), run.levels_[0].begin(), run.levels_[0].end());
  }
  count_ += run.count_;
  minX_ = std::min(minX_, run.minX_);
  maxX_ = std::max(maxX_, run.maxX_);
  minY_ = std::min(minY_, run.minY_);
  maxY_ = std::max(maxY_, run.maxY_);
  run.Clear();
  Summarise();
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

void PointStore::StoreX(Chunk& c, int index, double x) {
  const int k = (index >> kBlockShift) & (kBlocksPerChunk - 1), i = index & kBlockMask;
  Block& b = c.blocks->b[k];
  if (i == 0) {
    c.xWideBits &= ~(1u << k);
    b.xBits = std::bit_cast<std::uint64_t>(x);
  } else if (c.xWideBits >> k & 1) {
    c.xWide[std::size_t(index & kChunkMask)] = x;
    return;
  }
  // Positive doubles in order have their bits in order, one apart from each to the next.
  const std::uint64_t offset = std::bit_cast<std::uint64_t>(x) - b.xBits;
  if (offset <= std::numeric_limits<std::uint32_t>::max()) {
    b.dx[i] = std::uint32_t(offset);
    return;
  }
  // The block's X as doubles from now on.
  if (!c.xWide) c.xWide = std::make_unique_for_overwrite<double[]>(1 << kChunkShift);
  double* wide = c.xWide.get() + (index & kChunkMask & ~kBlockMask);
  for (int j = 0; j < i; ++j) wide[j] = std::bit_cast<double>(b.xBits + b.dx[j]);
  wide[i] = x;
  c.xWideBits |= 1u << k;
}

void PointStore::StoreY(Chunk& c, int index, double y) {
  const int k = (index >> kBlockShift) & (kBlocksPerChunk - 1), i = index & kBlockMask;
  Block& b = c.blocks->b[k];
  if (i == 0) {
    c.yWideBits &= ~(1u << k);
    b.yBase = 0;
    b.yDigits = 0;
  } else if (c.yWideBits >> k & 1) {
    c.yWide[std::size_t(index & kChunkMask)] = y;
    return;
  }
  // The fewest digits from the block's on that give y back; a block that has none keeps doubles.
  for (int d = b.yDigits; d < int(std::size(kPow10)); ++d) {
    const double scaled = y * kPow10[d];
    if (!(std::fabs(scaled) < 2147483647.0)) break;
    const auto k10 = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (!SameBits(double(k10) / kPow10[d], y)) continue;
    if (i == 0) {
      b.yBase = k10;
      b.yDigits = d;
      b.dy[0] = 0;
      return;
    }
    // The points before in the new digits: the same values, k and 10^d scaled alike.
    const long long scale = kScale[d - b.yDigits];
    bool fits = InStep(k10 - b.yBase * scale);
    for (int j = 0; fits && scale != 1 && j < i; ++j) fits = InStep(b.dy[j] * scale);
    if (!fits) break;
    if (scale != 1) {
      for (int j = 0; j < i; ++j) b.dy[j] = std::int16_t(b.dy[j] * scale);
      b.yBase *= scale;
      b.yDigits = d;
    }
    b.dy[i] = std::int16_t(k10 - b.yBase);
    return;
  }
  if (!c.yWide) c.yWide = std::make_unique_for_overwrite<double[]>(1 << kChunkShift);
  double* wide = c.yWide.get() + (index & kChunkMask & ~kBlockMask);
  for (int j = 0; j < i; ++j) wide[j] = double(b.yBase + b.dy[j]) / kPow10[b.yDigits];
  wide[i] = y;
  c.yWideBits |= 1u << k;
}

void PointStore::Store(double x, double y) {
  const std::size_t at = std::size_t(count_ >> kChunkShift);
  if (at == chunks_.size()) chunks_.emplace_back();
  Chunk& c = chunks_[at];
  // A chunk given without blocks (see PlaceLate) takes them with its first point.
  if (!c.blocks) c.blocks = std::make_unique_for_overwrite<Blocks>();
  StoreX(c, count_, x);
  StoreY(c, count_, y);
  ++count_;
  Include(x, y);
}

void PointStore::AppendOne(double x, double y) {
  Store(x, y);
  if (count_ % kFanOut == 0) Summarise();
}

bool PointStore::StoreAtEnd(double x, double y) {
  if (count_ == std::numeric_limits<int>::max()) return false;
  if (count_ > 0 && XLess(x, X(count_ - 1))) {
    if (!batch_) return false;
    const Point p{x, y};
    KeepLate(&p, &p + 1);
    return true;
  }
  Store(x, y);
  return true;
}

void PointStore::TakeChunksFor(std::size_t points) {
  const std::size_t needed = (points + (1 << kChunkShift) - 1) >> kChunkShift;
  // Value-initialised, so written once here.
  while (chunks_.size() < needed) chunks_.emplace_back().blocks = std::make_unique<Blocks>();
}

void PointStore::ReserveLate() {
  const long long room = std::min<long long>(expected_, std::numeric_limits<int>::max()) - count_;
  if (room <= 0) return;
  // Only a hint: without it the points kept aside take their room as they come.
  try {
    late_.reserve(std::size_t(room));
  } catch (const std::bad_alloc&) {
  }
}

void PointStore::TouchLateRoom() {
  if (late_.capacity() == 0) ReserveLate();
  const std::size_t size = late_.size();
  const std::size_t room = (late_.capacity() - size) * sizeof(Point);
  constexpr std::size_t kPage = 4096;
  // A large page's worth: one first touch each, on as many threads.
  constexpr std::size_t kPart = std::size_t(2) << 20;
  if (room < kPage) return;
  // The elements a resize adds are left as they are.
  late_.resize(late_.capacity());
  char* const bytes = reinterpret_cast<char*>(late_.data() + size);
  RunParts(int((room + kPart - 1) / kPart), [&](int part) {
    const std::size_t from = std::size_t(part) * kPart, end = std::min(room, from + kPart);
    for (std::size_t at = from; at < end; at += kPage) bytes[at] = 0;
  });
  late_.resize(size);
}

void PointStore::Truncate(int n, bool keepStorage) {
  // The points of the block that n cuts go in again, so that it is as compact as they allow.
  const int from = n & ~kBlockMask;
  std::vector<Point> kept;
  kept.reserve(std::size_t(n - from));
  for (int i = from; i < n; ++i) kept.push_back({X(i), Y(i)});
  DropSummariesFrom(from);
  count_ = from;
  const std::size_t chunks = std::size_t((from + (1 << kChunkShift) - 1) >> kChunkShift);
  if (!keepStorage) chunks_.resize(chunks);
  for (const Point& p : kept) AppendOne(p.x, p.y);
}

int PointStore::Add(double x, double y) {
  if (count_ == std::numeric_limits<int>::max()) return count_ - 1;
  const bool inOrder = count_ == 0 || !XLess(x, X(count_ - 1));
  if (batch_ && (!inOrder || !late_.empty())) {
    const Point p{x, y};
    KeepLate(&p, &p + 1);
    return -1;
  }
  if (inOrder) {
    AppendOne(x, y);
    return count_ - 1;
  }
  // Out of order outside a batch: one point a user's edit of the record could cause, not a
  // file's worth, so a linear shift is fine.
  const int index = UpperBound(x);
  std::vector<Point> later;
  later.reserve(std::size_t(count_ - index));
  for (int i = index; i < count_; ++i) later.push_back({X(i), Y(i)});
  Truncate(index);
  AppendOne(x, y);
  Append(later);
  return index;
}

void PointStore::DropSummariesFrom(int index) {
  long long size = kFanOut;
  for (auto& level : levels_) {
    level.resize(std::min<std::size_t>(level.size(), std::size_t(index / size)));
    size *= kFanOut;
  }
}

void PointStore::BeginBatch() {
  batch_ = true;
}

PointStore::Point* PointStore::KeepAsideRoom(std::size_t points) {
  const std::size_t room = std::size_t(std::numeric_limits<int>::max() - count_);
  if (!batch_ || points == 0 || late_.size() > room || points > room - late_.size()) return nullptr;
  if (late_.capacity() == 0) ReserveLate();
  const std::size_t at = late_.size();
  late_.resize(at + points);  // left as it is, for the reader to write
  return late_.data() + at;
}

void PointStore::FindLateRuns(const LatePoints& late, std::vector<std::size_t>& starts,
                              double& smallest) {
  struct Found {
    std::vector<std::size_t> starts;
    double smallest;
  };
  constexpr std::size_t kScanPart = std::size_t(1) << 16;
  const std::size_t parts = (late.size() + kScanPart - 1) / kScanPart;
  std::vector<Found> found(parts);
  auto scan = [&](int part) {
    const std::size_t from = std::size_t(part) * kScanPart;
    const std::size_t to = std::min(late.size(), from + kScanPart);
    Found& f = found[std::size_t(part)];
    double least = late[from].x;
    for (std::size_t i = from; i < to; ++i) {
      const double x = late[i].x;
      if ((i == 0 || XLess(x, late[i - 1].x)) && f.starts.size() <= kMaxLateRuns)
        f.starts.push_back(i);
      // Only a run's first point can be the smallest so far, and the first of equals is kept.
      if (XLess(x, least)) least = x;
    }
    f.smallest = least;
  };
  if (parts < 2 || QThreadPool::globalInstance()->maxThreadCount() < 2) {
    for (std::size_t p = 0; p < parts; ++p) scan(int(p));
  } else {
    RunParts(int(parts), scan);
  }
  starts.clear();
  smallest = kNaN;
  for (std::size_t p = 0; p < parts; ++p) {
    for (const std::size_t start : found[p].starts)
      if (starts.size() <= kMaxLateRuns) starts.push_back(start);
    if (p == 0 || XLess(found[p].smallest, smallest)) smallest = found[p].smallest;
  }
}

void PointStore::EndBatch() {
  batch_ = false;
  expected_ = 0;
  if (late_.empty()) {
    late_ = {};
    return;
  }
  LatePoints late = std::exchange(late_, {});
  std::vector<std::size_t> starts;
  double smallest = kNaN;
  FindLateRuns(late, starts, smallest);
  PlaceLate(std::move(late), std::move(starts), smallest);
}

void PointStore::PlaceLate(LatePoints late, std::vector<std::size_t> starts, double smallest) {
  // The points stored are in order and came first, so those not after the smallest late X keep
  // their places: a stable merge of the rest with the late points gives what inserting one by
  // one would.
  const int first = UpperBoundIn(smallest, 0, count_);
  LatePoints moved;
  moved.reserve(std::size_t(count_ - first));
  for (int i = first; i < count_; ++i) moved.push_back({X(i), Y(i)});
  // The runs in file order: the points moved, then each ascending run of the late ones.
  using Merge = RunMerge<Point>;
  std::vector<Merge::Run> runs;
  if (!moved.empty()) runs.push_back({moved.data(), moved.data() + moved.size()});
  starts.push_back(late.size());
  for (std::size_t r = 0; r + 1 < starts.size(); ++r)
    runs.push_back({late.data() + starts[r], late.data() + starts[r + 1]});
  LatePoints all;
  if (runs.size() > kMergeWays) {
    // Many runs: one array, sorted into a few.
    all.reserve(moved.size() + late.size());
    all.insert(all.end(), moved.begin(), moved.end());
    all.insert(all.end(), late.begin(), late.end());
    moved = {};
    late = {};
    const std::vector<std::size_t> bounds =
        SortIntoRuns(all, [](const Point& a, const Point& b) { return XLess(a.x, b.x); });
    runs.clear();
    for (std::size_t r = 0; r + 1 < bounds.size(); ++r)
      runs.push_back({all.data() + bounds[r], all.data() + bounds[r + 1]});
  }
  // The chunks the moved points leave are stored into again instead of being freed and allocated
  // anew; the doubles of a chunk none of whose blocks needs them any more are freed afterwards,
  // as a chunk allocated anew would not have them.
  const std::size_t kept =
      std::size_t(((first & ~kBlockMask) + (1 << kChunkShift) - 1) >> kChunkShift);
  Truncate(first, true);
  std::size_t total = 0;
  for (const Merge::Run& run : runs) total += std::size_t(run.end - run.begin);
  // Up to a chunk's end here, as any points are appended; from there on in parts of whole
  // chunks, each merged, stored and summarised on a thread of its own: a block's values and a
  // group's summary depend on their own points only, so they come out as from one merge.
  constexpr std::size_t kChunk = std::size_t(1) << kChunkShift;
  const std::size_t head = std::min(total, (kChunk - std::size_t(count_) % kChunk) % kChunk);
  const std::size_t parts = (total - head) / kPartPoints;
  auto partRuns = [&](std::size_t from, std::size_t to) {
    const std::vector<std::size_t> begin = SplitAt(runs, from), end = SplitAt(runs, to);
    std::vector<Merge::Run> sub;
    for (std::size_t r = 0; r < runs.size(); ++r)
      sub.push_back({runs[r].begin + begin[r], runs[r].begin + end[r]});
    return sub;
  };
  if (parts < 2 || QThreadPool::globalInstance()->maxThreadCount() < 2) {
    Append(Merge(runs));
  } else {
    Append(Merge(partRuns(0, head)));
    const int start = count_;
    const std::size_t rest = total - head;
    // The chunks that points kept aside one by one took already; the others' blocks are taken in
    // the parts that fill them, on their threads.
    const std::size_t chunks = (std::size_t(start) + rest + kChunk - 1) / kChunk;
    if (chunks_.size() < chunks) chunks_.resize(chunks);
    if (levels_.empty()) levels_.emplace_back();
    std::vector<Range>& groups = levels_[0];
    groups.resize((std::size_t(start) + rest) / kFanOut);
    std::vector<Range> xs(parts, Range{kInf, -kInf}), ys(parts, Range{kInf, -kInf});
    RunParts(int(parts), [&](int part) {
      const std::size_t p = std::size_t(part);
      const std::size_t from = p * kPartPoints, to = p + 1 == parts ? rest : from + kPartPoints;
      // Merged into a store of its own, as points go to a store's end, in the chunks this store
      // has for them; as the part begins on a chunk, its blocks and its groups' summaries then
      // move over as they are.
      const std::size_t firstChunk = (std::size_t(start) + from) / kChunk;
      const std::size_t endChunk = (std::size_t(start) + to + kChunk - 1) / kChunk;
      PointStore merged;
      merged.chunks_.reserve(endChunk - firstChunk);
      for (std::size_t c = firstChunk; c < endChunk; ++c)
        merged.chunks_.push_back(std::move(chunks_[c]));
      merged.Append(Merge(partRuns(head + from, head + to)));
      for (std::size_t c = firstChunk; c < endChunk; ++c)
        chunks_[c] = std::move(merged.chunks_[c - firstChunk]);
      if (!merged.levels_.empty())
        std::copy(merged.levels_[0].begin(), merged.levels_[0].end(),
                  groups.begin() + std::ptrdiff_t((std::size_t(start) + from) / kFanOut));
      xs[p] = {merged.minX_, merged.maxX_};
      ys[p] = {merged.minY_, merged.maxY_};
    });
    count_ = start + int(rest);
    for (std::size_t p = 0; p < parts; ++p) {
      minX_ = std::min(minX_, xs[p].min);
      maxX_ = std::max(maxX_, xs[p].max);
      minY_ = std::min(minY_, ys[p].min);
      maxY_ = std::max(maxY_, ys[p].max);
    }
    Summarise();
  }
  chunks_.resize(std::size_t((count_ + (1 << kChunkShift) - 1) >> kChunkShift));
  for (std::size_t c = kept; c < chunks_.size(); ++c) {
    if (chunks_[c].xWideBits == 0) chunks_[c].xWide.reset();
    if (chunks_[c].yWideBits == 0) chunks_[c].yWide.reset();
  }
}

PointStore::Range PointStore::PointsSpan(int from, int to) const {
  // In locals, not in the Range: one returned in memory would be stored and loaded again for
  // every point.
  double min = kInf, max = -kInf;
  while (from < to) {
    const Chunk& c = chunks_[std::size_t(from >> kChunkShift)];
    const int k = (from >> kBlockShift) & (kBlocksPerChunk - 1);
    const int end = std::min(to, (from | kBlockMask) + 1);
    if (c.yWideBits >> k & 1) {
      // A loop each: the two together are packed into one vector that goes through memory.
      const double* wide = c.yWide.get() + (from & kChunkMask);
      for (int i = 0; i < end - from; ++i)
        if (std::isfinite(wide[i])) min = std::min(min, wide[i]);
      for (int i = 0; i < end - from; ++i)
        if (std::isfinite(wide[i])) max = std::max(max, wide[i]);
    } else {
      // Compact values are all finite, and their order is that of their steps: two divisions
      // instead of one per point.
      const Block& b = c.blocks->b[k];
      int lo = std::numeric_limits<std::int16_t>::max();
      int hi = std::numeric_limits<std::int16_t>::min();
      for (int i = from & kBlockMask, last = i + (end - from); i < last; ++i) {
        lo = std::min<int>(lo, b.dy[i]);
        hi = std::max<int>(hi, b.dy[i]);
      }
      min = std::min(min, double(b.yBase + lo) / kPow10[b.yDigits]);
      max = std::max(max, double(b.yBase + hi) / kPow10[b.yDigits]);
    }
    from = end;
  }
  return {min, max};
}

PointStore::Range PointStore::Summarised(int level, int group) const {
  Range r{kInf, -kInf};
  if (level == 0) return PointsSpan(group * kFanOut, (group + 1) * kFanOut);
  for (int i = group * kFanOut, end = i + kFanOut; i < end; ++i) {
    const Range& below = levels_[std::size_t(level - 1)][std::size_t(i)];
    r.min = std::min(r.min, below.min);
    r.max = std::max(r.max, below.max);
  }
  return r;
}

void PointStore::Summarise() {
  // Each level's group count follows from the one below, so a level is filled up to the last
  // group that is complete. Appending completes at most one group per level, and one at level k
  // only every kFanOut^(k+1) points: O(1) amortised per point.
  long long size = kFanOut;
  for (int level = 0;; ++level, size *= kFanOut) {
    const long long complete = count_ / size;
    if (complete == 0) break;
    if (int(levels_.size()) <= level) levels_.emplace_back();
    auto& groups = levels_[std::size_t(level)];
    // Grown by an eighth, not doubled: level 0 takes a byte a point, which doubling would
    // leave up to half unused.
    while (static_cast<long long>(groups.size()) < complete) {
      if (groups.size() == groups.capacity())
        groups.reserve(groups.size() + groups.size() / 8 + 64);
      groups.push_back(Summarised(level, static_cast<int>(groups.size())));
    }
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
  // The points of the partial groups at both ends (a group never spans two blocks). Written
  // out here rather than as a function of its own: one that only prefetches counts as having
  // no effect, and the compiler drops the calls.
  const int ends[2][2] = {{first, std::min(last, (first | kMask) + 1)},
                          {std::max(first, (last - 1) & ~kMask), last}};
  for (const auto& [from, to] : ends) {
    if (&from == &ends[1][0] && from == ends[0][0]) break;  // one group holds the range
    const Chunk& c = chunks_[std::size_t(from >> kChunkShift)];
    const int k = (from >> kBlockShift) & (kBlocksPerChunk - 1);
    const Block& b = c.blocks->b[k];
    // A group's values take two cache lines at most, its doubles three.
    const int i = from & kBlockMask, j = (to - 1) & kBlockMask;
    const std::size_t at = std::size_t(from & kChunkMask), end = at + std::size_t(to - from);
    __builtin_prefetch(&b);
    if (c.xWideBits >> k & 1) {
      FetchLines(&c.xWide[at], &c.xWide[end]);
    } else {
      __builtin_prefetch(&b.dx[i]);
      __builtin_prefetch(&b.dx[j]);
    }
    if (c.yWideBits >> k & 1) {
      FetchLines(&c.yWide[at], &c.yWide[end]);
    } else {
      __builtin_prefetch(&b.dy[i]);
      __builtin_prefetch(&b.dy[j]);
    }
  }
  long long a = first, b = last;
  a = (a + kMask) / kFanOut;
  b = b / kFanOut;
  for (const auto& groups : levels_) {
    b = std::min<long long>(b, groups.size());
    if (a >= b) break;
    FetchLines(&groups[a], &groups[std::min(b, (a | kMask) + 1) - 1] + 1);
    FetchLines(&groups[std::max(a, (b - 1) & ~(long long)kMask)], &groups[b - 1] + 1);
    a = (a + kMask) / kFanOut;
    b = b / kFanOut;
  }
}

PointStore::Span PointStore::YSpan(int first, int last) const {
  first = std::max(first, 0);
  last = std::min(last, count_);
  double lo = kInf, hi = -kInf;
  auto takePoints = [&](int from, int to) {
    const Range r = PointsSpan(from, to);
    lo = std::min(lo, r.min);
    hi = std::max(hi, r.max);
  };
  auto takeGroup = [&](const Range& r) {
    lo = std::min(lo, r.min);
    hi = std::max(hi, r.max);
  };
  // Bottom up: the unaligned ends of the range at each level, then the level above. A group
  // that ends by the range's end is complete, so its summary exists.
  constexpr int kMask = kFanOut - 1;
  constexpr int kShift = 4;
  static_assert(1 << kShift == kFanOut);
  const int levels = int(levels_.size());
  int a = first, b = last;
  if (b - a < kFanOut || levels == 0) {
    takePoints(a, b);
  } else {
    const int alignedA = std::min(b, (a + kMask) & ~kMask), alignedB = b & ~kMask;
    takePoints(a, alignedA);
    takePoints(std::max(alignedA, alignedB), b);
    a = alignedA;
    b = std::max(alignedA, alignedB);
    a >>= kShift;
    b >>= kShift;
    for (int level = 0; a < b; ++level) {
      if (level + 1 == levels || b - a < kFanOut) {
        for (int k = a; k < b; ++k) takeGroup(levels_[std::size_t(level)][std::size_t(k)]);
        break;
      }
      while (a < b && (a & kMask)) takeGroup(levels_[std::size_t(level)][std::size_t(a++)]);
      while (a < b && (b & kMask)) takeGroup(levels_[std::size_t(level)][std::size_t(--b)]);
      a >>= kShift;
      b >>= kShift;
    }
  }
  if (lo > hi) return {};
  return {lo, hi, true};
}

std::size_t PointStore::MemoryBytes() const {
  std::size_t bytes = chunks_.capacity() * sizeof(chunks_[0]) + chunks_.size() * sizeof(Blocks);
  for (const auto& c : chunks_)
    bytes += ((c.xWide ? 1 : 0) + (c.yWide ? 1 : 0)) * sizeof(double) << kChunkShift;
  for (const auto& level : levels_) bytes += level.capacity() * sizeof(Range);
  return bytes;
}
