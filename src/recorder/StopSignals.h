#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as events of the event loop: the signals are blocked (call Block()
// before any thread starts, so that every thread inherits the mask) and read from a signalfd,
// so the run ends between two events, never inside one.
class StopSignals : public QObject {
  Q_OBJECT
 public:
  static void Block();

  // `onSignal` gets the signal's number; it runs on the thread that created this object.
  explicit StopSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
  ~StopSignals() override;
  bool IsValid() const { return fd_ >= 0; }

 private:
  void Read();

  std::function<void(int)> onSignal_;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
