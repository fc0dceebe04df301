#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <deque>
#include <functional>

// Hands one device's input reports to its data handler on the GUI thread, one at a time: a
// report that arrives while the handler runs (also inside a nested event loop of a modal box)
// waits until the handler has returned. At most `capacity` reports wait; beyond that the oldest
// is dropped, as a device's input buffer would. However fast the device sends, one turn of the
// event loop delivers at most kBatch reports, and at most one wake-up waits in the event queue
// while a batch is pending, so the window's own events get their turn and nothing grows.
class ReportQueue : public QObject {
  Q_OBJECT
 public:
  using Deliver = std::function<void(quint8 reportId, const QByteArray& data)>;
  static constexpr int kBatch = 32;

  explicit ReportQueue(Deliver deliver, int capacity = 128, QObject* parent = nullptr);

  // GUI thread: delivers at once unless a delivery is under way.
  void Push(quint8 reportId, const QByteArray& data);
  // Any thread: the report is delivered from the GUI thread's event loop.
  void PushFromThread(quint8 reportId, const QByteArray& data);

  void Clear();
  int Pending() const;
  int Capacity() const { return capacity_; }

 private:
  struct Report {
    quint8 id;
    QByteArray data;
  };
  void EnqueueLocked(quint8 reportId, const QByteArray& data);
  // With the lock held: posts a wake-up unless one is posted or a delivery frame will look again.
  void WakeLocked();
  void Wake();
  void Drain();
  void EndFrame();

  Deliver deliver_;
  int capacity_;
  bool delivering_ = false;
  mutable QMutex mutex_;
  std::deque<Report> pending_;
  // Guarded by mutex_: wake-ups posted and not yet run, and whether a delivery frame is open
  // (it looks at the queue again when it ends).
  int wakeUpsPosted_ = 0;
  bool frameOpen_ = false;
};
