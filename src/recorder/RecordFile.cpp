#include "recorder/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "core/Strings.h"
#include "core/SystemError.h"
#include "core/WriteAll.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
// Never through a symlink in the file's place, and never waiting on a FIFO there.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// What open() says of a name that holds no regular file: a symlink (O_NOFOLLOW), a FIFO without
// a reader, a folder.
bool NotRegularError(int error) {
  return error == ELOOP || error == ENXIO || error == EISDIR;
}

void SyncFolder(const QString& path) {
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

RecordFile::RecordFile(QString path)
    : path_(std::move(path)), nativePath_(QFile::encodeName(path_)) {}

RecordFile::~RecordFile() {
  Close();
}

int RecordFile::Create() {
  CloseFd();
  QDir().mkpath(QFileInfo(path_).absolutePath());
  const int fd = ::open(nativePath_.constData(), kOpenFlags | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return errno;
  struct stat st {};
  ::fstat(fd, &st);
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = 0;
  // The folder is synced with the first write, on the writer's thread.
  return 0;
}

void RecordFile::Queue(const QByteArray& line) {
  if (firstStartLine_.isEmpty() && line.startsWith('>')) firstStartLine_ = line + kLineEnd;
  pending_.append(line);
  pending_.append(kLineEnd, 2);
  if (pending_.size() <= kMaxPendingBytes) return;
  // The oldest whole lines go, so that a disk that stays full does not fill memory.
  qsizetype cut = 0;
  while (pending_.size() - cut > kMaxPendingBytes) {
    const qsizetype end = pending_.indexOf('\n', cut);
    if (end < 0) break;
    cut = end + 1;
    ++dropped_;
  }
  pending_.remove(0, cut);
}

qint64 RecordFile::TakeDroppedLines() {
  const qint64 n = dropped_;
  dropped_ = 0;
  return n;
}

bool RecordFile::StillThere() const {
  // lstat: a symlink put in the file's place, even one to this very file, is not the file.
  struct stat st {};
  if (::lstat(nativePath_.constData(), &st) != 0) return false;
  return st.st_dev == dev_ && st.st_ino == ino_;
}

bool RecordFile::Open() {
  const QString folder = QFileInfo(path_).absolutePath();
  errno = 0;
  if (!QFileInfo::exists(folder) && !QDir().mkpath(folder)) {
    if (errno == 0) errno = ENOENT;
    return false;
  }
  int fd = ::open(nativePath_.constData(), kOpenFlags);
  // Created afresh only where the name is free; O_EXCL never follows a symlink either.
  if (fd < 0 && errno == ENOENT)
    fd = ::open(nativePath_.constData(), kOpenFlags | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    refused_ = NotRegularError(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    refused_ = st.st_mode != 0 && !S_ISREG(st.st_mode);
    ::close(fd);
    errno = error;
    return false;
  }
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = st.st_size;
  if (size_ == 0) {
    // Also a file just made by Create(): its name is durable from its first write on.
    SyncFolder(path_);
    // A file created afresh starts with the record's first start line, so that its data lines
    // keep their meaning (their record time counts from that line's month).
    if (!firstStartLine_.isEmpty() && !pending_.startsWith(firstStartLine_))
      pending_.prepend(firstStartLine_);
  } else {
    // A file that came back with a line cut short (by another writer or a crash of the disk)
    // gets its line ended before ours are appended.
    char last = '\n';
    if (::pread(fd_, &last, 1, size_ - 1) == 1 && last != '\n') pending_.prepend(kLineEnd);
  }
  return true;
}

bool RecordFile::Fail(int error) {
  changed_ = !failing_;
  failing_ = true;
  reason_ = refused_ ? QString::fromUtf8(Strings::kRecFileNotRegular) : SystemErrorText(error);
  return false;
}

bool RecordFile::Write() {
  changed_ = false;
  vanished_ = false;
  if (fd_ >= 0 && !StillThere()) {
    // Writing on would go into a file nobody can reach any more.
    vanished_ = true;
    CloseFd();
  }
  refused_ = false;
  if (fd_ < 0 && !Open()) return Fail(errno);
  if (pending_.isEmpty()) {
    changed_ = failing_;
    failing_ = false;
    return true;
  }
  if (!WriteAll(fd_, pending_) || ::fdatasync(fd_) != 0) {
    const int error = errno;
    // Back to the last whole line: a part of a line must never stay in the file.
    if (::ftruncate(fd_, size_) != 0) CloseFd();
    return Fail(error);
  }
  size_ += pending_.size();
  pending_.clear();
  changed_ = failing_;
  failing_ = false;
  return true;
}

void RecordFile::Close() {
  // Only lines still waiting are written: a file whose folder vanished is not made again for
  // nothing.
  if (!pending_.isEmpty()) Write();
  CloseFd();
}

void RecordFile::CloseFd() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}
