#include "hid/ReportQueue.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>

ReportQueue::ReportQueue(Deliver deliver, int capacity, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver)), capacity_(capacity < 1 ? 1 : capacity) {}

void ReportQueue::EnqueueLocked(quint8 reportId, const QByteArray& data) {
  if (static_cast<int>(pending_.size()) >= capacity_) pending_.pop_front();
  pending_.push_back({reportId, data});
}

void ReportQueue::Push(quint8 reportId, const QByteArray& data) {
  {
    QMutexLocker lock(&mutex_);
    EnqueueLocked(reportId, data);
  }
  Drain();
}

void ReportQueue::PushFromThread(quint8 reportId, const QByteArray& data) {
  QMutexLocker lock(&mutex_);
  EnqueueLocked(reportId, data);
  WakeLocked();
}

void ReportQueue::WakeLocked() {
  // One wake-up per batch: a report pushed while one is posted, or while a frame delivers, is
  // taken by that wake-up or at the end of that frame.
  if (wakeUpsPosted_ > 0 || frameOpen_) return;
  ++wakeUpsPosted_;
  QMetaObject::invokeMethod(
      this, [this] { Wake(); }, Qt::QueuedConnection);
}

void ReportQueue::Wake() {
  {
    QMutexLocker lock(&mutex_);
    --wakeUpsPosted_;
  }
  Drain();
}

void ReportQueue::Clear() {
  QMutexLocker lock(&mutex_);
  pending_.clear();
}

int ReportQueue::Pending() const {
  QMutexLocker lock(&mutex_);
  return static_cast<int>(pending_.size());
}

void ReportQueue::EndFrame() {
  delivering_ = false;
  QMutexLocker lock(&mutex_);
  frameOpen_ = false;
  // What came meanwhile, or what this batch left, is the next turn's: the event loop runs first.
  if (!pending_.empty()) WakeLocked();
}

void ReportQueue::Drain() {
  // A call from inside a delivery (a nested event loop) leaves the report to the outer frame.
  if (delivering_) return;
  delivering_ = true;
  {
    QMutexLocker lock(&mutex_);
    frameOpen_ = true;
  }
  // The handler may destroy this queue (its device removed while a modal box runs) or throw to
  // the application's handler; neither may leave a dangling frame or a queue stuck mid-delivery.
  QPointer<ReportQueue> self(this);
  struct Reset {
    QPointer<ReportQueue>& queue;
    ~Reset() {
      if (queue) queue->EndFrame();
    }
  } reset{self};
  for (int n = 0; n < kBatch; ++n) {
    Report next;
    {
      QMutexLocker lock(&mutex_);
      if (pending_.empty()) break;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    // A copy, so that the handler runs even if the queue (and its copy) is destroyed under it.
    const Deliver deliver = deliver_;
    if (deliver) deliver(next.id, next.data);
    if (!self) return;
  }
}
