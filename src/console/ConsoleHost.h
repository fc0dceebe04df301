#pragma once

#include <QByteArray>

#include "core/Hook.h"

// What the console hands on: the request queue and the prompt timer. The console's owner
// connects each call to the exchange or the timer and keeps this record as long as the console.
struct ConsoleHost {
  // Queues a console request with exactly these bytes (the typed command in the 8-bit code page,
  // LF-terminated). Without a thermostat the queue drops it.
  Hook<void(const QByteArray& command)> QueueConsoleRequest;
  // Switches PromptTimer on; a timer that is already on keeps its schedule.
  Hook<void()> StartPromptTimer;
  Hook<void()> StopPromptTimer;
  // Removes every request, the one in flight included.
  Hook<void()> RemoveEveryRequest;
};
