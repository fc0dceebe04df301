/*
 * Loops over POSIX write and read until the whole count is done, the input ends or an error other
 * than EINTR comes.
 */
#include "core/WriteAll.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

bool WriteAll(int fd, QByteArrayView bytes) {
  const char* data = bytes.data();
  qsizetype size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so an old value would mislead the caller.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

std::optional<QByteArray> ReadAtMost(int fd, qsizetype limit) {
  QByteArray bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    // With a limit of 100000, a full first read of 65536 leaves 34464 to ask for.
    const qsizetype want = std::min<qsizetype>(qsizetype(sizeof buffer), limit - bytes.size());
    const ssize_t n = ::read(fd, buffer, size_t(want));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return bytes;
}
