#include "hid/ReportWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

// A node that says "writable" and then refuses the write is retried after a pause that grows
// to this, so that it cannot make the writer spin.
constexpr int kMaxPauseMs = 64;

}  // namespace

struct ReportWriter::Shared {
  struct Job {
    quint64 seq = 0;
    QByteArray report;
  };

  // Both descriptors belong to the writer's thread, which closes them when it ends.
  int fd = -1;
  int wakeFd = -1;

  std::mutex mutex;  // guards everything below
  std::deque<Job> jobs;
  quint64 current = 0;   // the report being written
  quint64 lastDone = 0;  // the last report the thread has finished with
  quint64 cancel = 0;    // a report the GUI thread has given up
  bool inWrite = false;  // inside write(), which may not return for a while
  bool stop = false;
  ReportWriter* owner = nullptr;

  // With the lock held, so that the descriptor is still the thread's.
  void WakeLocked() const {
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &one, sizeof one);
  }

  // Waits until woken, or for timeoutMs (-1: no limit).
  void Wait(int timeoutMs) const {
    pollfd wake{wakeFd, POLLIN, 0};
    if (::poll(&wake, 1, timeoutMs) > 0) {
      quint64 count = 0;
      [[maybe_unused]] const ssize_t ignored = ::read(wakeFd, &count, sizeof count);
    }
  }

  // 0 when the whole report was written, ECANCELED when it was given up or the writer stops.
  int WriteOne(const Job& job) {
    bool saidWritable = false;
    int pauseMs = 1;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stop || cancel == job.seq) return ECANCELED;
        inWrite = true;
      }
      const ssize_t written =
          ::write(fd, job.report.constData(), static_cast<size_t>(job.report.size()));
      const int error = written < 0 ? errno : 0;
      {
        std::lock_guard lock(mutex);
        inWrite = false;
      }
      if (written >= 0) return written == job.report.size() ? 0 : EIO;
      if (error == EINTR) continue;
      if (error != EAGAIN) return error;
      if (saidWritable) {
        // Writable, poll said, and yet the write would block: wait before trying again.
        saidWritable = false;
        Wait(pauseMs);
        pauseMs = std::min(pauseMs * 2, kMaxPauseMs);
        continue;
      }
      // The node is non-blocking for the reader's sake. Woken early by a new report, a report
      // given up or the end, the loop looks again.
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return errno;
      if (fds[1].revents) Wait(0);
      if (fds[0].revents) saidWritable = true;
    }
  }
};

ReportWriter::ReportWriter(int fd, int deadlineMs, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()), deadline_(new QTimer(this)) {
  deadline_->setSingleShot(true);
  deadline_->setInterval(deadlineMs);
  connect(deadline_, &QTimer::timeout, this, &ReportWriter::DeadlinePassed);
  const int own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (own < 0 || wake < 0) {
    if (own >= 0) ::close(own);
    if (wake >= 0) ::close(wake);
    return;
  }
  shared_->fd = own;
  shared_->wakeFd = wake;
  shared_->owner = this;
  thread_ = std::thread(&ReportWriter::Run, shared_);
}

ReportWriter::~ReportWriter() {
  if (!thread_.joinable()) return;
  bool stuck = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
    shared_->stop = true;
    shared_->jobs.clear();
    stuck = shared_->inWrite;
    shared_->WakeLocked();
  }
  // A write stuck in the kernel ends when the device answers or goes; the thread then closes its
  // descriptors and finds nobody to tell.
  if (stuck)
    thread_.detach();
  else
    thread_.join();
}

void ReportWriter::Run(std::shared_ptr<Shared> shared) {
  for (;;) {
    Shared::Job job;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stop) break;
      if (!shared->jobs.empty()) {
        job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        shared->current = job.seq;
      }
    }
    if (job.seq == 0) {
      shared->Wait(-1);
      continue;
    }
    const int error = shared->WriteOne(job);
    std::lock_guard lock(shared->mutex);
    shared->current = 0;
    shared->lastDone = job.seq;
    if (shared->stop) break;
    // The owner is alive while the lock is held: its destructor takes the lock to let go.
    if (ReportWriter* owner = shared->owner) {
      QMetaObject::invokeMethod(
          owner, [owner, seq = job.seq, error] { owner->Done(seq, error); }, Qt::QueuedConnection);
    }
  }
  ::close(shared->fd);
  ::close(shared->wakeFd);
}

bool ReportWriter::Write(const QByteArray& report) {
  if (!thread_.joinable() || stuck_ != 0) return false;
  const quint64 seq = ++nextSeq_;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back({seq, report});
    shared_->WakeLocked();
  }
  pending_.push_back(seq);
  if (pending_.size() == 1) deadline_->start();
  return true;
}

void ReportWriter::Done(quint64 seq, int error) {
  const auto it = std::find(pending_.begin(), pending_.end(), seq);
  if (it != pending_.end()) pending_.erase(it);
  if (error == 0) missed_ = 0;
  if (seq == stuck_) {
    // Its failure was told when its deadline passed; a late success still counts.
    stuck_ = 0;
    if (error == 0) emit Written();
  } else if (error == 0) {
    emit Written();
  } else if (error != ECANCELED) {
    emit Failed(error);
  }
  // The next report's deadline counts from now, when it is next in line.
  if (pending_.empty())
    deadline_->stop();
  else
    deadline_->start();
}

bool ReportWriter::Missed() {
  return ++missed_ == kStallDeadlines;
}

void ReportWriter::DeadlinePassed() {
  if (pending_.empty()) return;
  const quint64 head = pending_.front();
  QPointer<ReportWriter> self(this);
  if (head == stuck_) {
    // Still inside the kernel's write: its failure has been told, but it misses this deadline
    // too, so that a write that never returns ends as a stalled device.
    deadline_->start();
    if (Missed()) emit Stalled();
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    // Written just in time: its report is on its way.
    if (shared_->lastDone >= head) return;
    // The rest of the command is of no use without this report; the exchange sends it again.
    shared_->jobs.clear();
    if (shared_->current == head) {
      shared_->cancel = head;
      stuck_ = head;
    }
    shared_->WakeLocked();
  }
  pending_.clear();
  if (stuck_ != 0) {
    pending_.push_back(stuck_);
    deadline_->start();
  }
  const bool stalled = Missed();
  emit Failed(ETIMEDOUT);
  if (stalled && self) emit Stalled();
}
