#include "files/DataFileReader.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Clock.h"
#include "core/Dialogs.h"
#include "core/Strings.h"
#include "core/SystemError.h"
#include "core/TextCodec.h"
#include "core/ThreadHandOff.h"
#include "files/DataFileSink.h"
#include "files/DataLine.h"
#include "files/SystemMemory.h"

namespace {

using Encoding = DataFileReader::Encoding;

const QString kStartStampFormat = QStringLiteral("dd/mm/yyyy hh:nn:ss");
constexpr char16_t kReplacementChar = 0xFFFD;

// A block of the decoded file's lines: units are bytes for 8-bit and UTF-8 text, 16-bit code
// units for UTF-16. Lines are handed out as UTF-8, converted one at a time, so that the whole text
// is never copied. A UTF-16 file of an odd length ends in a replacement character for its lone
// last byte (only the last block can have an odd length).
class TextLines {
 public:
  TextLines(const char* bytes, qsizetype size, Encoding encoding)
      : data_(reinterpret_cast<const unsigned char*>(bytes)), size_(size), encoding_(encoding) {
    if (Wide()) {
      units_ = size_ / 2;
      oddTail_ = size_ % 2 != 0;
      if (oddTail_) ++units_;
    } else {
      units_ = size_;
      // Most files are pure ASCII; finding that once spares a test of every line.
      unsigned char any = 0;
      for (qsizetype i = 0; i < size_; ++i) any |= data_[i];
      ascii_ = any < 0x80;
    }
  }

  // fn(begin, end) for every line, in units; CR LF, CR and LF end a line, and a break at the very
  // end adds no empty line.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    ForEachWhile([&fn](qsizetype begin, qsizetype end) {
      fn(begin, end);
      return true;
    });
  }
  // The same while fn returns true.
  template <typename Fn>
  void ForEachWhile(Fn&& fn) const {
    if (Wide())
      Walk([this](qsizetype i) { return WideUnit(i); }, fn);
    else
      WalkBytes(fn);
  }

  bool Contains(qsizetype begin, qsizetype end, char16_t unit) const {
    if (!Wide()) return std::memchr(data_ + begin, int(unit), size_t(end - begin)) != nullptr;
    for (qsizetype i = begin; i < end; ++i)
      if (WideUnit(i) == unit) return true;
    return false;
  }

  qsizetype Units() const { return units_; }
  // For 8-bit text: whether every byte is ASCII.
  bool Ascii() const { return ascii_; }

  // The line as UTF-8: a view into the file where its bytes already are UTF-8, else `scratch`.
  QByteArrayView Utf8(qsizetype begin, qsizetype end, QByteArray& scratch) {
    const char* bytes = reinterpret_cast<const char*>(data_) + begin;
    const qsizetype n = end - begin;
    switch (encoding_) {
      case Encoding::Utf8:
        return QByteArrayView(bytes, n);
      case Encoding::Ansi: {
        // A block found all ASCII at the start spares the test of each of its lines.
        bool ascii = true;
        if (!ascii_)
          for (qsizetype i = 0; i < n && ascii; ++i)
            ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
        if (ascii) return QByteArrayView(bytes, n);
        scratch = FromAnsi(bytes, n).toUtf8();
        return scratch;
      }
      case Encoding::Utf16Le:
      case Encoding::Utf16Be:
        wide_.resize(n);
        for (qsizetype i = 0; i < n; ++i) wide_[i] = QChar(WideUnit(begin + i));
        scratch = wide_.toUtf8();
        return scratch;
    }
    return {};
  }

 private:
  bool Wide() const { return encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be; }

  char16_t WideUnit(qsizetype i) const {
    if (oddTail_ && i == units_ - 1) return kReplacementChar;
    const unsigned char a = data_[2 * i];
    const unsigned char b = data_[2 * i + 1];
    return encoding_ == Encoding::Utf16Le ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
  }

  template <typename UnitAt, typename Fn>
  void Walk(UnitAt unitAt, Fn& fn) const {
    const qsizetype n = units_;
    qsizetype lineStart = 0;
    qsizetype i = 0;
    while (i < n) {
      const char16_t c = unitAt(i);
      if (c == u'\r') {
        if (!fn(lineStart, i)) return;
        ++i;
        if (i < n && unitAt(i) == u'\n') ++i;
        lineStart = i;
      } else if (c == u'\n') {
        if (!fn(lineStart, i)) return;
        lineStart = ++i;
      } else {
        ++i;
      }
    }
    if (lineStart < n) fn(lineStart, n);
  }

  // The same for bytes, with memchr; the next CR and the next LF are each searched for once, so a
  // file with only one kind of line end is not searched to its end at every line.
  template <typename Fn>
  void WalkBytes(Fn& fn) const {
    const unsigned char* const end = data_ + size_;
    auto find = [end](const unsigned char* from, int c) {
      const void* hit = std::memchr(from, c, size_t(end - from));
      return hit ? static_cast<const unsigned char*>(hit) : end;
    };
    const unsigned char* lineStart = data_;
    const unsigned char* nextCr = find(data_, '\r');
    const unsigned char* nextLf = find(data_, '\n');
    while (lineStart < end) {
      if (nextCr < lineStart) nextCr = find(lineStart, '\r');
      if (nextLf < lineStart) nextLf = find(lineStart, '\n');
      const unsigned char* lineEnd = std::min(nextCr, nextLf);
      if (lineEnd == end) {
        fn(lineStart - data_, end - data_);
        return;
      }
      if (!fn(lineStart - data_, lineEnd - data_)) return;
      lineStart = lineEnd + 1;
      if (*lineEnd == '\r' && lineStart < end && *lineStart == '\n') ++lineStart;
    }
  }

  const unsigned char* data_;
  qsizetype size_;
  Encoding encoding_;
  qsizetype units_ = 0;
  bool oddTail_ = false;
  bool ascii_ = false;
  QString wide_;
};

// Shows the progress bar for the lifetime of a reading pass, hiding it also on the way out of a
// failed one, and moves it at most kProgressRate times a second by the reader's clock: each move
// repaints the bar at once, and a million-line file reads in a fraction of a second.
class Progress {
 public:
  Progress(DataFileSink& sink, const Clock& clock, qsizetype maximum)
      : sink_(sink), clock_(clock), maximum_(maximum) {
    sink_.ShowProgress(maximum);
    sink_.SetProgress(0);
    shown_ = clock_.ElapsedMs();
  }
  ~Progress() { sink_.HideProgress(); }
  void Advance(qsizetype lines) {
    position_ += lines;
    // On the clock that never jumps: a wall clock set back would hold the bar.
    const std::int64_t now = clock_.ElapsedMs();
    if ((now - shown_) * kProgressRate < 1000) return;
    shown_ = now;
    sink_.SetProgress(std::min(position_, maximum_));
  }

  static constexpr int kProgressRate = 30;

 private:
  DataFileSink& sink_;
  const Clock& clock_;
  qsizetype maximum_;
  qsizetype position_ = 0;
  std::int64_t shown_ = 0;
};

// Replaces every `from` byte by the UTF-8 form of `to`, into `out`; the line itself when it holds
// none.
QByteArrayView ReplaceSeparator(QByteArrayView line, char from, const QByteArray& to,
                                QByteArray& out) {
  if (!line.contains(from)) return line;
  if (to.size() == 1) {
    out = line.toByteArray();
    std::replace(out.begin(), out.end(), from, to[0]);
    return out;
  }
  out.clear();
  for (const char c : line) {
    if (c == from)
      out.append(to);
    else
      out.append(c);
  }
  return out;
}

bool IsWide(Encoding encoding) {
  return encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
}

// The line ends of bytes, counted without a branch per byte, and whether they hold a ">".
struct LineEnds {
  qsizetype lf = 0;
  qsizetype cr = 0;
  qsizetype crlf = 0;  // CR LF pairs
  bool ascii = true;
  bool startMark = false;

