#include "console/CommandHistory.h"

void CommandHistory::Add(const QString& text) {
  if (entries_.size() >= kMaxEntries) entries_.removeLast();
  entries_.prepend(text);
  index_ = 0;
}

QString CommandHistory::RecallUp() {
  if (entries_.isEmpty()) return {};
  const QString entry = entries_.at(index_);
  index_ = index_ + 1 >= entries_.size() ? 0 : index_ + 1;
  return entry;
}

QString CommandHistory::RecallDown() {
  if (entries_.isEmpty()) return {};
  const QString entry = entries_.at(index_);
  index_ = index_ == 0 ? static_cast<int>(entries_.size()) - 1 : index_ - 1;
  return entry;
}
