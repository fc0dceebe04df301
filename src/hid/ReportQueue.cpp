#include "hid/ReportQueue.h"

#include <QMetaObject>
#include <QMutexLocker>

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
  QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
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
  for (;;) {
    Report next;
    {
      QMutexLocker lock(&mutex_);
      if (pending_.empty()) break;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    if (deliver_) deliver_(next.id, next.data);
  }
  delivering_ = false;
}
