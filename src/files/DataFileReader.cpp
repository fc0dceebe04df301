#include "files/DataFileReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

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

  PieceRunner(int count, int threads, Parse parse, int lanes = 0, Lane lane = {})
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
      Start([this, k] {
        RunLane(k);
        if (lanesRunning_.fetch_sub(1) == 1) lanesRunning_.notify_all();
        Leave();
      });
    for (int h = 0; h < helpers; ++h)
      Start([this] {
        while (ParseNext()) {
        }
        Leave();
      });
  }
  // Runs `task` on a thread of the global pool, which takes it under Qt's own lock: what this
  // thread did before is told to ThreadSanitizer as done before the task.
  static void Start(std::function<void()> task) {
    static constexpr char kHandOff = 0;
    QRunnable* runnable = QRunnable::create([task = std::move(task)] {
      TakeOver(&kHandOff);
      task();
    });
    HandOver(&kHandOff);
    QThreadPool::globalInstance()->start(runnable);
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

}  // namespace

// The file's text, walked block by block as often as the reader needs: from a file, each block
// ending at a line end so that no line is split, or from bytes in memory as one block.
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

  // fn(data, size) for every block in file order, each ending at a line end; false when reading
  // failed.
  template <typename Fn>
  bool ForEachBlock(Fn&& fn) {
    if (bytes) {
      fn(bytes->constData() + bomLength, bytes->size() - bomLength);
      return true;
    }
    error = 0;
    if (!file->seek(bomLength)) {
      error = errno;
      return false;
    }
    // Even, so that a UTF-16 block never ends inside a code unit.
    const qsizetype block = std::max<qsizetype>(2, blockSize & ~qsizetype(1));
    QByteArray buffer;
    qsizetype carried = 0;
    qint64 left = size - bomLength;
    for (;;) {
      const qsizetype want = qsizetype(std::min<qint64>(block, left));
      buffer.resize(carried + want);
      qsizetype got = 0;
      while (got < want) {
        const qint64 n = file->read(buffer.data() + carried + got, want - got);
        if (n < 0 || (n == 0 && !shortEndAllowed)) {
          error = n < 0 ? errno : 0;
          return false;
        }
        if (n == 0) break;
        got += qsizetype(n);
      }
      if (got < want) {
        // The file holds less than its size said (a file of /sys), and this is the first pass:
        // the file is what it holds, and the next pass reads that much.
        size -= left - got;
        buffer.resize(carried + got);
        left = 0;
      } else {
        left -= want;
      }
      const bool last = left == 0;
      // What was carried over holds no line end but, perhaps, a CR as its last unit: a line that
      // runs over many blocks is looked at once, not again with every block.
      const qsizetype unitSize = IsWide(encoding) ? 2 : 1;
      const qsizetype cut =
          last ? buffer.size()
               : CompleteLinesEnd(buffer.constData(), buffer.size(), encoding,
                                  std::max<qsizetype>(0, carried - unitSize), unitsScanned);
      if (cut > 0) fn(buffer.constData(), cut);
      if (last) return true;
      carried = buffer.size() - cut;
      if (cut > 0) std::memmove(buffer.data(), buffer.constData() + cut, size_t(carried));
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

}  // namespace

// A piece of a block as read on one thread: its lines as UTF-8 one behind the other, and its
// points.
struct DataFileReader::Piece {
  std::vector<char> text;
  std::vector<qsizetype> ends;  // of each line in text
  SeriesPoints points;

  void Clear() {
    text.clear();
    ends.clear();
    for (auto& p : points) p.clear();
  }
  void AddLine(QByteArrayView prefix, QByteArrayView line) {
    text.insert(text.end(), prefix.begin(), prefix.end());
    text.insert(text.end(), line.begin(), line.end());
    ends.push_back(qsizetype(text.size()));
  }
};

DataFileReader::DataFileReader(DataFileSink& sink, Dialogs& dialogs, const Clock& clock,
                               const FormatSettings& dateFormat)
    : sink_(sink), dialogs_(dialogs), clock_(clock), dateFormat_(dateFormat) {}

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

  try {
    // The format and the decimal separator are settled before the first line is handed out.
    Format format;
    format.encoding = source.encoding;
    format.dateFormat = &dateFormat_;
    bool plainLineFound = false;
    bool plainLineHasDot = false;
    bool anyStartMark = false;
    const bool scanned = source.ForEachBlock([&](const char* data, qsizetype size) {
      const TextLines text(data, size, source.encoding);
      anyStartMark = anyStartMark || text.Contains(0, text.Units(), u'>');
      text.ForEach([&](qsizetype begin, qsizetype end) {
        ++format.lines;
        if (!plainLineFound && !text.Contains(begin, end, u'>')) {
          plainLineFound = true;
          plainLineHasDot = text.Contains(begin, end, u'.');
        }
      });
    });
    if (!scanned) return readFailed();
    result.lines = format.lines;
    result.previousVersion = format.lines > 0 && !anyStartMark;
    format.previousVersion = result.previousVersion;
    format.fileSeparator = plainLineHasDot ? '.' : ',';
    format.replace = dateFormat_.DecimalSeparator != QChar(QLatin1Char(format.fileSeparator));
    format.separator = QString(dateFormat_.DecimalSeparator).toUtf8();

    const qint64 textBytes = source.size + (result.previousVersion ? 3 * format.lines + 20 : 0);
    // The Values text grows by an eighth at a time. (The pieces of the block in reading add a few
    // blocks' worth for the time of the read.)
    const qint64 needed = textBytes + textBytes / 8 + format.lines * kMemoryPerLine;
    if (available >= 0 && needed > available) return fail(QString(Strings::kFileTooLarge));

    sink_.ExpectLines(format.lines + (result.previousVersion ? 1 : 0), textBytes);
    Progress progress(sink_, clock_, std::max<qsizetype>(format.lines - 1, 0));
    format.progress = &progress;
    // A file without lines has nothing of either format: it opens as an empty record.
    if (format.lines == 0) return result;
    source.shortEndAllowed = false;
    if (result.previousVersion)
      ReadOldDataFile(source, format, result);
    else
      ReadDataFile(source, format, result);
    if (!result.ok) return readFailed();
    if (sink_.TakesPointsFromAnyThread()) {
      // What the sink still does with the points of each series, on three threads at once.
      PieceRunner done(kSeries, ReadingThreads(), [this](int k) { sink_.PointsComplete(k + 1); });
      done.Run([](int) {});
    }
  } catch (const std::bad_alloc&) {
    return fail(QString(Strings::kFileTooLarge));
  }
  return result;
}

