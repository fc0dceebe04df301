#pragma once

#include <QString>

// The memory this process could still be given before the kernel's out-of-memory killer ends it:
// the smallest of the system's MemAvailable and what each memory cgroup the process is in leaves
// (cgroup v2: memory.max − memory.current, cgroup v1: memory.limit_in_bytes −
// memory.usage_in_bytes, of its group and each one above it), where a group's inactive page
// cache, which it gives back before anything is killed, counts as free.
class SystemMemory {
 public:
  // Read from the files under `root` ("/" for this system; tests give a folder laid out like
  // one). -1 when nothing is known.
  static qint64 Available(const QString& root = QStringLiteral("/"));
};