  void Count(const unsigned char* d, qsizetype size) {
    qsizetype i = 0;
    unsigned char any = 0;
#if defined(__SSE2__)
    // 16 bytes at a time into byte counters, summed every 255 rounds before they could overflow.
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i marks = _mm_set1_epi8('>');
    const __m128i zero = _mm_setzero_si128();
    __m128i high = zero;
    __m128i marked = zero;
    auto sum = [zero](__m128i counts) {
      const __m128i sums = _mm_sad_epu8(counts, zero);
      return qsizetype(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    // A pair is a CR with an LF behind it: the vector one byte on must lie inside too.
    while (i + 17 <= size) {
      __m128i lfCount = zero;
      __m128i crCount = zero;
      __m128i pairCount = zero;
      for (int round = 0; round < 255 && i + 17 <= size; ++round, i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
        const __m128i isCr = _mm_cmpeq_epi8(v, crs);
        lfCount = _mm_sub_epi8(lfCount, _mm_cmpeq_epi8(v, lfs));
        crCount = _mm_sub_epi8(crCount, isCr);
        pairCount = _mm_sub_epi8(pairCount, _mm_and_si128(isCr, _mm_cmpeq_epi8(next, lfs)));
        high = _mm_or_si128(high, v);
        marked = _mm_or_si128(marked, _mm_cmpeq_epi8(v, marks));
      }
      lf += sum(lfCount);
      cr += sum(crCount);
      crlf += sum(pairCount);
    }
    if (_mm_movemask_epi8(high) != 0) any = 0x80;
    bool mark = _mm_movemask_epi8(marked) != 0;
#else
    bool mark = false;
#endif
    for (; i < size; ++i) {
      lf += d[i] == '\n';
      cr += d[i] == '\r';
      crlf += d[i] == '\r' && i + 1 < size && d[i + 1] == '\n';
      any |= d[i];
      mark = mark || d[i] == '>';
    }
    ascii = ascii && any < 0x80;
    startMark = startMark || mark;
  }
  void Add(const LineEnds& other) {
    lf += other.lf;
    cr += other.cr;
    crlf += other.crlf;
    ascii = ascii && other.ascii;
    startMark = startMark || other.startMark;
  }
};

// Code unit i of a block: a byte, or a 16-bit unit of UTF-16.
char16_t UnitAt(const char* data, qsizetype i, Encoding encoding) {
  if (!IsWide(encoding)) return static_cast<unsigned char>(data[i]);
  const auto* p = reinterpret_cast<const unsigned char*>(data) + 2 * i;
  return encoding == Encoding::Utf16Le ? char16_t(p[0] | (p[1] << 8))
                                       : char16_t((p[0] << 8) | p[1]);
}

// The position after the last complete line of a block that the file goes on behind: after its
// last LF, or after its last CR unless that CR is the block's last unit (an LF may follow it).
// Only the units from `from` on are looked at: the block's units before it hold no line end, for
// they are what an earlier block left over (a CR that was its last unit stands at `from` itself).
// `scanned` counts the units looked at.
qsizetype CompleteLinesEnd(const char* data, qsizetype size, Encoding encoding, qsizetype from,
                           qint64& scanned) {
  const qsizetype unitSize = IsWide(encoding) ? 2 : 1;
  const qsizetype units = size / unitSize;
  const qsizetype first = std::clamp<qsizetype>(from / unitSize, 0, units);
  for (qsizetype i = units - 1; i >= first; --i) {
    ++scanned;
    const char16_t c = UnitAt(data, i, encoding);
    if (c == u'\n' || (c == u'\r' && i + 1 < units)) return (i + 1) * unitSize;
  }
  return 0;
}

// The start of the line after the one that holds byte `from` of a block that ends at a line end:
// a CR LF stays whole, so that a piece cut there reads as the whole block would.
qsizetype NextLineStart(const char* data, qsizetype size, Encoding encoding, qsizetype from) {
  const qsizetype unitSize = IsWide(encoding) ? 2 : 1;
  const qsizetype units = size / unitSize;
  for (qsizetype i = from / unitSize; i < units; ++i) {
    const char16_t c = UnitAt(data, i, encoding);
    if (c == u'\n') return (i + 1) * unitSize;
    if (c == u'\r') {
      if (i + 1 < units && UnitAt(data, i + 1, encoding) == u'\n') ++i;
      return (i + 1) * unitSize;
    }
  }
  return size;
}

// Runs parse(i) for the pieces 0..count-1 on up to `threads` threads of the global pool and hands
// each to take(i) on the caller's thread, in order, as soon as it and those before it are done; the
// caller parses pieces itself while the next one in order is not ready. Each of `lanes` threads of
// its own hands every piece in order to lane(lane, i) at the same time. An exception of parse, take
// or a lane reaches the caller after every thread has let go of the pieces.
class PieceRunner {
 public:
  using Parse = std::function<void(int)>;
  using Lane = std::function<void(int, int)>;

  // Of the pool's tasks: taken before those of other runners waiting for a thread.
  static constexpr int kAhead = 1;

  PieceRunner(int count, int threads, Parse parse, int lanes = 0, Lane lane = {}, int priority = 0)
      : count_(count),
        parse_(std::move(parse)),
        lane_(std::move(lane)),
        done_(new std::atomic<bool>[size_t(count)]) {
    errors_.resize(size_t(count));
    laneErrors_.resize(size_t(lanes));
    for (int i = 0; i < count; ++i) done_[i].store(false);
    const int helpers = std::max(0, std::min(threads - lanes, count) - 1);
    running_.store(helpers + lanes);
    lanesRunning_.store(lanes);
    for (int k = 0; k < lanes; ++k)
      Start(
          [this, k] {
            RunLane(k);
            if (lanesRunning_.fetch_sub(1) == 1) lanesRunning_.notify_all();
            Leave();
          },
          priority);
    for (int h = 0; h < helpers; ++h)
      Start(
          [this] {
            while (ParseNext()) {
            }
            Leave();
          },
          priority);
  }
  // Runs `task` on a thread of the global pool, which takes it under Qt's own lock: what this
  // thread did before is told to ThreadSanitizer as done before the task.
  static void Start(std::function<void()> task, int priority = 0) {
    static constexpr char kHandOff = 0;
    QRunnable* runnable = QRunnable::create([task = std::move(task)] {
      TakeOver(&kHandOff);
      task();
    });
    HandOver(&kHandOff);
    QThreadPool::globalInstance()->start(runnable, priority);
  }

  ~PieceRunner() {
    // A lane waiting for a piece wakes to find it done and the run cancelled.
    cancel_.store(true);
    for (int i = 0; i < count_; ++i) {
      done_[i].store(true);
      done_[i].notify_all();
    }
    for (int r = running_.load(); r != 0; r = running_.load()) running_.wait(r);
  }

  template <typename Take>
  void Run(Take&& take) {
    for (int i = 0; i < count_; ++i) {
      WaitFor(i, true);
      take(i);
    }
    for (int r = lanesRunning_.load(); r != 0; r = lanesRunning_.load()) lanesRunning_.wait(r);
    for (const std::exception_ptr& error : laneErrors_)
      if (error) std::rethrow_exception(error);
  }

 private:
  // The last access to this object of a pool thread: the caller may end it once it sees 0.
  void Leave() {
    if (running_.fetch_sub(1) == 1) running_.notify_all();
  }
  // Until piece i is parsed, parsing others when `help`; throws what parsing it threw.
  void WaitFor(int i, bool help) {
    while (!done_[i].load(std::memory_order_acquire)) {
      if (!help || !ParseNext()) done_[i].wait(false, std::memory_order_acquire);
    }
    if (cancel_.load()) throw std::runtime_error("cancelled");
    if (errors_[size_t(i)]) std::rethrow_exception(errors_[size_t(i)]);
  }
  void RunLane(int k) {
    try {
      for (int i = 0; i < count_; ++i) {
        WaitFor(i, false);
        lane_(k, i);
      }
    } catch (...) {
      laneErrors_[size_t(k)] = std::current_exception();
    }
  }
  bool ParseNext() {
    if (cancel_.load()) return false;
    const int i = next_.fetch_add(1);
    if (i >= count_) return false;
    try {
      parse_(i);
    } catch (...) {
      errors_[size_t(i)] = std::current_exception();
    }
    done_[i].store(true, std::memory_order_release);
    done_[i].notify_all();
    return true;
  }

  const int count_;
  const Parse parse_;
  const Lane lane_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::vector<std::exception_ptr> errors_;
  std::vector<std::exception_ptr> laneErrors_;
  std::atomic<int> next_{0};
  std::atomic<int> running_{0};
  std::atomic<int> lanesRunning_{0};
  std::atomic<bool> cancel_{false};
};

// A task run on a thread of the global pool while this thread goes on; Wait and the destruction
// wait for it, and Wait rethrows what it threw.
class PoolTask {
 public:
  explicit PoolTask(std::function<void()> task) : state_(std::make_shared<State>()) {
    PieceRunner::Start(
        [state = state_, task = std::move(task)] {
          try {
            task();
          } catch (...) {
            state->error = std::current_exception();
          }
          state->done.store(true, std::memory_order_release);
          state->done.notify_all();
        },
        PieceRunner::kAhead);
  }
  ~PoolTask() { Finish(); }
  PoolTask(const PoolTask&) = delete;
  PoolTask& operator=(const PoolTask&) = delete;
  void Wait() {
    Finish();
    if (state_->error) std::rethrow_exception(state_->error);
  }

 private:
  struct State {
    std::atomic<bool> done{false};
    std::exception_ptr error;
  };
  void Finish() {
    while (!state_->done.load(std::memory_order_acquire)) state_->done.wait(false);
  }
  std::shared_ptr<State> state_;
};

// Tasks on the threads of the global pool that the caller waits for, also on its way out; run
// on the caller's thread at once when it reads alone.
class TaskGroup {
 public:
  explicit TaskGroup(bool pool) : pool_(pool) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // The task must not throw.
  void Start(std::function<void()> task) {
    if (!pool_) {
      task();
      return;
    }
    running_->fetch_add(1);
    // The count is shared, so that the last task may still wake the caller after it has gone.
    try {
      PieceRunner::Start([running = running_, task = std::move(task)] {
        task();
        if (running->fetch_sub(1) == 1) running->notify_all();
      });
    } catch (...) {
      running_->fetch_sub(1);  // not started
      throw;
    }
  }
  void Wait() {
    for (int r = running_->load(); r != 0; r = running_->load()) running_->wait(r);
  }

 private:
  bool pool_;
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

// The file's text, walked block by block as often as the reader needs: from a file, each block
// ending at a line end so that no line is split, or from bytes in memory as one block. A block is
// the reader's own to change while it is handed out (the lines are put together in its place),
// and with threads to spare it stays as it is until the next block has been handed out too.
struct DataFileReader::Source {
  const QByteArray* bytes = nullptr;
  QFile* file = nullptr;
  qint64 size = 0;  // of the file when it was opened
  Encoding encoding = Encoding::Ansi;
  qsizetype bomLength = 0;
  qsizetype blockSize = kBlockSize;
  int error = 0;  // errno of a failed read; 0 when the file ended early
  // A file may end before its size only in the first pass, which settles the size.
  bool shortEndAllowed = true;
  qint64 unitsScanned = 0;  // looked at to cut the blocks at line ends
  int threads = 1;          // that read a block of the file at once
  // The blocks of a file, kept from one pass to the next, taken in turn: the one handed out, the
  // one read meanwhile, and the one handed out before, which the reader may still be using.
  std::array<QByteArray, 3> buffers;

  // A read of the file on a thread of the pool while this thread goes on; its destruction waits
  // for it.
  class ReadAhead {
   public:
    ReadAhead(Source& source, qint64 offset, char* to, qsizetype want)
        : task_([this, &source, offset, to, want] {
            read_ = source.ReadAt(offset, to, want, got_);
          }) {}
    // What ReadAt returned, and the bytes it got; rethrows what it threw.
    bool Wait(qsizetype& got) {
      task_.Wait();
      got = got_;
      return read_;
    }

   private:
    bool read_ = false;
    qsizetype got_ = 0;
    PoolTask task_;  // last, so that it is started last and waited for first
  };

  // The first block of the next pass over a file, read on the pool's threads meanwhile.
  std::optional<ReadAhead> firstBlock;
  // Begins that read: for the second pass, while the sink takes its memory.
  void ReadFirstBlockAhead() {
    if (bytes || threads <= 1 || size <= bomLength) return;
    buffers[0].resize(qsizetype(std::min<qint64>(BlockSize(), size - bomLength)));
    firstBlock.emplace(*this, bomLength, buffers[0].data(), buffers[0].size());
  }
  // Even, so that a UTF-16 block never ends inside a code unit.
  qsizetype BlockSize() const { return std::max<qsizetype>(2, blockSize & ~qsizetype(1)); }

  static constexpr qsizetype kMinReadPart = 256 << 10;

  // Reads `want` bytes of the file from `offset` on into `to`, in parts on several threads when
  // there are many: `got` is less than `want` only where the file ends early. False with
  // `error` set when reading failed.
  bool ReadAt(qint64 offset, char* to, qsizetype want, qsizetype& got) {
    const int fd = file->handle();
    const int parts = int(std::clamp<qsizetype>(want / kMinReadPart, 1, threads));
    std::vector<qsizetype> partGot(size_t(parts), 0);
    std::vector<int> partError(size_t(parts), 0);
    auto partBegin = [&](int part) { return qsizetype(qint64(want) * part / parts); };
    auto readPart = [&](int part) {
      const qsizetype begin = partBegin(part);
      const qsizetype end = partBegin(part + 1);
      qsizetype at = begin;
      while (at < end) {
        const ssize_t n = ::pread(fd, to + at, size_t(end - at), off_t(offset + at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          partError[size_t(part)] = errno;
          break;
        }
        if (n == 0) break;
        at += qsizetype(n);
      }
      partGot[size_t(part)] = at - begin;
    };
    if (parts == 1) {
      readPart(0);
    } else {
      PieceRunner runner(parts, threads, readPart, 0, {}, PieceRunner::kAhead);
      runner.Run([](int) {});
    }
    got = 0;
    for (int part = 0; part < parts; ++part) {
      if (partError[size_t(part)] != 0) {
        error = partError[size_t(part)];
        return false;
      }
    }
    // Up to the first part that the file's end cut short.
    for (int part = 0; part < parts; ++part) {
      got += partGot[size_t(part)];
      if (partGot[size_t(part)] < partBegin(part + 1) - partBegin(part)) break;
    }
    return true;
  }

  // fn(data, size) for every block in file order, each ending at a line end; false when reading
  // failed.
  template <typename Fn>
  bool ForEachBlock(Fn&& fn) {
    if (bytes) {
      // Kept, as a block of a file is, until the next pass.
      QByteArray& copy = buffers[0];
      copy = QByteArray(bytes->constData() + bomLength, bytes->size() - bomLength);
      fn(copy.data(), copy.size());
      return true;
    }
    error = 0;
    const qsizetype block = BlockSize();
    qsizetype carried = 0;
    qint64 offset = bomLength;
    qint64 left = size - bomLength;
    // With threads to spare, the next block is read into the next buffer while this one is
    // handed out; the one handed out before stays as it is meanwhile.
    int currentBuffer = 0;
    QByteArray* current = &buffers[0];
    std::optional<ReadAhead> ahead;
    for (;;) {
      const qsizetype want = qsizetype(std::min<qint64>(block, left));
      qsizetype got = 0;
      if (firstBlock) {
        // Begun into the first buffer before this pass.
        const bool read = firstBlock->Wait(got);
        firstBlock.reset();
        if (!read) return false;
      } else if (ahead) {
        const bool read = ahead->Wait(got);
        ahead.reset();
        if (!read) return false;
      } else {
        current->resize(carried + want);
        if (!ReadAt(offset, current->data() + carried, want, got)) return false;
      }
      if (got < want && !shortEndAllowed) {
        error = 0;
        return false;
      }
      offset += got;
      if (got < want) {
        // The file holds less than its size said (a file of /sys), and this is the first pass:
        // the file is what it holds, and the next pass reads that much.
        size -= left - got;
        current->resize(carried + got);
        left = 0;
      } else {
        left -= want;
      }
      const bool last = left == 0;
      // What was carried over holds no line end but, perhaps, a CR as its last unit: a line that
      // runs over many blocks is looked at once, not again with every block.
      const qsizetype unitSize = IsWide(encoding) ? 2 : 1;
      const qsizetype cut =
          last ? current->size()
               : CompleteLinesEnd(current->constData(), current->size(), encoding,
                                  std::max<qsizetype>(0, carried - unitSize), unitsScanned);
      if (cut > 0 && !last && threads > 1) {
        // The rest of a line behind the cut begins the other buffer (a block's worth at most:
        // the cut is the last line end).
        carried = current->size() - cut;
        currentBuffer = (currentBuffer + 1) % int(buffers.size());
        QByteArray* const next = &buffers[size_t(currentBuffer)];
        next->resize(carried + qsizetype(std::min<qint64>(block, left)));
        std::memcpy(next->data(), current->constData() + cut, size_t(carried));
        ahead.emplace(*this, offset, next->data() + carried, next->size() - carried);
        fn(current->data(), cut);
        current = next;
        continue;
      }
      if (cut > 0) fn(current->data(), cut);
      if (last) return true;
      carried = current->size() - cut;
      if (cut > 0) std::memmove(current->data(), current->constData() + cut, size_t(carried));
    }
  }
};

// What the first pass found, and the conversion of every line it implies.
struct DataFileReader::Format {
  qsizetype lines = 0;
  bool previousVersion = false;
  Encoding encoding = Encoding::Ansi;
  char fileSeparator = ',';
  bool replace = false;
  QByteArray separator;  // the Values text's, as UTF-8
  const FormatSettings* dateFormat = nullptr;
  Progress* progress = nullptr;

  QByteArrayView Line(TextLines& text, qsizetype begin, qsizetype end, QByteArray& decoded,
                      QByteArray& replaced) const {
    const QByteArrayView line = text.Utf8(begin, end, decoded);
    return replace ? ReplaceSeparator(line, fileSeparator, separator, replaced) : line;
  }
};

namespace {

// How the lines of a piece of the file are read: lines of the previous version, data lines of the
// current format, or lines that go to the Values text only.
enum class LineKind { Old, Data, TextOnly };

constexpr int kSeries = 3;
using SeriesPoints = std::array<std::vector<DataPoint>, kSeries>;

// A data line of the current format: day, time of day and up to three values.
void ReadDataLine(QByteArrayView line, double timeBase, const FormatSettings& dateFormat,
                  DataFields& fields, SeriesPoints& out) {
  // A resumed stretch continues the record time.
  if (!line.isEmpty() && std::memchr(line.data(), '>', size_t(line.size()))) return;
  SplitDataFields(line, fields);
  if (fields.count < 3) return;
  const std::optional<int> day = ReadDayNumber(fields.field[0]);
  const std::optional<double> t = ReadTimeOfDay(fields.field[1]);
  if (!day || !t) return;
  const double x = timeBase + (double(*day) - 1) + *t;
  const int values = int(std::min<qsizetype>(fields.count - 2, 3));
  for (int k = 1; k <= values; ++k)
    out[k - 1].push_back({x, ReadDataValue(fields.field[k + 1], dateFormat)});
}

// A line of the previous version: a time of day and up to three values.
void ReadOldLine(QByteArrayView line, double timeBase, const FormatSettings& dateFormat,
                 DataFields& fields, SeriesPoints& out) {
  SplitDataFields(line, fields);
  if (fields.count < 2) return;
  const std::optional<double> t = ReadTimeOfDay(fields.field[0]);
  if (!t) return;
  const double x = timeBase + *t;
  const int values = int(std::min<qsizetype>(fields.count - 1, 3));
  for (int k = 1; k <= values; ++k)
    out[k - 1].push_back({x, ReadDataValue(fields.field[k], dateFormat)});
}

// The quick way through the lines most files are made of, such as "1;00:00:02; 25,01; 23,99; 1,00"
// as the window writes them: read straight from the line's bytes in one walk, with exactly the
// results of the general rules above (the field splitting, ReadDayNumber, ReadTimeOfDay and
// ReadDataValue's own quick path). A line of any other shape -- a sign, a blank inside a field, a
// quote, a time not written hh:mm:ss, more than 15 digits, an exponent, INF or NAN, an empty
// field, a ">", a CR -- is left to the general rules: the quick reader then says false and has
// handed out nothing.
class QuickLines {
 public:
  // `separator` is the Values text's decimal separator; the quick way is taken only for "." and
  // ",", which no other rule of a line gives a meaning.
  QuickLines(char16_t separator, double timeBase)
      : separator_(char(separator)),
        enabled_(separator == u'.' || separator == u','),
        timeBase_(timeBase) {}

  bool Enabled() const { return enabled_; }

  // A data line of the current format: day, time of day and up to three values.
  bool ReadDataLine(const char* p, const char* end, SeriesPoints& out) const {
    if (!enabled_) return false;
    const char* const dayStart = p;
    int day = 0;
    // Nine digits at most, so that the day cannot overflow (a tenth is no ";"); a blank before
    // the ";" is left to the general rules.
    while (p != end && IsDigit(*p) && p - dayStart < 9) day = day * 10 + (*p++ - '0');
    if (p == dayStart || p == end || *p != ';') return false;
    ++p;
    SkipBlanks(p, end);
    double t = 0;
    if (!ReadTime(p, end, t)) return false;
    return ReadValues(p, end, timeBase_ + (double(day) - 1) + t, true, out);
  }

  // A line of the previous version: a time of day and up to three values.
  bool ReadOldLine(const char* p, const char* end, SeriesPoints& out) const {
    if (!enabled_) return false;
    double t = 0;
    if (!ReadTime(p, end, t)) return false;
    return ReadValues(p, end, timeBase_ + t, false, out);
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // The blanks the field splitting skips, but for a CR, which may end the line.
  static bool IsBlank(char c) { return c >= 1 && c <= 32 && c != '\r'; }
  static void SkipBlanks(const char*& p, const char* end) {
    while (p != end && IsBlank(*p)) ++p;
  }
  // Where a field ends: a blank, a ";" or the end of the line.
  static bool FieldEnds(const char* p, const char* end) {
    return p == end || *p == ';' || IsBlank(*p);
  }

  // "hh:mm:ss" in range, as a fraction of a day.
  static bool ReadTime(const char*& p, const char* end, double& t) {
    if (end - p < 8) return false;
    const auto d = [p](int i) { return unsigned(p[i] - '0'); };
    if (d(0) > 9 || d(1) > 9 || p[2] != ':' || d(3) > 9 || d(4) > 9 || p[5] != ':' || d(6) > 9 ||
        d(7) > 9)
      return false;
    const int hour = int(d(0) * 10 + d(1));
    const int minute = int(d(3) * 10 + d(4));
    const int second = int(d(6) * 10 + d(7));
    if (hour > 23 || minute > 59 || second > 59) return false;
    p += 8;
    if (!FieldEnds(p, end)) return false;
    t = (hour * 3600 + minute * 60 + second) / 86400.0;
    return true;
  }

  bool ReadValue(const char*& p, const char* end, double& value) const {
    return ReadShortDecimal(p, end, separator_, value) && FieldEnds(p, end);
  }

  // The fields after the time: each behind a ";" and blanks. The line's fields beyond the third
  // value are only looked at for a ">" (which keeps a data line's points out) and a CR.
  bool ReadValues(const char* p, const char* end, double x, bool noStartMark,
                  SeriesPoints& out) const {
    double y[kSeries];
    int values = 0;
    for (;;) {
      SkipBlanks(p, end);
      if (p == end) break;
      // A field behind blanks without a ";", a CR, or anything else.
      if (*p != ';' || p + 1 == end) return false;
      ++p;
      SkipBlanks(p, end);
      if (p == end) break;
      if (values == kSeries) {
        const auto rest = size_t(end - p);
        if (std::memchr(p, '\r', rest) || (noStartMark && std::memchr(p, '>', rest))) return false;
        break;
      }
      if (*p == ';' || !ReadValue(p, end, y[values])) return false;
      ++values;
    }
    for (int k = 0; k < values; ++k) out[size_t(k)].push_back({x, y[k]});
    return true;
  }

  char separator_;
  bool enabled_;
  double timeBase_;
};

}  // namespace

namespace {

// Reads the lines of a piece of a block of 8-bit text or UTF-8 that needs no conversion but,
// perhaps, its decimal separator replaced by another single byte. The lines are put together in
// the piece's own place, one behind the other without their line ends, so that the block's bytes
// reach the Values text with one copy; a line of the previous version, which gets a field in
// front, goes to the piece's text instead. A line is found by its LF (a CR in front of it belongs
// to the line end); a lone CR, which ends a line too, is looked for only in a line that the quick
// reader did not take.
template <typename Piece, typename Format>
void ReadByteLines(Piece& piece, char* begin, qsizetype length, const Format& format, LineKind kind,
                   const QuickLines& quick, double timeBase, DataFields& fields) {
  char* const end = begin + length;
  if (format.replace) std::replace(begin, end, format.fileSeparator, format.separator[0]);
  static constexpr char kOldPrefix[] = {'1', ';', ' '};
  const bool old = kind == LineKind::Old;
  char* base = begin;
  if (old) {
    // Room for the field in front of every line there can be.
    const auto lineEnds = std::count(begin, end, '\n') + std::count(begin, end, '\r');
    piece.text.resize(size_t(length + qsizetype(sizeof kOldPrefix) * (lineEnds + 1)));
    base = piece.text.data();
    // As many ends and points as lines, taken at once rather than grown through copies.
    piece.ends.reserve(size_t(lineEnds + 1));
    for (auto& points : piece.points) points.reserve(size_t(lineEnds + 1));
  }
  char* out = base;
  for (char* p = begin; p != end;) {
    char* const lf = static_cast<char*>(std::memchr(p, '\n', size_t(end - p)));
    char* lineEnd = lf ? lf : end;
    char* next = lf ? lf + 1 : end;
    if (lf && lineEnd != p && lineEnd[-1] == '\r') --lineEnd;
    const bool quickly = kind == LineKind::Data ? quick.ReadDataLine(p, lineEnd, piece.points)
                         : old                  ? quick.ReadOldLine(p, lineEnd, piece.points)
                                                : false;
    if (!quickly) {
      if (char* const cr = static_cast<char*>(std::memchr(p, '\r', size_t(lineEnd - p)))) {
        lineEnd = cr;
        next = cr + 1;
      }
      const QByteArrayView line(p, lineEnd - p);
      if (kind == LineKind::Data)
        ReadDataLine(line, timeBase, *format.dateFormat, fields, piece.points);
      else if (old)
        ReadOldLine(line, timeBase, *format.dateFormat, fields, piece.points);
    }
    if (old) {
      std::memcpy(out, kOldPrefix, sizeof kOldPrefix);
      out += sizeof kOldPrefix;
    }
    const size_t size = size_t(lineEnd - p);
    if (out != p) std::memmove(out, p, size);
    out += size;
    piece.ends.push_back(out - base);
    p = next;
  }
  piece.lines = QByteArrayView(base, out - base);
}

}  // namespace

// A piece of a block as read on one thread: its lines as UTF-8 one behind the other, and its
// points. The lines are the block's own bytes put together in their place where they need no
// conversion, else converted into `text`.
struct DataFileReader::Piece {
  std::vector<char> text;
  QByteArrayView lines;
  std::vector<qsizetype> ends;  // of each line in `lines`
  SeriesPoints points;

  void Clear() {
    text.clear();
    lines = {};
    ends.clear();
    for (auto& p : points) p.clear();
  }
  // The least and the largest finite X of each series' points (the least above the largest for
  // none), when FindExtremes has found them.
  std::array<std::array<double, 2>, kSeries> extremes;
  void FindExtremes() {
    for (int k = 0; k < kSeries; ++k) {
      double minX = std::numeric_limits<double>::infinity(), maxX = -minX;
      for (const DataPoint& p : points[size_t(k)]) {
        if (!std::isfinite(p.x)) continue;
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
      }
      extremes[size_t(k)] = {minX, maxX};
    }
  }
  void AddLine(QByteArrayView prefix, QByteArrayView line) {
    text.insert(text.end(), prefix.begin(), prefix.end());
    text.insert(text.end(), line.begin(), line.end());
    ends.push_back(qsizetype(text.size()));
  }
};

// The runs of points handed out after each block, built on the pool's threads while the next
// block is read: the pieces of two blocks are kept, the block's that is read and the one before,
// whose runs are being built.
struct DataFileReader::PointRuns {
  using Part = std::span<const DataPoint>;
  // The points of a series in parts: those carried over, then the pieces'; each part with the
  // index of its first point among them.
  struct Parts {
    std::vector<Part> parts;
    std::vector<qsizetype> starts;
    qsizetype total = 0;
    void Add(Part part) {
      if (part.empty()) return;
      parts.push_back(part);
      starts.push_back(total);
      total += qsizetype(part.size());
    }
    // The parts of points [from, from + size).
    std::vector<Part> Slice(qsizetype from, qsizetype size) const {
      std::vector<Part> slice;
      size_t p = size_t(std::upper_bound(starts.begin(), starts.end(), from) - starts.begin()) - 1;
      for (const qsizetype end = from + size; from < end; ++p) {
        const qsizetype offset = from - starts[p];
        const qsizetype n = std::min(qsizetype(parts[p].size()) - offset, end - from);
        slice.push_back(parts[p].subspan(size_t(offset), size_t(n)));
        from += n;
      }
      return slice;
    }
  };
  struct Run {
    int series;
    qsizetype from;
    qsizetype size;
    std::unique_ptr<DataFileSink::PointRun> built;
  };
  // The points of each series that no run has taken yet: the beginning of a run that the next
  // block's points go on with.
  std::array<std::vector<DataPoint>, kSeries> carried;
  // What the runs being built read.
  std::array<std::vector<DataPoint>, kSeries> inRuns;
  std::array<Parts, kSeries> series;
  std::vector<Run> runs;
  std::unique_ptr<PieceRunner> building;  // last, so that it lets go first
};

DataFileReader::DataFileReader(DataFileSink& sink, Dialogs& dialogs, const Clock& clock,
                               const FormatSettings& dateFormat)
    : sink_(sink),
      dialogs_(dialogs),
      clock_(clock),
      dateFormat_(dateFormat),
      runs_(std::make_unique<PointRuns>()) {}

DataFileReader::~DataFileReader() = default;

DataFileReader::Encoding DataFileReader::DetectEncoding(const QByteArray& bytes,
                                                        qsizetype* bomLength) {
  Encoding encoding = Encoding::Ansi;
  qsizetype length = 0;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    encoding = Encoding::Utf8;
    length = 3;
  } else if (bytes.startsWith("\xFF\xFE")) {
    encoding = Encoding::Utf16Le;
    length = 2;
  } else if (bytes.startsWith("\xFE\xFF")) {
    encoding = Encoding::Utf16Be;
    length = 2;
  }
  if (bomLength) *bomLength = length;
  return encoding;
}

qint64 DataFileReader::AvailableMemory() {
  return SystemMemory::Available();
}

DataFileReader::Result DataFileReader::Read(const QString& path) {
  const QString shownPath = QDir::toNativeSeparators(path);
  auto failed = [&](const QString& reason) {
    Result result;
    result.ok = false;
    result.error = QString(Strings::kFileOpenFailed).arg(shownPath, reason);
    return result;
  };
  // A pipe or a device would make the read wait for a writer or never end.
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) return failed(QString(Strings::kNotARegularFile));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    const int error = errno;
    return failed(FileErrorText(file, error));
  }
  Source source;
  source.file = &file;
  // Exactly the size found at opening: a file that keeps growing cannot make the read run on.
  source.size = file.size();
  source.blockSize = blockSize_;
  source.threads = ReadingThreads();
  const QByteArray head = file.read(3);
  if (file.error() != QFileDevice::NoError) {
    const int error = errno;
    return failed(FileErrorText(file, error));
  }
  source.encoding = DetectEncoding(head, &source.bomLength);
  Result result = ReadSource(source, shownPath);
  unitsScanned_ = source.unitsScanned;
  return result;
}

DataFileReader::Result DataFileReader::ReadBytes(const QByteArray& bytes) {
  Source source;
  source.bytes = &bytes;
  source.size = bytes.size();
  source.encoding = DetectEncoding(bytes, &source.bomLength);
  return ReadSource(source, QString());
}

DataFileReader::Result DataFileReader::ReadSource(Source& source, const QString& shownPath) {
  Result result;
  auto fail = [&](const QString& reason) {
    result.ok = false;
    result.error = QString(Strings::kFileOpenFailed).arg(shownPath, reason);
    return result;
  };
  auto readFailed = [&] {
    return fail(source.error != 0 ? SystemErrorText(source.error) : QString(Strings::kErrRead));
  };
  const qint64 available = availableMemory_ ? *availableMemory_ : AvailableMemory();
  // The Values text alone takes about as much as the file.
  if (available >= 0 && source.size > available) return fail(QString(Strings::kFileTooLarge));

  // However the read ends, nothing of the pool's threads reads the source's blocks or the
  // pieces on after it.
  const auto letGo = qScopeGuard([this] {
    parsed_.reset();
    runs_->building.reset();
  });
  try {
    // The format and the decimal separator are settled before the first line is handed out.
    Format format;
    format.encoding = source.encoding;
    format.dateFormat = &dateFormat_;
    bool plainLineFound = false;
    bool plainLineHasDot = false;
    bool anyStartMark = false;
    LineEnds lineEnds;  // of a file of bytes
    const bool scanned = source.ForEachBlock([&](char* data, qsizetype size) {
      auto lookAtLine = [&](const TextLines& text, qsizetype begin, qsizetype end) {
        if (!plainLineFound && !text.Contains(begin, end, u'>')) {
          plainLineFound = true;
          plainLineHasDot = text.Contains(begin, end, u'.');
        }
      };
      if (IsWide(source.encoding)) {
        const TextLines text(data, size, source.encoding);
        anyStartMark = anyStartMark || text.Contains(0, text.Units(), u'>');
        text.ForEach([&](qsizetype begin, qsizetype end) {
          ++format.lines;
          lookAtLine(text, begin, end);
        });
        return;
      }
      // Bytes: the lines are counted by their ends, and the ">" looked for, in parts on the
      // reading threads, and looked at one by one only up to the first without a ">". A line for
      // every CR, every LF that does not follow a CR, and the text behind the last line end, as
      // TextLines walks them.
      const auto* bytes = reinterpret_cast<const unsigned char*>(data);
      const int parts = int(std::clamp<qsizetype>(size / kMinCountPart, 1, ReadingThreads()));
      std::vector<LineEnds> counts(static_cast<size_t>(parts));
      auto partBegin = [&](int part) { return qsizetype(qint64(size) * part / parts); };
      auto countPart = [&](int part) {
        counts[size_t(part)].Count(bytes + partBegin(part), partBegin(part + 1) - partBegin(part));
      };
      if (parts == 1) {
        countPart(0);
      } else {
        PieceRunner runner(parts, ReadingThreads(), countPart);
        runner.Run([](int) {});
      }
      LineEnds block;
      for (int part = 0; part < parts; ++part) {
        block.Add(counts[size_t(part)]);
        const qsizetype cut = partBegin(part + 1);
        if (part + 1 < parts && bytes[cut - 1] == '\r' && bytes[cut] == '\n') ++block.crlf;
      }
      const bool unended = size > 0 && bytes[size - 1] != '\n' && bytes[size - 1] != '\r';
      format.lines += block.cr + block.lf - block.crlf + (unended ? 1 : 0);
      lineEnds.Add(block);
      anyStartMark = anyStartMark || block.startMark;
      if (plainLineFound) return;
      const TextLines text(data, size, source.encoding);
      text.ForEachWhile([&](qsizetype begin, qsizetype end) {
        lookAtLine(text, begin, end);
        return !plainLineFound;
      });
    });
    if (!scanned) return readFailed();
    result.lines = format.lines;
    result.previousVersion = format.lines > 0 && !anyStartMark;
    format.previousVersion = result.previousVersion;
    format.fileSeparator = plainLineHasDot ? '.' : ',';
    format.replace = dateFormat_.DecimalSeparator != QChar(QLatin1Char(format.fileSeparator));
    format.separator = QString(dateFormat_.DecimalSeparator).toUtf8();

    // The text is the file without its line ends where no line needs converting, else at most
    // about as much as the file (for this estimate).
    const bool exactText = !IsWide(format.encoding) &&
                           (format.encoding == Encoding::Utf8 || lineEnds.ascii) &&
                           (!format.replace || format.separator.size() == 1);
    const qint64 fileText =
        exactText ? source.size - source.bomLength - lineEnds.lf - lineEnds.cr : source.size;
    const qint64 textBytes = fileText + (result.previousVersion ? 3 * format.lines + 20 : 0);
    // The Values text grows by an eighth at a time. (The pieces of the block in reading add a few
    // blocks' worth for the time of the read.)
    const qint64 needed = textBytes + textBytes / 8 + format.lines * kMemoryPerLine;
    if (available >= 0 && needed > available) return fail(QString(Strings::kFileTooLarge));

    // The second pass's first block is read while the sink takes its memory.
    if (format.lines > 0) source.ReadFirstBlockAhead();
    if (result.previousVersion && PointRoom()) sink_.ExpectPointRoom(format.lines);
    sink_.ExpectLines(format.lines + (result.previousVersion ? 1 : 0), textBytes, exactText);
    Progress progress(sink_, clock_, std::max<qsizetype>(format.lines - 1, 0));
    format.progress = &progress;
    // A file without lines has nothing of either format: it opens as an empty record.
    if (format.lines == 0) return result;
    source.shortEndAllowed = false;
    runs_->building.reset();
    *runs_ = {};
    if (result.previousVersion)
      ReadOldDataFile(source, format, result);
    else
      ReadDataFile(source, format, result);
    // The last runs, also of a file that failed to read on: what was read stays.
    HandOutParsedBlock(format);
    HandOutRuns({}, 0, true);
    if (!result.ok) return readFailed();
    if (sink_.TakesPointsFromAnyThread()) {
      // What the sink still does with the points of each series, on three threads at once.
      PieceRunner done(kSeries, ReadingThreads(), [this](int k) { sink_.PointsComplete(k + 1); });
      done.Run([](int) {});
    }
  } catch (const std::bad_alloc&) {
    // The block being read and the runs being built are let go of, unfinished.
    parsed_.reset();
    runs_->building.reset();
    return fail(QString(Strings::kFileTooLarge));
  }
  return result;
}

bool DataFileReader::PointRoom() const {
  // On one thread the points go to the sink as they are read, which spares the sink finding where
  // their runs begin.
  return ReadingThreads() > 1 && sink_.TakesPointsFromAnyThread() && sink_.GivesPointRoom();
}

int DataFileReader::ReadingThreads() const {
  return std::max(1, threads_ > 0 ? threads_ : QThreadPool::globalInstance()->maxThreadCount());
}

// The pieces of a block of a current-format file being read on the pool's threads, with what
// reading them needs, kept until the block is handed out.
struct DataFileReader::ParsedBlock {
  char* data = nullptr;
  std::vector<qsizetype> cuts;
  std::vector<Piece>* pieces = nullptr;
  std::unique_ptr<PieceRunner> runner;  // last, so that it lets go first
};

void DataFileReader::ReadPieces(char* data, qsizetype size, const Format& format, int kind,
                                double timeBase) {
  const int threads = ReadingThreads();
  // A few pieces per thread, so that a thread that was held up leaves its share to the others;
  // even, so that a UTF-16 piece starts at a code unit.
  const qsizetype automatic = std::max(kMinPieceSize, size / (threads * 4));
  const qsizetype target = std::max<qsizetype>(2, pieceSize_ > 0 ? pieceSize_ : automatic) & ~1;
  std::vector<qsizetype> cuts{0};
  while (cuts.back() < size)
    cuts.push_back(
        NextLineStart(data, size, format.encoding, std::min(size, cuts.back() + target - 1)));
  const int count = int(cuts.size()) - 1;
  const LineKind lineKind = LineKind(kind);
  // A sink that keeps points in runs gets them once the block is read, in runs built on the
  // pool's threads while the next block is read. Else, with threads to spare and a sink that
  // takes them so, the points of each series go to the sink on a thread of their own while this
  // one hands out the lines.
  // (Not for a file of the previous version: its times pass midnight, and the points after that
  // are kept aside as they come rather than stored. A sink that gives room for those gets them
  // written there on the pool's threads, piece by piece with the lines, as they are read.)
  const bool runs =
      lineKind == LineKind::Data && sink_.TakesPointsFromAnyThread() && sink_.PointRunSize() > 0;
  const bool pointRoom = lineKind == LineKind::Old && PointRoom();
  if (!runs) {
    // What was read before goes out first; the runs of the block before last are built by now.
    HandOutParsedBlock(format);
    FinishRuns();
  }
  // On one thread the runs are built at once, and one set does; so does a block without runs,
  // whose pieces are done with when it has been handed out: the memory they took is taken again.
  if (threads > 1 && runs) ++blocks_;
  std::vector<Piece>& pieces = pieces_[size_t(blocks_ % 3)];
  if (pieces.size() < size_t(count)) pieces.resize(size_t(count));
  const int lanes = !runs && !pointRoom && lineKind != LineKind::TextOnly &&
                            threads >= 2 * kSeries && sink_.TakesPointsFromAnyThread()
                        ? kSeries
                        : 0;
  const QuickLines quick(exactLines_ ? u'\0' : format.dateFormat->DecimalSeparator.unicode(),
                         timeBase);
  // Lines of 8-bit text or UTF-8 that only a one-byte separator changes are walked as bytes.
  const bool bytes =
      !IsWide(format.encoding) &&
      (!format.replace || (format.separator.size() == 1 && format.separator[0] != '\r' &&
                           format.separator[0] != '\n'));
  auto handOutPoints = [this, &pieces](int k, int i) {
    const auto& points = pieces[size_t(i)].points[size_t(k)];
    if (!points.empty()) sink_.AddPoints(k + 1, points);
  };
  auto block = std::make_unique<ParsedBlock>();
  block->data = data;
  block->cuts = std::move(cuts);
  block->pieces = &pieces;
  // What reading a piece needs is held by the block or lasts for the whole read (the format), so
  // that the block may be read on after this call returns.
  auto parse = [&format, block = block.get(), lineKind, quick, timeBase, bytes, pointRoom](int i) {
    Piece& piece = (*block->pieces)[size_t(i)];
    piece.Clear();
    char* const begin = block->data + block->cuts[size_t(i)];
    const qsizetype length = block->cuts[size_t(i) + 1] - block->cuts[size_t(i)];
    TextLines text(begin, length, format.encoding);
    DataFields fields;
    if (bytes && (format.encoding == Encoding::Utf8 || text.Ascii())) {
      ReadByteLines(piece, begin, length, format, lineKind, quick, timeBase, fields);
      if (pointRoom) piece.FindExtremes();
      return;
    }
    QByteArray decoded;
    QByteArray replaced;
    const QByteArrayView prefix = lineKind == LineKind::Old ? QByteArrayView("1; ") : "";
    text.ForEach([&](qsizetype from, qsizetype to) {
      const QByteArrayView line = format.Line(text, from, to, decoded, replaced);
      piece.AddLine(prefix, line);
      const char* const lineEnd = line.data() + line.size();
      if (lineKind == LineKind::Data) {
        if (!quick.ReadDataLine(line.data(), lineEnd, piece.points))
          ReadDataLine(line, timeBase, *format.dateFormat, fields, piece.points);
      } else if (lineKind == LineKind::Old) {
        if (!quick.ReadOldLine(line.data(), lineEnd, piece.points))
          ReadOldLine(line, timeBase, *format.dateFormat, fields, piece.points);
      }
    });
    piece.lines = QByteArrayView(piece.text.data(), qsizetype(piece.text.size()));
    if (pointRoom) piece.FindExtremes();
  };
  if (runs) {
    // The block's pieces are read on the pool's threads while this thread hands out the block
    // before (its lines and its runs of points); this block goes out with the next one, or at
    // the end of the file.
    block->runner = std::make_unique<PieceRunner>(count, threads, parse);
    const std::unique_ptr<ParsedBlock> before = std::exchange(parsed_, std::move(block));
    if (before) HandOutBlock(*before, format);
    // On one thread the pieces are read here, now.
    if (threads == 1) HandOutParsedBlock(format);
    return;
  }
  PieceRunner runner(count, threads, parse, lanes, handOutPoints);
  if (pointRoom) {
    // Each piece as soon as it and those before it are read: its lines counted in room the sink
    // gives for them and its points given room, and both copied there on a thread of the pool,
    // while the pieces after it are still being read.
    TaskGroup copies(threads > 1);
    runner.Run([&](int i) {
      const Piece& piece = pieces[size_t(i)];
      char* room = nullptr;
      std::array<DataPoint*, kSeries> to{};
      auto copy = [&piece](char* room, const std::array<DataPoint*, kSeries>& to) {
        if (room) std::memcpy(room, piece.lines.data(), size_t(piece.lines.size()));
        for (int k = 0; k < kSeries; ++k)
          if (to[size_t(k)])
            std::memcpy(to[size_t(k)], piece.points[size_t(k)].data(),
                        piece.points[size_t(k)].size() * sizeof(DataPoint));
      };
      // The room given is filled whatever comes after, so that no point the sink keeps is left
      // unwritten.
      try {
        if (!piece.lines.isEmpty()) room = sink_.LineRoom(piece.lines.size());
        for (int k = 0; k < kSeries; ++k)
          if (!piece.points[size_t(k)].empty())
            to[size_t(k)] = sink_.PointRoom(k + 1, qsizetype(piece.points[size_t(k)].size()));
        if (room || std::any_of(to.begin(), to.end(), [](DataPoint* p) { return p; }))
          copies.Start([copy, room, to] { copy(room, to); });
      } catch (...) {
        copy(room, to);
        throw;
      }
      if (room) {
        sink_.AddWrittenLines(0, piece.ends);
      } else {
        // The text may move, and with it the room given before.
        copies.Wait();
        sink_.AddLines(piece.lines, piece.ends);
      }
      for (int k = 0; k < kSeries; ++k) {
        const std::vector<DataPoint>& points = piece.points[size_t(k)];
        if (points.empty()) continue;
        if (to[size_t(k)]) {
          const auto& [minX, maxX] = piece.extremes[size_t(k)];
          sink_.AddWrittenPoints(k + 1, qsizetype(points.size()), minX, maxX);
        } else {
          copies.Wait();
          sink_.AddPoints(k + 1, points);
        }
      }
      format.progress->Advance(qsizetype(piece.ends.size()));
    });
    copies.Wait();
    return;
  }
  runner.Run([&](int i) {
    const Piece& piece = pieces[size_t(i)];
    sink_.AddLines(piece.lines, piece.ends);
    if (lanes == 0)
      for (int k = 0; k < kSeries; ++k) handOutPoints(k, i);
    format.progress->Advance(qsizetype(piece.ends.size()));
  });
}

void DataFileReader::HandOutParsedBlock(const Format& format) {
  if (!parsed_) return;
  const std::unique_ptr<ParsedBlock> block = std::move(parsed_);
  HandOutBlock(*block, format);
}

void DataFileReader::HandOutBlock(ParsedBlock& block, const Format& format) {
  // The block's pieces are read whole first (this thread reading those not yet begun); their
  // lines then go into room the sink gives for all of them, copied on the pool's threads ahead of
  // the pieces of the next block, and their points out in runs.
  block.runner->Run([](int) {});
  const std::vector<Piece>& pieces = *block.pieces;
  const int count = int(block.cuts.size()) - 1;
  const int threads = ReadingThreads();
  std::vector<qsizetype> at(size_t(count) + 1, 0);
  for (int i = 0; i < count; ++i)
    at[size_t(i) + 1] = at[size_t(i)] + pieces[size_t(i)].lines.size();
  if (char* const room = sink_.LineRoom(at.back())) {
    // The lines are copied and counted on the pool's threads, ahead of the pieces of the next
    // block, while this thread hands out the runs of points.
    PieceRunner copy(
        count, threads,
        [&](int i) {
          const QByteArrayView lines = pieces[size_t(i)].lines;
          if (!lines.isEmpty())
            std::memcpy(room + at[size_t(i)], lines.data(), size_t(lines.size()));
        },
        0, {}, PieceRunner::kAhead);
    std::optional<PoolTask> counting;
    auto countLines = [this, &at, &pieces, count] {
      for (int i = 0; i < count; ++i) sink_.AddWrittenLines(at[size_t(i)], pieces[size_t(i)].ends);
    };
    if (threads > 1)
      counting.emplace(countLines);
    else
      countLines();
    HandOutRuns(pieces, count, false);
    if (counting) counting->Wait();
    copy.Run([](int) {});
  } else {
    for (int i = 0; i < count; ++i) {
      sink_.AddLines(pieces[size_t(i)].lines, pieces[size_t(i)].ends);
      format.progress->Advance(qsizetype(pieces[size_t(i)].ends.size()));
    }
    HandOutRuns(pieces, count, false);
    return;
  }
  qsizetype lines = 0;
  for (int i = 0; i < count; ++i) lines += qsizetype(pieces[size_t(i)].ends.size());
  format.progress->Advance(lines);
}

void DataFileReader::FinishRuns() {
  PointRuns& r = *runs_;
  if (!r.building) return;
  // The runs begun with the last block, built meanwhile on the pool's threads while the next
  // block was read: handed to the sink in order, this thread building those not yet begun.
  const std::unique_ptr<PieceRunner> building = std::move(r.building);
  building->Run([&r, this](int j) {
    PointRuns::Run& run = r.runs[size_t(j)];
    sink_.AddPointRun(run.series + 1, std::move(run.built));
  });
  r.runs.clear();
  for (auto& points : r.inRuns) points = {};
}

void DataFileReader::HandOutRuns(const std::vector<Piece>& set, int pieces, bool last) {
  const qsizetype runSize = sink_.PointRunSize();
  if (runSize <= 0) return;
  FinishRuns();
  PointRuns& r = *runs_;
  for (int k = 0; k < kSeries; ++k) {
    PointRuns::Parts& s = r.series[size_t(k)];
    s = {};
    s.Add(r.carried[size_t(k)]);
    for (int i = 0; i < pieces; ++i) s.Add(set[size_t(i)].points[size_t(k)]);
    const qsizetype whole = last ? s.total : s.total - s.total % runSize;
    for (qsizetype from = 0; from < whole; from += runSize)
      r.runs.push_back({k, from, std::min(runSize, whole - from), nullptr});
    // What no run takes waits for the next block's points; the points carried so far stay
    // until the runs that read them are built.
    std::vector<DataPoint> rest;
    if (whole < s.total) {
      rest.reserve(size_t(runSize));
      for (const PointRuns::Part part : s.Slice(whole, s.total - whole))
        rest.insert(rest.end(), part.begin(), part.end());
    }
    r.inRuns[size_t(k)] = std::exchange(r.carried[size_t(k)], std::move(rest));
  }
  r.building =
      std::make_unique<PieceRunner>(int(r.runs.size()), ReadingThreads(), [&r, this](int j) {
        PointRuns::Run& run = r.runs[size_t(j)];
        const std::vector<PointRuns::Part> parts =
            r.series[size_t(run.series)].Slice(run.from, run.size);
        run.built = sink_.BuildPointRun(run.series + 1, parts);
      });
  if (last || ReadingThreads() == 1) FinishRuns();
}

void DataFileReader::ReadOldDataFile(Source& source, const Format& format, Result& result) {
  dialogs_.Information(QString(Strings::kPreviousVersionFile));
  const double startTime = clock_.Now();
  const double timeBase = StartOfTheMonth(startTime);
  result.startTime = startTime;
  result.timeBase = timeBase;
  sink_.AddLine(('>' + FormatDateTime(kStartStampFormat, startTime, dateFormat_)).toUtf8());
  result.ok = source.ForEachBlock([&](char* data, qsizetype size) {
    ReadPieces(data, size, format, int(LineKind::Old), timeBase);
  });
}

void DataFileReader::ReadDataFile(Source& source, const Format& format, Result& result) {
  enum class Phase { Leading, Data, TextOnly };
  Phase phase = Phase::Leading;
  QByteArray lastStart;
  qsizetype starts = 0;
  double timeBase = 0;
  // The last line of the leading block of start lines gives the time base of the whole record.
  auto beginData = [&] {
    if (starts == 0) return Phase::TextOnly;
    const std::optional<StartStamp> start = ReadStartLine(lastStart);
    if (!start) return Phase::TextOnly;
    result.startTime = start->dateTime;
    result.timeBase = start->monthStart;
    timeBase = start->monthStart;
    return Phase::Data;
  };

  const qsizetype unitSize = IsWide(format.encoding) ? 2 : 1;
  QByteArray decoded;
  QByteArray replaced;
  result.ok = source.ForEachBlock([&](char* data, qsizetype size) {
    qsizetype from = 0;
    if (phase == Phase::Leading) {
      // The leading start lines one by one, up to the first line of another kind.
      TextLines text(data, size, format.encoding);
      qsizetype leading = 0;
      from = size;
      text.ForEachWhile([&](qsizetype begin, qsizetype end) {
        const QByteArrayView line = format.Line(text, begin, end, decoded, replaced);
        if (line.isEmpty() || line[0] != '>') {
          from = begin * unitSize;
          phase = beginData();
          return false;
        }
        sink_.AddLine(line);
        lastStart = line.toByteArray();
        ++starts;
        ++leading;
        return true;
      });
      format.progress->Advance(leading);
    }
    if (from < size)
      ReadPieces(data + from, size - from, format,
                 int(phase == Phase::Data ? LineKind::Data : LineKind::TextOnly), timeBase);
  });
  if (phase == Phase::Leading) beginData();
}
