/*
 * Implements Timer on a QTimer that has two possible owners, the QtTimer and the QObject parent,
 * so each method first checks that the QTimer still exists.
 */
#include "core/Timer.h"

#include <QPointer>
#include <QTimer>

namespace {

class QtTimer : public Timer {
 public:
  QtTimer(QObject* parent, const QString& name, int intervalMs) : timer_(new QTimer(parent)) {
    timer_->setObjectName(name);
    timer_->setInterval(intervalMs);
    // Capturing this is sound because the destructor deletes the QTimer, which ends the
    // connection.
    QObject::connect(timer_, &QTimer::timeout, [this] { Fire(); });
  }
  // If the parent went first, the QPointer is null and the delete does nothing.
  ~QtTimer() override { delete timer_.data(); }
  void SetEnabled(bool enabled) override {
    if (!timer_) return;
    // Calling start on an active QTimer would begin its period anew.
    if (enabled && !timer_->isActive()) timer_->start();
    if (!enabled) timer_->stop();
  }
  bool Enabled() const override { return timer_ && timer_->isActive(); }
  void SetInterval(int ms) override {
    if (timer_) timer_->setInterval(ms);  // QTimer restarts an active timer's period
  }
  int Interval() const override { return timer_ ? timer_->interval() : 0; }
  QString Name() const override { return timer_ ? timer_->objectName() : QString(); }

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

std::unique_ptr<Timer> QtTimerFactory::CreateTimer(const QString& name, int intervalMs) {
  return std::make_unique<QtTimer>(parent_, name, intervalMs);
}
