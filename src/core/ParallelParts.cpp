/*
 * Spreads numbered parts over the calling thread and pool helpers, which draw indices from one
 * atomic counter. The caller works too, so a busy pool cannot stall it. With a count of 0 nothing
 * runs.
 */
#include "core/ParallelParts.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "core/ThreadHandOff.h"

void RunParts(int count, std::function<void(int)> part) {
  struct Shared {
    std::function<void(int)> part;
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::vector<std::exception_ptr> errors;
    void Work() {
      for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
        try {
          part(i);
        } catch (...) {
          errors[std::size_t(i)] = std::current_exception();
        }
        if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done.notify_all();
      }
    }
  };
  // A helper may start after the caller has returned, so the state is owned jointly.
  auto shared = std::make_shared<Shared>();
  shared->part = std::move(part);
  shared->count = count;
  shared->errors.resize(std::size_t(count));
  static constexpr char kHandOff = 0;
  // One fewer because this thread works too: 10 parts and 4 pool threads give 3 helpers.
  const int helpers = std::min(count, QThreadPool::globalInstance()->maxThreadCount()) - 1;
  for (int h = 0; h < helpers; ++h) {
    // Made before the hand-over, which then covers the task's copy of `shared` too.
    QRunnable* task = QRunnable::create([shared] {
      TakeOver(&kHandOff);
      shared->Work();
    });
    HandOver(&kHandOff);
    QThreadPool::globalInstance()->start(task);
  }
  shared->Work();
  for (int done = shared->done.load(std::memory_order_acquire); done < count;
       done = shared->done.load(std::memory_order_acquire))
    shared->done.wait(done);
  // Thrown only once every part has ended; the lowest-numbered error wins.
  for (const std::exception_ptr& error : shared->errors)
    if (error) std::rethrow_exception(error);
}
