#include "files/DataFileReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <new>

#include "app/Clock.h"
#include "app/Dialogs.h"
#include "app/Strings.h"
#include "app/TextCodec.h"
#include "files/DataFileSink.h"
#include "files/DataLine.h"

namespace {

using Encoding = DataFileReader::Encoding;

const QString kStartStampFormat = QStringLiteral("dd/mm/yyyy hh:nn:ss");
constexpr char16_t kReplacementChar = 0xFFFD;
constexpr int kProgressSteps = 256;

// The decoded file's lines: units are bytes for 8-bit and UTF-8 text, 16-bit code units for
// UTF-16. Lines are handed out as UTF-8, converted one at a time, so that the whole text is never
// copied. A UTF-16 file of an odd length ends in a replacement character for its lone last byte.
class TextLines {
 public:
  TextLines(const QByteArray& bytes, Encoding encoding, qsizetype bomLength)
      : data_(reinterpret_cast<const unsigned char*>(bytes.constData()) + bomLength),
        size_(bytes.size() - bomLength),
        encoding_(encoding) {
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

}  // namespace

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
  if (!file.open(QIODevice::ReadOnly)) return failed(file.errorString());
  try {
    // Exactly the size found at opening: a device that never ends (or a file that keeps growing)
    // cannot make the read run on.
    const qint64 size = file.size();
    const QByteArray bytes = file.read(size);
    if (file.error() != QFileDevice::NoError || bytes.size() != size)
      return failed(file.errorString());
    file.close();
    return ReadBytes(bytes);
  } catch (const std::bad_alloc&) {
    return failed(QString(Strings::kFileTooLarge));
  }
}

DataFileReader::Result DataFileReader::ReadBytes(const QByteArray& bytes) {
  Result result;
  qsizetype bomLength = 0;
  const Encoding encoding = DetectEncoding(bytes, &bomLength);
  TextLines text(bytes, encoding, bomLength);

  // The format and the decimal separator are settled before the first line is handed out.
  qsizetype lineCount = 0;
  bool plainLineFound = false;
  bool plainLineHasDot = false;
  text.ForEach([&](qsizetype begin, qsizetype end) {
    ++lineCount;
    if (!plainLineFound && !text.Contains(begin, end, u'>')) {
      plainLineFound = true;
      plainLineHasDot = text.Contains(begin, end, u'.');
    }
  });
  result.lines = lineCount;
  result.previousVersion = lineCount > 0 && !text.Contains(0, text.Units(), u'>');
  const char fileSeparator = plainLineHasDot ? '.' : ',';
  const bool replace = dateFormat_.DecimalSeparator != QChar(QLatin1Char(fileSeparator));
  const QByteArray separator = QString(dateFormat_.DecimalSeparator).toUtf8();

  sink_.ExpectLines(lineCount + (result.previousVersion ? 1 : 0),
                    bytes.size() + (result.previousVersion ? 3 * lineCount + 20 : 0));
  Progress progress(sink_, std::max<qsizetype>(lineCount - 1, 0));
  // A file without lines has nothing of either format: it opens as an empty record.
  if (lineCount == 0) return result;
  QByteArray decoded;
  QByteArray replaced;
  DataFields fields;
  auto nextLine = [&](qsizetype begin, qsizetype end) {
    const QByteArrayView line = text.Utf8(begin, end, decoded);
    return replace ? ReplaceSeparator(line, fileSeparator, separator, replaced) : line;
  };

  if (result.previousVersion) {
    dialogs_.Information(QString(Strings::kPreviousVersionFile));
    const double startTime = clock_.Now();
    const double timeBase = StartOfTheMonth(startTime);
    result.startTime = startTime;
    result.timeBase = timeBase;
    sink_.AddLine(('>' + FormatDateTime(kStartStampFormat, startTime, dateFormat_)).toUtf8());
    QByteArray prefixed;
    text.ForEach([&](qsizetype begin, qsizetype end) {
      const QByteArrayView line = nextLine(begin, end);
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
      progress.Advance();
    });
    return result;
  }

  enum class Phase { Leading, Data, TextOnly };
  Phase phase = Phase::Leading;
  QByteArray lastStart;
  qsizetype starts = 0;
  double timeBase = 0;
  // The last line of the leading block of start lines gives the time base of the whole record.
  auto beginData = [&] {
    if (starts == 0) return Phase::TextOnly;
    QByteArray stamp = lastStart;
    stamp[0] = ' ';
    std::replace(stamp.begin(), stamp.end(), '.', '/');
    std::replace(stamp.begin(), stamp.end(), ',', '/');
    const std::optional<StartStamp> start = ReadStartStamp(stamp);
    if (!start) return Phase::TextOnly;
    result.startTime = start->dateTime;
    result.timeBase = start->monthStart;
    timeBase = start->monthStart;
    return Phase::Data;
  };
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

  text.ForEach([&](qsizetype begin, qsizetype end) {
    const QByteArrayView line = nextLine(begin, end);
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
    progress.Advance();
  });
  if (phase == Phase::Leading) beginData();
  return result;
}
