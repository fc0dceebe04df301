#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

// The lock beside a recovery file: while an instance lives it holds the lock of its own file, so
// that no other instance offers that file; a lock whose owner has ended is stale and may be taken.
//
// The lock file names its owner by host name, boot id, process id and process start time, and the
// owner holds a kernel lock (flock) on it. A process id alone says nothing: inside a pid namespace
// every instance may be process 2, and a process id is reused after its process ends. A lock is
// stale when it was written on this host before the last boot, when its owner's kernel lock is
// free, or (where the file system has no kernel locks) when no process with its id and start time
// runs. A lock naming another host (a container on this machine, a renamed machine, or another
// machine sharing the home folder) is decided by its kernel lock, and by the process where the
// boot id is this machine's; one that may belong to a process running on another machine is not
// taken.
class RecoveryLock {
 public:
  enum class Outcome { Taken, Held, Failed };

  // Takes the lock at `path`, replacing a stale one; `error` gets the errno of a failure, and
  // `elsewhere` the host name of a lock held by what may be a process on another machine.
  static std::unique_ptr<RecoveryLock> TryTake(const QString& path, Outcome* outcome,
                                               int* error = nullptr,
                                               QByteArray* elsewhere = nullptr);
  // Deletes the lock file and ends the kernel lock.
  ~RecoveryLock();
  RecoveryLock(const RecoveryLock&) = delete;
  RecoveryLock& operator=(const RecoveryLock&) = delete;

  const QString& Path() const { return path_; }

  // What this process writes into its locks.
  static QByteArray OwnIdentity();
  // Whether a lock file with this content (and, when `fd` >= 0, this open descriptor for the
  // kernel lock test) was left by an owner that has ended; `elsewhere` gets the host name when
  // the owner may be running on another machine.
  static bool IsStale(const QByteArray& content, int fd, QByteArray* elsewhere = nullptr);

 private:
  RecoveryLock(QString path, int fd) : path_(std::move(path)), fd_(fd) {}

  QString path_;
  int fd_;
};
