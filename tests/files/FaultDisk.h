#pragma once

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "files/RecoveryDisk.h"

// A disk that fills and frees again, and one whose sync can be held: the rest passes through.
class FaultDisk : public RecoveryDisk {
 public:
  int WriteAt(int fd, const QByteArray& bytes, qint64 offset) override {
    if (full) return ENOSPC;
    if (room >= 0 && offset + bytes.size() > room) {
      std::unique_lock guard(mutex);
      ++refusalsStarted;
      started.notify_all();
      released.wait(guard, [this] { return !holdRefusals; });
      return ENOSPC;
    }
    return RecoveryDisk::WriteAt(fd, bytes, offset);
  }
  int DataSync(int fd) override {
    std::unique_lock guard(mutex);
    ++syncsStarted;
    started.notify_all();
    released.wait(guard, [this] { return !holdSyncs; });
    guard.unlock();
    return RecoveryDisk::DataSync(fd);
  }
  void HoldSyncs(bool hold) {
    std::lock_guard guard(mutex);
    holdSyncs = hold;
    released.notify_all();
  }
  int SyncsStarted() {
    std::lock_guard guard(mutex);
    return syncsStarted;
  }
  void WaitForSyncs(int count) {
    std::unique_lock guard(mutex);
    started.wait(guard, [&] { return syncsStarted >= count; });
  }
  void HoldRefusals(bool hold) {
    std::lock_guard guard(mutex);
    holdRefusals = hold;
    released.notify_all();
  }
  void WaitForRefusals(int count) {
    std::unique_lock guard(mutex);
    started.wait(guard, [&] { return refusalsStarted >= count; });
  }

  std::atomic<bool> full = false;
  // A full disk that still takes what fits in the space the file already has: a write that
  // would end past `room` bytes fails (-1: no such limit), and can be held before it does.
  std::atomic<qint64> room = -1;
  std::mutex mutex;
  std::condition_variable started;
  std::condition_variable released;
  bool holdSyncs = false;
  int syncsStarted = 0;
  bool holdRefusals = false;
  int refusalsStarted = 0;
};
