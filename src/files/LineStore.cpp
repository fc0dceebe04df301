#include "files/LineStore.h"

#include <algorithm>
#include <limits>

#include "core/LargePages.h"
#include "core/ParallelParts.h"

namespace {
// Room for `extra` more elements. A week of recording grows the store by appends only; doubling
// the capacity would leave up to half of it empty, so it grows by an eighth (at least `minimum`),
// which keeps appends amortised O(1) with little slack.
template <typename Container>
void GrowFor(Container& c, qsizetype extra, qsizetype minimum) {
  const qsizetype needed = c.size() + extra;
  if (needed <= c.capacity()) return;
  c.reserve(needed + std::max(needed / 8, minimum));
}
}  // namespace

QByteArrayView LineStore::LineUtf8(qsizetype index) const {
  const qsizetype begin = Begin(index);
  return QByteArrayView(bytes_.constData() + begin, End(index) - begin);
}

QByteArrayView LineStore::LinesUtf8(qsizetype first, qsizetype last) const {
  if (first >= last) return {};
  const qsizetype begin = Begin(first);
  return QByteArrayView(bytes_.constData() + begin, End(last - 1) - begin);
}

qsizetype LineStore::LongestLine() const {
  if (longestKnown_) return longest_;
  qsizetype longest = 0, most = -1, begin = 0;
  for (qsizetype i = 0; i < Count(); ++i) {
    const qsizetype end = End(i);
    if (end - begin > most) {
      most = end - begin;
      longest = i;
    }
    begin = end;
  }
  return longest;
}

void LineStore::PushEnd(qsizetype end) {
  const qsizetype index = offsets_.size();
  NoteLength(index, end - Begin(index));
  if ((index & (kGroup - 1)) == 0) {
    GrowFor(starts_, 1, 64);
    starts_.append(Begin(index));
  }
  GrowFor(offsets_, 1, 1024);
  qint64& start = starts_.last();
  const qsizetype past = end - qsizetype(start);
  if (start >= 0 && past <= std::numeric_limits<std::uint16_t>::max()) {
    offsets_.append(std::uint16_t(past));
    return;
  }
  if (start >= 0) {
    // The group's ends so far, and all to come, as plain offsets.
    const qsizetype first = index & ~(kGroup - 1);
    const qint64 n = wide_.size() >> kGroupShift;
    GrowFor(wide_, kGroup, kGroup);
    for (qsizetype i = first; i < index; ++i) wide_.append(start + offsets_[i]);
    wide_.resize((n + 1) << kGroupShift);
    start = ~n;
  }
  offsets_.append(0);
  wide_[(~start << kGroupShift) + (index & (kGroup - 1))] = end;
}

void LineStore::PopLastEnd() {
  const qsizetype index = offsets_.size() - 1;
  // Every line before the longest is shorter: a line of its size put in its place is the longest
  // again.
  if (index == longest_) longestKnown_ = false;
  offsets_.removeLast();
  if ((index & (kGroup - 1)) != 0) return;
  // The group held this line alone; a wide group is the last of wide_.
  if (starts_.last() < 0) wide_.resize(wide_.size() - kGroup);
  starts_.removeLast();
}

void LineStore::AppendBytes(QByteArrayView text) {
  GrowFor(bytes_, text.size(), 64 * 1024);
  bytes_.append(text.data(), text.size());
}

void LineStore::AppendUtf8(QByteArrayView line) {
  const char* data = line.data();
  // Growing the buffer would move the bytes of a view into the store itself.
  if (data >= bytes_.constData() && data < bytes_.constData() + bytes_.size()) {
    AppendUtf8(QByteArrayView(line.toByteArray()));
    return;
  }
  AppendBytes(line);
  PushEnd(bytes_.size());
}

void LineStore::AppendLinesUtf8(QByteArrayView text, std::span<const qsizetype> ends) {
  const char* data = text.data();
  if (data >= bytes_.constData() && data < bytes_.constData() + bytes_.size()) {
    const QByteArray copy = text.toByteArray();
    AppendLinesUtf8(copy, ends);
    return;
  }
  const qsizetype base = bytes_.size();
  AppendBytes(text);
  CountLines(base, ends);
}

char* LineStore::GrowText(qsizetype bytes) {
  const qsizetype size = bytes_.size();
  if (bytes < 0 || bytes_.capacity() - size < bytes) return nullptr;
  // Within the capacity a resize keeps the text where it is and leaves the new bytes as they are.
  bytes_.resize(size + bytes);
  grownAt_ = size;
  return bytes_.data() + size;
}

