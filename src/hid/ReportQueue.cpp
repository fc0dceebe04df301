#include "hid/ReportQueue.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>

ReportQueue::ReportQueue(Deliver deliver, int capacity, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver)), capacity_(capacity < 1 ? 1 : capacity) {}

void ReportQueue::Enqueue(quint8 reportId, const QByteArray& data) {
  QMutexLocker lock(&mutex_);
  if (static_cast<int>(pending_.size()) >= capacity_) pending_.pop_front();
  pending_.push_back({reportId, data});
}

void ReportQueue::Push(quint8 reportId, const QByteArray& data) {
  Enqueue(reportId, data);
  Drain();
}

void ReportQueue::PushFromThread(quint8 reportId, const QByteArray& data) {
  Enqueue(reportId, data);
  QMetaObject::invokeMethod(
      this, [this] { Drain(); }, Qt::QueuedConnection);
}

void ReportQueue::Clear() {
  QMutexLocker lock(&mutex_);
  pending_.clear();
}

int ReportQueue::Pending() const {
  QMutexLocker lock(&mutex_);
  return static_cast<int>(pending_.size());
}

void ReportQueue::Drain() {
  // A call from inside a delivery (a nested event loop) leaves the report to the outer frame.
  if (delivering_) return;
  delivering_ = true;
  // The handler may destroy this queue (its device removed while a modal box runs) or throw to
  // the application's handler; neither may leave a dangling frame or a queue stuck mid-delivery.
  QPointer<ReportQueue> self(this);
  struct Reset {
    QPointer<ReportQueue>& queue;
    ~Reset() {
      if (!queue) return;
      queue->delivering_ = false;
      // Left by an exception: the rest still has to arrive, from the event loop.
      if (queue->Pending() > 0) {
        ReportQueue* q = queue;
        QMetaObject::invokeMethod(
            q, [q] { q->Drain(); }, Qt::QueuedConnection);
      }
    }
  } reset{self};
  for (;;) {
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
