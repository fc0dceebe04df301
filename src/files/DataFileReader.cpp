#include "files/DataFileReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "app/Clock.h"
#include "app/Dialogs.h"
#include "app/Strings.h"
#include "app/SystemError.h"
#include "app/TextCodec.h"
#include "files/DataFileSink.h"
#include "files/DataLine.h"

namespace {

using Encoding = DataFileReader::Encoding;

const QString kStartStampFormat = QStringLiteral("dd/mm/yyyy hh:nn:ss");
constexpr char16_t kReplacementChar = 0xFFFD;
constexpr int kProgressSteps = 256;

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
        bool ascii = ascii_;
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
        fn(lineStart, i);
        ++i;
        if (i < n && unitAt(i) == u'\n') ++i;
        lineStart = i;
      } else if (c == u'\n') {
        fn(lineStart, i);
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
      fn(lineStart - data_, lineEnd - data_);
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
// failed one, and moves it in coarse steps.
class Progress {
 public:
  Progress(DataFileSink& sink, qsizetype maximum)
      : sink_(sink), maximum_(maximum), step_(std::max<qsizetype>(1, maximum / kProgressSteps)) {
    sink_.ShowProgress(maximum);
    sink_.SetProgress(0);
  }
  ~Progress() { sink_.HideProgress(); }
  void Advance() {
    if (++position_ >= next_ && position_ <= maximum_) {
      sink_.SetProgress(position_);
      next_ = position_ + step_;
    }
  }

 private:
  DataFileSink& sink_;
  qsizetype maximum_;
  qsizetype step_;
  qsizetype position_ = 0;
  qsizetype next_ = 0;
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

// The position after the last complete line of a block that the file goes on behind: after its
// last LF, or after its last CR unless that CR is the block's last unit (an LF may follow it).
qsizetype CompleteLinesEnd(const char* data, qsizetype size, Encoding encoding) {
  const bool wide = encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
  const qsizetype unitSize = wide ? 2 : 1;
  const qsizetype units = size / unitSize;
  auto unit = [&](qsizetype i) -> char16_t {
    const auto* p = reinterpret_cast<const unsigned char*>(data) + i * unitSize;
    if (!wide) return p[0];
    return encoding == Encoding::Utf16Le ? char16_t(p[0] | (p[1] << 8))
                                         : char16_t((p[0] << 8) | p[1]);
  };
  for (qsizetype i = units - 1; i >= 0; --i) {
    const char16_t c = unit(i);
    if (c == u'\n' || (c == u'\r' && i + 1 < units)) return (i + 1) * unitSize;
  }
  return 0;
}

qint64 ReadMemInfoAvailable() {
  QFile meminfo(QStringLiteral("/proc/meminfo"));
  if (!meminfo.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
  // The file is a few dozen short lines; a line is never longer than this.
  for (QByteArray line = meminfo.readLine(256); !line.isEmpty(); line = meminfo.readLine(256)) {
    if (!line.startsWith("MemAvailable:")) continue;
    bool ok = false;
    const qint64 kib = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
    return ok ? kib * 1024 : -1;
  }
  return -1;
}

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

  // fn(TextLines&) for every block in file order; false when reading failed.
  template <typename Fn>
  bool ForEachBlock(Fn&& fn) {
    if (bytes) {
      TextLines text(bytes->constData() + bomLength, bytes->size() - bomLength, encoding);
      fn(text);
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
      const qsizetype cut =
          last ? buffer.size() : CompleteLinesEnd(buffer.constData(), buffer.size(), encoding);
      if (cut > 0) {
        TextLines text(buffer.constData(), cut, encoding);
        fn(text);
      }
      if (last) return true;
      carried = buffer.size() - cut;
      std::memmove(buffer.data(), buffer.constData() + cut, size_t(carried));
    }
  }
};

// What the first pass found, and the conversion of every line it implies.
struct DataFileReader::Format {
  qsizetype lines = 0;
  bool previousVersion = false;
  char fileSeparator = ',';
  bool replace = false;
  QByteArray separator;  // the Values text's, as UTF-8
  Progress* progress = nullptr;

  QByteArrayView Line(TextLines& text, qsizetype begin, qsizetype end, QByteArray& decoded,
                      QByteArray& replaced) const {
    const QByteArrayView line = text.Utf8(begin, end, decoded);
    return replace ? ReplaceSeparator(line, fileSeparator, separator, replaced) : line;
  }
};

DataFileReader::DataFileReader(DataFileSink& sink, Dialogs& dialogs, const Clock& clock,
                               const FormatSettings& dateFormat)
    : sink_(sink), dialogs_(dialogs), clock_(clock), dateFormat_(dateFormat) {}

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
  return ReadMemInfoAvailable();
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
  return ReadSource(source, shownPath);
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
    bool plainLineFound = false;
    bool plainLineHasDot = false;
    bool anyStartMark = false;
    const bool scanned = source.ForEachBlock([&](TextLines& text) {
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
    // The Values text grows by an eighth at a time.
    const qint64 needed = textBytes + textBytes / 8 + format.lines * kMemoryPerLine;
    if (available >= 0 && needed > available) return fail(QString(Strings::kFileTooLarge));

    sink_.ExpectLines(format.lines + (result.previousVersion ? 1 : 0), textBytes);
    Progress progress(sink_, std::max<qsizetype>(format.lines - 1, 0));
    format.progress = &progress;
    // A file without lines has nothing of either format: it opens as an empty record.
    if (format.lines == 0) return result;
    source.shortEndAllowed = false;
    if (result.previousVersion)
      ReadOldDataFile(source, format, result);
    else
      ReadDataFile(source, format, result);
    if (!result.ok) return readFailed();
  } catch (const std::bad_alloc&) {
    return fail(QString(Strings::kFileTooLarge));
  }
  return result;
}

void DataFileReader::ReadOldDataFile(Source& source, const Format& format, Result& result) {
  dialogs_.Information(QString(Strings::kPreviousVersionFile));
  const double startTime = clock_.Now();
  const double timeBase = StartOfTheMonth(startTime);
  result.startTime = startTime;
  result.timeBase = timeBase;
  sink_.AddLine(('>' + FormatDateTime(kStartStampFormat, startTime, dateFormat_)).toUtf8());
  QByteArray decoded;
  QByteArray replaced;
  QByteArray prefixed;
  DataFields fields;
  result.ok = source.ForEachBlock([&](TextLines& text) {
    text.ForEach([&](qsizetype begin, qsizetype end) {
      const QByteArrayView line = format.Line(text, begin, end, decoded, replaced);
      prefixed.clear();
      prefixed.append("1; ");
      prefixed.append(line.data(), line.size());
      sink_.AddLine(prefixed);
      SplitDataFields(line, fields);
      if (fields.count >= 2) {
        if (const std::optional<double> t = ReadTimeOfDay(fields.field[0])) {
          const double x = timeBase + *t;
          const int values = int(std::min<qsizetype>(fields.count - 1, 3));
          for (int k = 1; k <= values; ++k)
            sink_.AddPoint(k, x, ReadDataValue(fields.field[k], dateFormat_));
        }
      }
      format.progress->Advance();
    });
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
  DataFields fields;
  auto readDataLine = [&](QByteArrayView line) {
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
      sink_.AddPoint(k, x, ReadDataValue(fields.field[k + 1], dateFormat_));
  };

  QByteArray decoded;
  QByteArray replaced;
  result.ok = source.ForEachBlock([&](TextLines& text) {
    text.ForEach([&](qsizetype begin, qsizetype end) {
      const QByteArrayView line = format.Line(text, begin, end, decoded, replaced);
      sink_.AddLine(line);
      if (phase == Phase::Leading) {
        if (!line.isEmpty() && line[0] == '>') {
          lastStart = line.toByteArray();
          ++starts;
          return;
        }
        phase = beginData();
      }
      if (phase == Phase::Data) readDataLine(line);
      format.progress->Advance();
    });
  });
  if (phase == Phase::Leading) beginData();
}
