/*
 * Wraps POSIX file calls and keeps no state of its own: the descriptor that Create hands out is
 * passed back by the caller to WriteAt, Truncate, DataSync and Close. DataSync covers the file's
 * bytes, SyncFolder the entry that names it.
 */
#include "files/RecoveryDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>

int RecoveryDisk::MakeFolder(const QString& path) {
  const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
  // Starting at 1 skips the root slash: "/a/b" finds the slash at 2 and makes "/a", then finds
  // none and makes "/a/b".
  qsizetype next = 1;
  for (;;) {
    next = absolute.indexOf(u'/', next);
    const QString part = next < 0 ? absolute : absolute.left(next);
    if (::mkdir(QFile::encodeName(part).constData(), 0700) != 0 && errno != EEXIST) return errno;
    if (next < 0) break;
    ++next;
  }
  // mkdir gives EEXIST for a plain file too, so only this check proves a folder is there.
  struct stat st {};
  if (::stat(QFile::encodeName(absolute).constData(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int RecoveryDisk::Create(const QString& path, int* fd) {
  *fd = ::open(QFile::encodeName(path).constData(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return *fd < 0 ? errno : 0;
}

int RecoveryDisk::WriteAt(int fd, const QByteArray& bytes, qint64 offset) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, so it becomes EIO instead of looping forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += n;
  }
  return 0;
}

int RecoveryDisk::Truncate(int fd, qint64 size) {
  return ::ftruncate(fd, off_t(size)) == 0 ? 0 : errno;
}

int RecoveryDisk::DataSync(int fd) {
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

int RecoveryDisk::SyncFolder(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The errno is kept before close can overwrite it.
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the file's own sync still holds.
  return result == EINVAL ? 0 : result;
}

void RecoveryDisk::Close(int fd) {
  ::close(fd);
}

void RecoveryDisk::Remove(const QString& path) {
  ::unlink(QFile::encodeName(path).constData());
}
