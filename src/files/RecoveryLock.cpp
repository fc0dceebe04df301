#include "files/RecoveryLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QSysInfo>
#include <cerrno>
#include <csignal>

#include "core/WriteAll.h"

namespace {

constexpr qsizetype kMaxLockBytes = 4096;
constexpr int kTakeAttempts = 4;
const QByteArray kFormat = QByteArrayLiteral("vestaplot-lock-1");

QByteArray ReadSmallFile(const char* path) {
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(kMaxLockBytes);
}

QByteArray BootId() {
  return ReadSmallFile("/proc/sys/kernel/random/boot_id").trimmed();
}

// The start time of a process in clock ticks after boot (field 22 of its stat line), empty when
// no such process is visible.
QByteArray StartTimeOf(qint64 pid) {
  const QByteArray stat = ReadSmallFile(QByteArray("/proc/" + QByteArray::number(pid) + "/stat"));
  // The command name in brackets may hold spaces and brackets: fields count from the last ")".
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0) return {};
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  // Field 3 (the state) is the first after the name; the start time is field 22.
  return fields.size() > 19 ? fields[19] : QByteArray();
}

QByteArray HostName() {
  return QSysInfo::machineHostName().toUtf8();
}

}  // namespace

QByteArray RecoveryLock::OwnIdentity() {
  const qint64 pid = ::getpid();
  return kFormat + '\n' + QByteArray::number(pid) + '\n' + HostName() + '\n' + BootId() + '\n' +
         StartTimeOf(pid) + '\n';
}

bool RecoveryLock::IsStale(const QByteArray& content, int fd, QByteArray* elsewhere) {
  const QList<QByteArray> lines = content.split('\n');
  if (lines.size() < 5 || lines[0] != kFormat) {
    // A lock of an earlier build (process id, program name, host name): its owner is gone when
    // no process has its id on this host.
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0) return true;
    const QByteArray host = lines.value(2).trimmed();
    if (!host.isEmpty() && host != HostName()) return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
  }
  bool ok = false;
  const qint64 pid = lines[1].toLongLong(&ok);
  const bool sameHost = lines[2] == HostName();
  const QByteArray boot = BootId();
  const bool sameBoot = !boot.isEmpty() && lines[3] == boot;
  // Written on this host before its last boot.
  if (sameHost && !boot.isEmpty() && !sameBoot) return true;
  // The kernel lock tells for an owner on this machine under whatever host name (a container, a
  // renamed machine), and on a shared home folder whose file system passes locks on, for an
  // owner on another machine too.
  const bool otherMachine = !sameHost && !sameBoot;
  if (fd >= 0) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::flock(fd, LOCK_UN);
      return true;
    }
    if (errno == EWOULDBLOCK) {
      if (otherMachine && elsewhere) *elsewhere = lines[2];
      return false;
    }
    // No kernel locks on this file system: the process itself decides.
  }
  // Another machine's process cannot be seen from here.
  if (otherMachine) {
    if (elsewhere) *elsewhere = lines[2];
    return false;
  }
  if (!ok || pid <= 0) return true;
  const QByteArray started = StartTimeOf(pid);
  return started.isEmpty() || started != lines[4];
}

std::unique_ptr<RecoveryLock> RecoveryLock::TryTake(const QString& path, Outcome* outcome,
                                                    int* error, QByteArray* elsewhere) {
  const QByteArray name = QFile::encodeName(path);
  auto failed = [&](int e) -> std::unique_ptr<RecoveryLock> {
    *outcome = Outcome::Failed;
    if (error) *error = e;
    return nullptr;
  };
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    // Made complete under another name and linked into place, so that nobody ever reads a lock
    // without its owner or its kernel lock. The name cannot be guessed, and a name that is
    // taken, or a link put there, is never opened.
    QByteArray temporary;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kTakeAttempts; ++tries) {
      temporary = name + ".new-" + QByteArray::number(::getpid()) + '-' +
                  QByteArray::number(QRandomGenerator::system()->generate64(), 16);
      fd = ::open(temporary.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) return failed(errno);
    }
    if (fd < 0) return failed(EEXIST);
    const bool written =
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK || errno == EOPNOTSUPP;
    if (!written || !WriteAll(fd, OwnIdentity()) || ::fsync(fd) != 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(temporary.constData());
      return failed(e);
    }
    const int linked = ::link(temporary.constData(), name.constData());
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (linked == 0) {
      *outcome = Outcome::Taken;
      return std::unique_ptr<RecoveryLock>(new RecoveryLock(path, fd));
    }
    ::close(fd);
    if (linkError != EEXIST) return failed(linkError);

    // Someone's lock is there: taken over only when its owner has ended. Its kernel lock is held
    // while it is replaced, so that a second instance deciding the same meanwhile sees it held.
    // Only a regular file is a lock: a link or a named pipe put there is never followed.
    const int old = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (old < 0) {
      if (errno == ENOENT) continue;  // released meanwhile
      return failed(errno);
    }
    struct stat opened {};
    if (::fstat(old, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(old);
      return failed(EPERM);
    }
    const std::optional<QByteArray> content = ReadAtMost(old, kMaxLockBytes);
    if (!content) {
      const int readError = errno;
      ::close(old);
      return failed(readError);
    }
    if (!IsStale(*content, old, elsewhere) ||
        (::flock(old, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
      ::close(old);
      *outcome = Outcome::Held;
      return nullptr;
    }
    struct stat current {};
    // Still the file judged stale, not one linked since by an instance that took it first.
    if (::lstat(name.constData(), &current) == 0 && opened.st_ino == current.st_ino &&
        opened.st_dev == current.st_dev)
      ::unlink(name.constData());
    ::close(old);
  }
  *outcome = Outcome::Held;
  return nullptr;
}

RecoveryLock::~RecoveryLock() {
  ::unlink(QFile::encodeName(path_).constData());
  ::close(fd_);
}
