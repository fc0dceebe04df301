#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

// One step of a temperature program, as one line of its file.
struct ProgramStep {
  enum Kind { Ramp, RampTime, Step, Dwell, Band, Repeat, End };

  Kind kind = Step;
  // Ramp, RampTime, Step; End when hasTemperature.
  double temperature = 0;
  bool hasTemperature = false;
  // Ramp: K/min.
  double rate = 0;
  // RampTime: the time to arrive; Dwell: the time to keep; Band: the longest wait.
  qint64 ms = 0;
  // Band: K; 0 turns the band off.
  double band = 0;
  // Repeat: the step to go back to (0-based) and how many more times.
  int target = 0;
  int times = 0;
  // The line of the file it came from (1-based), 0 for a step made in the window.
  int line = 0;
};

// The setpoint the program plans at a moment, counted from its start.
struct PlanPoint {
  qint64 ms = 0;
  double setPoint = 0;
};

// A temperature program: the setpoint range it may use on its bath and its steps.
struct Program {
  static constexpr qint64 kDefaultBandWaitMs = 3600 * 1000;
  static constexpr double kMaxRate = 100.0;
  static constexpr int kMaxRepeat = 10000;
  // How many steps a run of the program may pass at most, its repeats counted: a plan of the
  // whole run is made before it starts.
  static constexpr qint64 kMaxVisits = 1000000;

  double tMin = 0;
  double tMax = 0;
  std::vector<ProgramStep> steps;

  // The step that follows `index` (steps.size() when the run ends there), counting down the
  // repeat counters in `repeatsLeft` (one per step; a repeat step's starts at its times).
  int Next(int index, std::vector<int>& repeatsLeft) const;
  // Fresh repeat counters.
  std::vector<int> RepeatCounters() const;
  // The planned setpoint of the whole run from `startSetPoint`, as the corners of its profile:
  // nominal times, no wait for a band. A step shows as two points at one moment.
  std::vector<PlanPoint> Plan(double startSetPoint) const;
  // The nominal time of the whole run from `startSetPoint`.
  qint64 PlannedMs(double startSetPoint) const;
  // The plan of the run from step `index` on, with these repeat counters and setpoint, at times
  // from `startMs`: the corners of the profile go to `points` (when given) until one lies beyond
  // `horizonMs` (when not negative). Returns the time the run ends (or the horizon was passed).
  qint64 PlanFrom(int index, std::vector<int> repeats, double setPoint, qint64 startMs,
                  qint64 horizonMs, std::vector<PlanPoint>* points) const;
  // The nominal time of a ramp, a timed ramp or a dwell that starts at `from`.
  static qint64 StepMs(const ProgramStep& step, double from);
  // The first setpoint the program sets or ramps to, NaN when it sets none.
  double FirstSetPoint() const;
};

// "h:mm:ss".
QString FormatProgramTime(qint64 ms);
