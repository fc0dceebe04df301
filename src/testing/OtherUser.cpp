#include "testing/OtherUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

QString OtherUser::SkipReason() {
  if (::geteuid() != 0)
    return QStringLiteral("acting as a second local user needs root (setuid); not root here");
  return QString();
}

OtherUser::OtherUser(void (*attack)(const void* arg), const void* arg) {
  if (!SkipReason().isEmpty()) return;
  pid_ = ::fork();
  if (pid_ != 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kGid) != 0 || ::setuid(kUid) != 0) ::_exit(2);
  attack(arg);
  ::_exit(0);
}

OtherUser::~OtherUser() {
  Stop();
}

void OtherUser::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}
