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

  std::atomic<bool> full = false;
  std::mutex mutex;
  std::condition_variable started;
  std::condition_variable released;
  bool holdSyncs = false;
  int syncsStarted = 0;
};
