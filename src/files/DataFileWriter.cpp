#include "files/DataFileWriter.h"

#include <unistd.h>
#include <QDir>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/Strings.h"
#include "core/SystemError.h"
#include "core/TextCodec.h"
#include "files/LineStore.h"

namespace {

constexpr qsizetype kChunk = 1 << 20;
// Lines looked at together; a block's bytes stay in the cache while they are copied.
constexpr qsizetype kBlockLines = 1024;

// Whether bytes hold only ASCII without CR or LF: lines that go into the file as they are.
bool IsPlain(QByteArrayView bytes) {
  // Without an early exit the loop runs on many bytes at a time.
  unsigned char odd = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    odd |=
        (b & 0x80) | static_cast<unsigned char>(b == '\r') | static_cast<unsigned char>(b == '\n');
  }
  return odd == 0;
}

bool IsAscii(QByteArrayView bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A line that itself holds CR or LF (pasted text, never a recorded line) is written as several
// lines, each with CR LF.
void AppendLine(QByteArray& out, QByteArrayView line) {
  const qsizetype n = line.size();
  qsizetype i = 0;
  qsizetype start = 0;
  while (i < n) {
    const char c = line[i];
    if (c == '\r' || c == '\n') {
      out.append(line.data() + start, i - start);
      out.append("\r\n", 2);
      ++i;
      if (c == '\r' && i < n && line[i] == '\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  out.append(line.data() + start, n - start);
  out.append("\r\n", 2);
}

// Saves what `write` puts into the file: written beside the target and renamed over it when
// complete or, where the folder lets nobody but its owner create files, written in place (the
// replace-when-complete save cannot work there at all), flushed to the disk and checked. `write`
// returns false right after a write of the file failed. The error text when any step failed.
template <typename Write>
std::optional<QString> SaveFile(const QString& path, Write write) {
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  auto failed = [&](const QString& reason) {
    file.cancelWriting();
    return QString(Strings::kFileSaveFailed).arg(QDir::toNativeSeparators(path), reason);
  };
  // Each reason is taken with the errno of the call that failed, before anything else runs.
  auto failedNow = [&] {
    const int error = errno;
    return failed(FileErrorText(file, error));
  };
  if (!file.open(QIODevice::WriteOnly)) return failedNow();
  try {
    if (!write(file)) return failedNow();
  } catch (const std::bad_alloc&) {
    return failed(QString(Strings::kFileTooLarge));
  }
  // The last part of the text may still be in the file's buffer, and commit() renames the file
  // over the target even when writing that part out fails (a full disk, a size limit). Written
  // in place, the data must reach the disk before the save counts as done.
  if (!file.flush()) return failedNow();
  if (file.handle() >= 0 && ::fsync(file.handle()) != 0) return failedNow();
  if (!file.commit()) {
    const int error = errno;
    return QString(Strings::kFileSaveFailed)
        .arg(QDir::toNativeSeparators(path), FileErrorText(file, error));
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> DataFileWriter::Save(const QString& path, const LineStore& lines) {
  return SaveFile(path, [&lines](QSaveFile& file) {
    QByteArray chunk;
    chunk.reserve(kChunk + 4096);
    const qsizetype count = lines.Count();
    for (qsizetype first = 0; first < count;) {
      // Lines go into the chunk a block at a time: a block of plain lines (a recording's own)
      // is copied line by line with CR LF behind each, any other line by the rules for it.
      const qsizetype last = std::min(count, first + kBlockLines);
      if (IsPlain(lines.LinesUtf8(first, last))) {
        const qsizetype at = chunk.size();
        chunk.resize(at + lines.LinesUtf8(first, last).size() + 2 * (last - first));
        char* out = chunk.data() + at;
        for (qsizetype i = first; i < last; ++i) {
          const QByteArrayView line = lines.LineUtf8(i);
          std::memcpy(out, line.data(), size_t(line.size()));
          out += line.size();
          *out++ = '\r';
          *out++ = '\n';
        }
      } else {
        for (qsizetype i = first; i < last; ++i) {
          const QByteArrayView line = lines.LineUtf8(i);
          if (IsAscii(line))
            AppendLine(chunk, line);
          else
            AppendLine(chunk, ToAnsi(QString::fromUtf8(line)));
        }
      }
      first = last;
      if (chunk.size() >= kChunk || first == count) {
        if (file.write(chunk) != chunk.size()) return false;
        chunk.resize(0);  // keeps its room
      }
    }
    return true;
  });
}

std::optional<QString> DataFileWriter::SaveBytes(const QString& path, QByteArrayView bytes) {
  return SaveFile(path, [bytes](QSaveFile& file) {
    return file.write(bytes.data(), bytes.size()) == bytes.size();
  });
}
