#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <span>

// The lines of the Values text, kept as UTF-8 in one byte buffer with the end offset of every line.
// A poll cycle adds one line of about 37 bytes; keeping a string object per line would cost more
// than the line itself, and the store has to stay light for a week of recording (and for files of
// millions of lines).
//
// Offsets are stored as 32 bits; the rare crossings of a 4 GiB boundary of the buffer are kept
// aside, so that a store can grow beyond 4 GiB without paying 8 bytes per line.
class LineStore {
 public:
  qsizetype Count() const { return ends_.size(); }
  bool IsEmpty() const { return ends_.isEmpty(); }
  qsizetype ByteSize() const { return bytes_.size(); }

  // The bytes of line `index` (0-based, < Count()), valid until the store changes.
  QByteArrayView LineUtf8(qsizetype index) const;
  // The bytes of lines first..last-1, one behind the other without line ends.
  QByteArrayView LinesUtf8(qsizetype first, qsizetype last) const;
  QString Line(qsizetype index) const { return QString::fromUtf8(LineUtf8(index)); }
  QString LastLine() const { return IsEmpty() ? QString() : Line(Count() - 1); }

  void AppendUtf8(QByteArrayView line);
  // Lines one behind the other in `text`: line i ends at ends[i] (a data file read in pieces).
  void AppendLinesUtf8(QByteArrayView text, std::span<const qsizetype> ends);
  void Append(QStringView line);
  // Does nothing on an empty store.
  void ReplaceLastUtf8(QByteArrayView line);
  void ReplaceLast(QStringView line);
  // Appends text to the last line; does nothing on an empty store.
  void AppendToLastUtf8(QByteArrayView suffix);
  void AppendToLast(QStringView suffix);
  void Clear();

  void Reserve(qsizetype lines, qsizetype bytes);
  // Memory held by the store, for the benchmarks.
  qsizetype AllocatedBytes() const;

 private:
  qsizetype Begin(qsizetype index) const { return index == 0 ? 0 : End(index - 1); }
  qsizetype End(qsizetype index) const;
  void AppendBytes(QByteArrayView text);
  void PushEnd();
  void PopLastEnd();

  QByteArray bytes_;
  QList<std::uint32_t> ends_;  // low 32 bits of each line's end offset
  // For every 4 GiB boundary below the buffer's size: the first line whose end lies at or beyond
  // it. Ascending; a line longer than 4 GiB appears more than once.
  QList<qsizetype> wraps_;
};
