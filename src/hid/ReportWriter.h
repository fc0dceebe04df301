#pragma once

#include <QByteArray>
#include <QObject>
#include <deque>
#include <memory>
#include <thread>

class QTimer;

// Writes one device's output reports on a thread of its own, so that a write the device holds up
// (a hidraw write may wait for the USB time-out) never holds up the GUI thread. A report has a
// total deadline, counted from the moment it is next in line: one not written by then is given up
// and reported as failed, and the reports queued behind it go with it. While a report given up is
// still stuck inside the kernel's write, further reports are refused, and each further deadline
// it stays stuck counts as missed too. Deadlines missed kStallDeadlines times in a row, with no
// report written in between, mean that the device takes no more writes. GUI thread only.
class ReportWriter : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDeadlineMs = 1000;
  static constexpr int kStallDeadlines = 3;

  // Writes through a descriptor of its own, a duplicate of `fd`.
  explicit ReportWriter(int fd, int deadlineMs = kDeadlineMs, QObject* parent = nullptr);
  // Does not wait for a write stuck in the kernel: its thread finishes it alone.
  ~ReportWriter() override;

  // Queues one whole report. False when it cannot be taken: the writer could not start, or a
  // report given up is still stuck.
  bool Write(const QByteArray& report);

 signals:
  void Written();
  // A report not written: the system's error number, ETIMEDOUT when its deadline passed.
  void Failed(int error);
  // The deadline was missed kStallDeadlines times in a row; told once.
  void Stalled();

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared);
  void Done(quint64 seq, int error);
  void DeadlinePassed();
  // Counts one missed deadline; true when that makes the writer stalled.
  bool Missed();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  QTimer* deadline_;
  std::deque<quint64> pending_;  // reports queued and not reported done, oldest first
  quint64 nextSeq_ = 0;
  quint64 stuck_ = 0;  // the report given up while its write is still under way
  int missed_ = 0;     // deadlines missed since a report was last written
};
