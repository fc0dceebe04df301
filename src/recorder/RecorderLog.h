#pragma once

#include <QString>
#include <functional>

// The recorder's log: one line per event on standard error. Run by systemd (JOURNAL_STREAM set),
// every line starts with the journal's priority prefix "<3>" to "<6>", so that the journal files
// errors, warnings, notices and information apart.
class RecorderLog {
 public:
  enum Priority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

  // Where the lines go; standard error when none is given.
  using Sink = std::function<void(int priority, const QString& line)>;

  RecorderLog();
  explicit RecorderLog(Sink sink);

  void Write(Priority priority, const QString& text);
  void Error(const QString& text) { Write(kError, text); }
  void Warning(const QString& text) { Write(kWarning, text); }
  void Notice(const QString& text) { Write(kNotice, text); }
  void Info(const QString& text) { Write(kInfo, text); }

  // The line as written to standard error: with the priority prefix in journal mode. Line breaks
  // inside the text become spaces, so that one event stays one line.
  static QString FormatLine(Priority priority, const QString& text, bool journal);

 private:
  Sink sink_;
};
