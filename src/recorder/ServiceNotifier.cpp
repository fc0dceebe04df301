/*
 * Sends systemd its state through sd_notify: readiness first, then watchdog pings from a timer,
 * then the stop.
 */
#include "recorder/ServiceNotifier.h"

#include <systemd/sd-daemon.h>
#include <QTimer>
#include <algorithm>
#include <cstdint>

ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent), watchdog_(new QTimer(this)) {
  connect(watchdog_, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
}

void ServiceNotifier::Ready() {
  sd_notify(0, "READY=1");
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  // Microseconds halved into milliseconds: 30000000 gives 15000. The lower bound avoids a zero
  // interval, which would fire without pause.
  const std::uint64_t ms = std::clamp<std::uint64_t>(usec / 2000, 1, 3600000);
  watchdog_->start(int(ms));
}

void ServiceNotifier::Stopping() {
  watchdog_->stop();
  sd_notify(0, "STOPPING=1");
}
