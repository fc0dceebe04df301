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
// The end offsets go by groups of kGroup lines: a 64-bit start per group and 16 bits a line past
// it, about 2.1 bytes a line. A group whose lines take more than 64 KiB keeps its ends as plain
// 64-bit offsets aside instead.
class LineStore {
 public:
  qsizetype Count() const { return offsets_.size(); }
  bool IsEmpty() const { return offsets_.isEmpty(); }
  qsizetype ByteSize() const { return bytes_.size(); }

  // The bytes of line `index` (0-based, < Count()), valid until the store changes.
  QByteArrayView LineUtf8(qsizetype index) const;
  // The bytes of lines first..last-1, one behind the other without line ends.
  QByteArrayView LinesUtf8(qsizetype first, qsizetype last) const;
  QString Line(qsizetype index) const { return QString::fromUtf8(LineUtf8(index)); }
  QString LastLine() const { return IsEmpty() ? QString() : Line(Count() - 1); }
  // The first of the lines of the most bytes (0 on an empty store): kept as lines arrive, found
  // again from the line ends only after the longest line was replaced by a shorter one.
  qsizetype LongestLine() const;

  void AppendUtf8(QByteArrayView line);
  // Lines one behind the other in `text`: line i ends at ends[i] (a data file read in pieces).
  void AppendLinesUtf8(QByteArrayView text, std::span<const qsizetype> ends);
  void Append(QStringView line);
  // For a reader that copies lines in on several threads: the text grown by `bytes` bytes left as
  // they are, for the caller to write (from any thread) before the store is read or changed
  // again; where they begin, or nullptr, the store unchanged, when the reserved memory cannot
  // take them (the text would move).
  char* GrowText(qsizetype bytes);
  // Counts lines whose text is in the store: line i ends at byte `from` + ends[i] of the text,
  // `from` at or after the end of the last line counted, every end within the text.
  void CountLines(qsizetype from, std::span<const qsizetype> ends);
  // CountLines for lines written into the room GrowText gave last: line i ends at byte `at` +
  // ends[i] of that room.
  void CountWrittenLines(qsizetype at, std::span<const qsizetype> ends) {
    CountLines(grownAt_ + at, ends);
  }
  // Does nothing on an empty store.
  void ReplaceLastUtf8(QByteArrayView line);
  void ReplaceLast(QStringView line);
  // Appends text to the last line; does nothing on an empty store.
  void AppendToLastUtf8(QByteArrayView suffix);
  void AppendToLast(QStringView suffix);
  void Clear();

  void Reserve(qsizetype lines, qsizetype bytes);
  // Reserve, and the memory of the reserved text taken from the system at once, in parts on the
  // threads of the global pool: for a reader that knows the size of the text it appends on one
  // thread, where the first touch of every fresh page would cost more than copying into it.
  void ReserveTouched(qsizetype lines, qsizetype bytes);
  // Memory held by the store, for the benchmarks.
  qsizetype AllocatedBytes() const;

 private:
  static constexpr int kGroupShift = 6;
  static constexpr qsizetype kGroup = qsizetype(1) << kGroupShift;

  qsizetype Begin(qsizetype index) const { return index == 0 ? 0 : End(index - 1); }
  qsizetype End(qsizetype index) const {
    const qint64 start = starts_[index >> kGroupShift];
    return start >= 0 ? qsizetype(start) + offsets_[index]
                      : qsizetype(wide_[(~start << kGroupShift) + (index & (kGroup - 1))]);
  }
  void AppendBytes(QByteArrayView text);
  // Counts a line ending at byte `end`.
  void PushEnd(qsizetype end);
  void PopLastEnd();
  // A line counted at `index` of `bytes` bytes: the longest if none before it is as long, or if it
  // takes the place of the longest, which was replaced, at its size.
  void NoteLength(qsizetype index, qsizetype bytes) {
    if (bytes > longestBytes_ || (!longestKnown_ && index == longest_ && bytes == longestBytes_)) {
      longest_ = index;
      longestBytes_ = bytes;
      longestKnown_ = true;
    }
  }

  QByteArray bytes_;
  // Per group: the offset its first line begins at, or ~n when the group's ends are the n-th
  // kGroup entries of wide_.
  QList<qint64> starts_;
  QList<std::uint16_t> offsets_;  // per line: its end past its group's start
  QList<qint64> wide_;
  // The first line of the most bytes and its size; or, while longestKnown_ is false, none is
  // longer than longestBytes_.
  qsizetype longest_ = 0;
  qsizetype grownAt_ = 0;  // where the room GrowText gave last begins
  qsizetype longestBytes_ = -1;
  bool longestKnown_ = true;
};
