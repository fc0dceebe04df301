/*
 * Turns the stop signals into data readable from a descriptor, so the handler runs as ordinary
 * event-loop code, not in signal context.
 */
#include "recorder/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <QSocketNotifier>

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void StopSignals::Block() {
  const sigset_t set = StopSet();
  // Unless a signal is blocked, it still takes its default action and ends the process instead of
  // waiting in the signalfd.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  const sigset_t set = StopSet();
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Read);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignals::Read() {
  signalfd_siginfo info{};
  // The descriptor is non-blocking: the loop drains what is pending and ends when read returns -1.
  while (::read(fd_, &info, sizeof info) == ssize_t(sizeof info))
    if (onSignal_) onSignal_(int(info.ssi_signo));
}