void LineStore::CountLines(qsizetype base, std::span<const qsizetype> ends) {
  const qsizetype n = qsizetype(ends.size());
  GrowFor(offsets_, n, 1024);
  GrowFor(starts_, n / kGroup + 1, 64);
  // What PushEnd does for each line, in one loop for the usual groups; a group too long for its
  // 16-bit ends goes on through PushEnd.
  qsizetype index = offsets_.size();
  qsizetype begin = Begin(index);
  qint64 start = index > 0 ? starts_.constLast() : 0;
  offsets_.resize(index + n);
  std::uint16_t* const offsets = offsets_.data();
  qsizetype i = 0;
  for (; i < n; ++i, ++index) {
    const qsizetype end = base + ends[size_t(i)];
    const bool first = (index & (kGroup - 1)) == 0;
    if (first) start = begin;
    if (start < 0 || end - start > std::numeric_limits<std::uint16_t>::max()) break;
    if (first) starts_.append(start);
    NoteLength(index, end - begin);
    offsets[index] = std::uint16_t(end - start);
    begin = end;
  }
  if (i == n) return;
  offsets_.resize(index);
  for (; i < n; ++i) PushEnd(base + ends[size_t(i)]);
}

void LineStore::Append(QStringView line) {
  AppendUtf8(line.toUtf8());
}

void LineStore::ReplaceLastUtf8(QByteArrayView line) {
  if (IsEmpty()) return;
  const char* data = line.data();
  const bool aliases = data >= bytes_.constData() && data < bytes_.constData() + bytes_.size();
  // A view into the store itself would be cut off by the truncation below.
  const QByteArray copy = aliases ? line.toByteArray() : QByteArray();
  const QByteArrayView text = aliases ? QByteArrayView(copy) : line;
  const qsizetype begin = Begin(Count() - 1);
  PopLastEnd();
  bytes_.truncate(begin);
  AppendBytes(text);
  PushEnd(bytes_.size());
}

void LineStore::AppendToLastUtf8(QByteArrayView suffix) {
  if (IsEmpty()) return;
  const QByteArray copy = suffix.toByteArray();  // the suffix may be a view into the store
  PopLastEnd();
  AppendBytes(copy);
  PushEnd(bytes_.size());
}

void LineStore::AppendToLast(QStringView suffix) {
  AppendToLastUtf8(suffix.toUtf8());
}

void LineStore::ReplaceLast(QStringView line) {
  ReplaceLastUtf8(line.toUtf8());
}

void LineStore::Clear() {
  longest_ = 0;
  longestBytes_ = -1;
  longestKnown_ = true;
  grownAt_ = 0;
  bytes_.clear();
  starts_.clear();
  offsets_.clear();
  wide_.clear();
}

void LineStore::Reserve(qsizetype lines, qsizetype bytes) {
  offsets_.reserve(lines);
  starts_.reserve(lines / kGroup + 1);
  bytes_.reserve(bytes);
}

void LineStore::ReserveTouched(qsizetype lines, qsizetype bytes) {
  Reserve(lines, bytes);
  const qsizetype size = bytes_.size();
  const qsizetype room = bytes_.capacity() - size;
  constexpr qsizetype kPage = 4096;
  // A large page's worth, so that a file of some megabytes is touched on several threads.
  constexpr qsizetype kPart = qsizetype(2) << 20;
  if (room < kPage) return;
  // The new bytes of a resize are left as they are: touching one of every page takes it, and
  // with large pages one touch takes 512 pages at once.
  bytes_.resize(size + room);
  large_pages::Advise(bytes_.data() + size, std::size_t(room));
  char* const text = bytes_.data() + size;
  // The line ends' reserved memory too, which the lines fill on one thread.
  char* const ends = reinterpret_cast<char*>(offsets_.data() + offsets_.size());
  const qsizetype endsRoom =
      (offsets_.capacity() - offsets_.size()) * qsizetype(sizeof(std::uint16_t));
  const int textParts = int((room + kPart - 1) / kPart);
  const int count = textParts + int((endsRoom + kPart - 1) / kPart);
  RunParts(count, [&](int part) {
    // The text's parts first, then those of the line ends.
    const bool isText = part < textParts;
    char* const region = isText ? text : ends;
    const qsizetype from = qsizetype(isText ? part : part - textParts) * kPart;
    const qsizetype end = std::min(isText ? room : endsRoom, from + kPart);
    for (qsizetype at = from; at < end; at += kPage) region[at] = 0;
  });
  bytes_.resize(size);
}

qsizetype LineStore::AllocatedBytes() const {
  return bytes_.capacity() + offsets_.capacity() * qsizetype(sizeof(std::uint16_t)) +
         (starts_.capacity() + wide_.capacity()) * qsizetype(sizeof(qint64));
}
