#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "program/Program.h"
#include "program/ProgramRunner.h"

class Clock;

// What is kept of a run so that a crash, a power cut or a restart does not lose it: the program
// itself (as its file's text), its name and where the run is.
struct SavedProgram {
  static constexpr qsizetype kMaxBytes = 4 << 20;

  Program program;
  QString name;
  ProgramRunner::Position position;
  // Running (or waiting for its band), or paused and why.
  bool paused = false;
  ProgramRunner::Cause cause = ProgramRunner::Cause::None;

  QByteArray Write() const;
  // Nothing for bytes that are not a whole saved run: a program its file's rules refuse, a
  // missing or mistyped field. Whether the position fits the program, ProgramRunner::Restore
  // decides.
  static std::optional<SavedProgram> Read(const QByteArray& bytes);
};

// One small file kept with the newest text it was given, written whole on a thread of its own (a
// temporary file beside it, synced, then renamed over it), so that a slow disk never holds the
// poll cycle and a crash leaves either the old text or the new one.
class StateFile {
 public:
  explicit StateFile(QString path);
  // Writes what it was given last, then ends its thread.
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  const QString& Path() const { return path_; }
  void Save(const QByteArray& text);
  void Remove();
  // Waits until the thread has done what it was given (tests, and before a path is reused).
  void Flush();

  // The file's text, nothing when it cannot be read or is longer than `maxBytes`.
  static std::optional<QByteArray> Read(const QString& path, qsizetype maxBytes);

 private:
  void Run();

  QString path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The job waiting: a text to write, or the removal.
  std::optional<QByteArray> text_;
  bool remove_ = false;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// Keeps a runner's position in a StateFile while its run can go on (running, waiting or paused):
// at once when the state, the cause or the step changes, and otherwise at most every
// kIntervalMs, so that a crash in a dwell repeats at most that much of it. A run that has ended or
// was broken off removes the file.
class ProgramKeeper {
 public:
  static constexpr std::int64_t kIntervalMs = 10000;

  ProgramKeeper(const Clock& clock, const ProgramRunner& runner, QString path);

  // The name saved with the program (its file's name).
  void SetName(const QString& name) { name_ = name; }
  // After every change of the runner.
  void Changed();
  // The file stays as it is and nothing more is written or removed: the window closes, keeping
  // the run's position for the next start.
  void Release();
  StateFile& File() { return file_; }

 private:
  const Clock& clock_;
  const ProgramRunner& runner_;
  StateFile file_;
  QString name_;
  bool released_ = false;
  bool saved_ = false;
  std::int64_t savedMs_ = 0;
  std::optional<std::tuple<int, int, int, std::vector<int>>> savedKey_;
};
