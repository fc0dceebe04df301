#pragma once

#include <QObject>

class QTimer;

// Tells the service manager that runs the program (systemd, Type=notify) that it is ready, pings
// its watchdog from the event loop, so that a loop that hangs gets the program restarted, and
// says when it stops. Does nothing where no service manager asked for it (no NOTIFY_SOCKET).
class ServiceNotifier : public QObject {
  Q_OBJECT
 public:
  explicit ServiceNotifier(QObject* parent = nullptr);

  // Everything is set up: READY=1, and from now on a watchdog ping at half the watchdog's
  // interval, when the manager set one.
  void Ready();
  void Stopping();

 private:
  QTimer* watchdog_;
};
