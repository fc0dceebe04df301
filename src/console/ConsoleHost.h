#pragma once

#include <QByteArray>

// What the console needs from the window that owns it: the request queue and the prompt timer.
class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;
  // Queues a console request with exactly these bytes (the typed command in the 8-bit code page,
  // LF-terminated). Without a thermostat the queue drops it.
  virtual void QueueConsoleRequest(const QByteArray& command) = 0;
  // Switches PromptTimer on; a timer that is already on keeps its schedule.
  virtual void StartPromptTimer() = 0;
  virtual void StopPromptTimer() = 0;
  // Removes every request, the one in flight included.
  virtual void RemoveEveryRequest() = 0;
};