int DataFileReader::ReadingThreads() const {
  return std::max(1, threads_ > 0 ? threads_ : QThreadPool::globalInstance()->maxThreadCount());
}

void DataFileReader::ReadPieces(const char* data, qsizetype size, const Format& format, int kind,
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
  if (pieces_.size() < size_t(count)) pieces_.resize(size_t(count));
  const LineKind lineKind = LineKind(kind);
  // With threads to spare, and a sink that takes them so, the points of each series go to the
  // sink on a thread of their own while this one hands out the lines.
  const int lanes =
      lineKind != LineKind::TextOnly && threads >= 2 * kSeries && sink_.TakesPointsFromAnyThread()
          ? kSeries
          : 0;
  auto handOutPoints = [&](int k, int i) {
    const auto& points = pieces_[size_t(i)].points[size_t(k)];
    if (!points.empty()) sink_.AddPoints(k + 1, points);
  };
  PieceRunner runner(
      count, threads,
      [&](int i) {
        Piece& piece = pieces_[size_t(i)];
        piece.Clear();
        TextLines text(data + cuts[size_t(i)], cuts[size_t(i) + 1] - cuts[size_t(i)],
                       format.encoding);
        QByteArray decoded;
        QByteArray replaced;
        DataFields fields;
        const QByteArrayView prefix = lineKind == LineKind::Old ? QByteArrayView("1; ") : "";
        text.ForEach([&](qsizetype begin, qsizetype end) {
          const QByteArrayView line = format.Line(text, begin, end, decoded, replaced);
          piece.AddLine(prefix, line);
          if (lineKind == LineKind::Data)
            ReadDataLine(line, timeBase, *format.dateFormat, fields, piece.points);
          else if (lineKind == LineKind::Old)
            ReadOldLine(line, timeBase, *format.dateFormat, fields, piece.points);
        });
      },
      lanes, handOutPoints);
  runner.Run([&](int i) {
    const Piece& piece = pieces_[size_t(i)];
    sink_.AddLines(QByteArrayView(piece.text.data(), qsizetype(piece.text.size())), piece.ends);
    if (lanes == 0)
      for (int k = 0; k < kSeries; ++k) handOutPoints(k, i);
    format.progress->Advance(qsizetype(piece.ends.size()));
  });
}

void DataFileReader::ReadOldDataFile(Source& source, const Format& format, Result& result) {
  dialogs_.Information(QString(Strings::kPreviousVersionFile));
  const double startTime = clock_.Now();
  const double timeBase = StartOfTheMonth(startTime);
  result.startTime = startTime;
  result.timeBase = timeBase;
  sink_.AddLine(('>' + FormatDateTime(kStartStampFormat, startTime, dateFormat_)).toUtf8());
  result.ok = source.ForEachBlock([&](const char* data, qsizetype size) {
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
  result.ok = source.ForEachBlock([&](const char* data, qsizetype size) {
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
