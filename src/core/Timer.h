#pragma once

#include <QString>
#include <functional>
#include <memory>

class QObject;

// A window timer as the program relies on it: enabling an enabled timer keeps its schedule, a new
// interval on an enabled timer restarts its period. Tests drive a manual implementation.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetInterval(int ms) = 0;
  virtual int Interval() const = 0;
  virtual QString Name() const = 0;
  void SetOnTimer(std::function<void()> handler) { onTimer_ = std::move(handler); }

 protected:
  void Fire() {
    if (onTimer_) onTimer_();
  }

 private:
  std::function<void()> onTimer_;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  // A new disabled timer with the given name and interval.
  virtual std::unique_ptr<Timer> CreateTimer(const QString& name, int intervalMs) = 0;
};

// Timers backed by QTimer; each QTimer is a child of `parent` named after the timer, so that it can
// be found by its object name.
class QtTimerFactory : public TimerFactory {
 public:
  explicit QtTimerFactory(QObject* parent) : parent_(parent) {}
  std::unique_ptr<Timer> CreateTimer(const QString& name, int intervalMs) override;

 private:
  QObject* parent_;
};
