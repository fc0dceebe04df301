#include "files/LineStore.h"

#include <algorithm>

namespace {
constexpr qsizetype kWrap = qsizetype(1) << 32;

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

qsizetype LineStore::End(qsizetype index) const {
  const auto high = std::upper_bound(wraps_.cbegin(), wraps_.cend(), index) - wraps_.cbegin();
  return qsizetype(high) * kWrap + qsizetype(ends_[index]);
}

QByteArrayView LineStore::LineUtf8(qsizetype index) const {
  const qsizetype begin = Begin(index);
  return QByteArrayView(bytes_.constData() + begin, End(index) - begin);
}

QByteArrayView LineStore::LinesUtf8(qsizetype first, qsizetype last) const {
  if (first >= last) return {};
  const qsizetype begin = Begin(first);
  return QByteArrayView(bytes_.constData() + begin, End(last - 1) - begin);
}

void LineStore::PushEnd() {
  const qsizetype end = bytes_.size();
  const qsizetype index = ends_.size();
  while (wraps_.size() < end / kWrap) wraps_.append(index);
  GrowFor(ends_, 1, 1024);
  ends_.append(std::uint32_t(end % kWrap));
}

void LineStore::PopLastEnd() {
  const qsizetype index = ends_.size() - 1;
  while (!wraps_.isEmpty() && wraps_.last() == index) wraps_.removeLast();
  ends_.removeLast();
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
  PushEnd();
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
  // The ends as PushEnd would give them, without growing the buffer once per line.
  GrowFor(ends_, qsizetype(ends.size()), 1024);
  for (const qsizetype end : ends) {
    const qsizetype at = base + end;
    while (wraps_.size() < at / kWrap) wraps_.append(ends_.size());
    ends_.append(std::uint32_t(at % kWrap));
  }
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
  PushEnd();
}

void LineStore::AppendToLastUtf8(QByteArrayView suffix) {
  if (IsEmpty()) return;
  const QByteArray copy = suffix.toByteArray();  // the suffix may be a view into the store
  PopLastEnd();
  AppendBytes(copy);
  PushEnd();
}

void LineStore::AppendToLast(QStringView suffix) {
  AppendToLastUtf8(suffix.toUtf8());
}

void LineStore::ReplaceLast(QStringView line) {
  ReplaceLastUtf8(line.toUtf8());
}

void LineStore::Clear() {
  bytes_.clear();
  ends_.clear();
  wraps_.clear();
}

void LineStore::Reserve(qsizetype lines, qsizetype bytes) {
  ends_.reserve(lines);
  bytes_.reserve(bytes);
}

qsizetype LineStore::AllocatedBytes() const {
  return bytes_.capacity() + ends_.capacity() * qsizetype(sizeof(std::uint32_t)) +
         wraps_.capacity() * qsizetype(sizeof(qsizetype));
}
