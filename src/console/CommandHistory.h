#pragma once

#include <QString>
#include <QStringList>

// The console's last commands, newest first, for recall with Up and Down. Both recalls show the
// entry at Index and move afterwards, so Up and Down do not simply retrace each other's steps.
class CommandHistory {
 public:
  static constexpr int kMaxEntries = 10;

  // Puts the command in front, dropping the oldest beyond kMaxEntries; Index goes back to 0.
  void Add(const QString& text);
  // The entry at Index, then Index moves towards older entries, wrapping to the newest.
  QString RecallUp();
  // The entry at Index, then Index moves towards newer entries, wrapping to the oldest.
  QString RecallDown();

  const QStringList& Entries() const { return entries_; }
  int Index() const { return index_; }

 private:
  QStringList entries_;
  int index_ = 0;
};
