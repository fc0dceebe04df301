#pragma once

#include <QElapsedTimer>
#include <algorithm>
#include <vector>

// The median and the best of several runs of an operation, in milliseconds.
struct Timing {
  double median, best;
};

template <typename F>
Timing Measure(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    f();
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front()};
}
