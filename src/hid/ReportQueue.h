#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <deque>
#include <functional>

// Hands one device's input reports to its data handler on the GUI thread, one at a time: a
// report that arrives while the handler runs (also inside a nested event loop of a modal box)
// waits until the handler has returned. At most `capacity` reports wait; beyond that the oldest
// is dropped, as a device's input buffer would.
class ReportQueue : public QObject {
  Q_OBJECT
 public:
  using Deliver = std::function<void(quint8 reportId, const QByteArray& data)>;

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
  void Enqueue(quint8 reportId, const QByteArray& data);
  void Drain();

  Deliver deliver_;
  int capacity_;
  bool delivering_ = false;
  mutable QMutex mutex_;
  std::deque<Report> pending_;
};
