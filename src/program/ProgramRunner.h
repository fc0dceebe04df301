#pragma once

#include <QChar>
#include <QString>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/Hook.h"
#include "program/Program.h"

class Clock;

// What a running program hands on; its owner connects the calls.
struct ProgramRunnerHost {
  // Write this setpoint (°C, to 0.01) to the thermostat and read it back; the owner reports the
  // answers with WriteAnswered and ReadBack. `duringRamp`: on the way of a ramp, not at a step's
  // target (a ramp's end is one), from which a settling can be measured.
  Hook<void(double setPoint, bool duringRamp)> WriteSetPoint;
  // The state, the step or the planned setpoint changed.
  Hook<void()> Changed;
};

// Runs a temperature program on the monotonic clock. It moves on at the end of every poll cycle
// (Cycle), which is also the only moment it writes, so that a write never delays a poll: during
// a ramp at most once every kWriteIntervalMs and only by kMinChange or more, and exactly at each
// step's target. A holdback band holds a ramp and a dwell while the bath lags behind.
//
// It pauses, holding the thermostat's setpoint and writing nothing, when the thermostat goes, a
// write is refused or reads back off by more than kReadBackTolerance, a band's longest wait runs
// out, or its owner pauses it (the user, or a setpoint set by hand). A protection condition ends
// it: a person decides whether to start it again.
class ProgramRunner {
 public:
  static constexpr std::int64_t kWriteIntervalMs = 10000;
  static constexpr double kMinChange = 0.05;
  static constexpr double kReadBackTolerance = 0.05;

  // The numbers are those of its metric.
  enum class State {
    None = 0,
    Running = 1,
    WaitingForBand = 2,
    Paused = 3,
    Ended = 4,
    BrokenOff = 5
  };
  enum class Cause {
    None,
    // Paused.
    User,
    ManualSetPoint,
    Removed,
    WriteRefused,
    ReadBackOff,
    BandTimeout,
    // Ended.
    Finished,
    Stopped,
    // A run left by a crash or a restart that was not taken up again.
    Restarted,
    // Broken off.
    Protection,
  };

  // Where a run is: enough to go on with it after a restart.
  struct Position {
    int step = 0;
    // Time counted in the step (a band's wait not counted).
    std::int64_t spentMs = 0;
    std::vector<int> repeatsLeft;
    double setPoint = 0;
    double rampFrom = 0;
    double band = 0;
    std::int64_t bandWaitMs = Program::kDefaultBandWaitMs;
  };

  ProgramRunner(const Clock& clock, ProgramRunnerHost& host, QChar decimalSeparator = u',');

  // Starts a program from the beginning; `setPoint` is the thermostat's (NaN when not known yet:
  // the run begins at the first cycle that brings it).
  void Start(const Program& program, double setPoint);
  // Takes up a run where it was, paused (by `pausedBy`) until Resume; false (and nothing changed)
  // for a position that does not fit the program.
  bool Restore(const Program& program, const Position& position, Cause pausedBy = Cause::None);
  // The end of a poll cycle: the inner temperature (NaN when not read), the protection condition
  // (empty: none) and the thermostat's setpoint as last read (NaN: not known).
  void Cycle(double inner, const QString& protection, double setPoint);
  // The answers to WriteSetPoint: the write's status, then the setpoint read back (NaN when the
  // read failed).
  void WriteAnswered(bool accepted);
  void ReadBack(double value);

  void Pause(Cause cause = Cause::User);
  // Goes on after a pause; the program's setpoint is written at the next cycle.
  void Resume();
  // Ends the run, holding the setpoint.
  void Stop(Cause cause = Cause::Stopped);
  // The thermostat went away.
  void Removed() { Pause(Cause::Removed); }

  State CurrentState() const { return state_; }
  Cause CurrentCause() const { return cause_; }
  bool Active() const { return state_ == State::Running || state_ == State::WaitingForBand; }
  // Running, waiting or paused: a run that can go on.
  bool Live() const { return Active() || state_ == State::Paused; }
  const Program& CurrentProgram() const { return program_; }
  // 1-based, 0 when no program ran.
  int StepNumber() const;
  // The program's setpoint, NaN before the run has begun.
  double SetPoint() const { return begun_ ? setPoint_ : NAN; }
  // The nominal time left (no band's wait counted).
  std::int64_t RemainingMs() const;
  Position CurrentPosition() const;
  // The planned setpoint from now on, at times counted from now.
  std::vector<PlanPoint> PlanAhead(std::int64_t horizonMs = -1) const;
  // "шаг 3 из 6: выдержка 12:30 из 30:00", "ожидание: T вне полосы ±0,20 K", "пауза: …".
  QString StateText() const;
  // Where the run is, whatever its state: "шаг 3 из 6: выдержка 12:30 из 30:00".
  QString PositionText() const;
  // The cause of a pause or an end in words, empty when running.
  QString CauseText() const;
  std::int64_t WrittenCount() const { return writes_; }

 private:
  void Enter(int index);
  void Advance(std::int64_t dt, double inner);
  bool BandMet(double inner) const;
  void MaybeWrite(std::int64_t now);
  void End(State state, Cause cause, const QString& detail = QString());
  std::int64_t StepMs() const;
  QString Number(double value, int decimals) const;

  const Clock& clock_;
  ProgramRunnerHost& host_;
  QChar decimal_;
  Program program_;
  State state_ = State::None;
  Cause cause_ = Cause::None;
  QString detail_;
  bool begun_ = false;
  int step_ = 0;
  std::int64_t spentMs_ = 0;
  std::vector<int> repeats_;
  double setPoint_ = 0;
  double rampFrom_ = 0;
  double band_ = 0;
  std::int64_t bandWaitMs_ = Program::kDefaultBandWaitMs;
  std::int64_t waitedMs_ = 0;
  bool waiting_ = false;
  std::int64_t lastMs_ = 0;
  // Writes: what was last written, when, and whether a target is owed.
  bool written_ = false;
  double lastWritten_ = 0;
  std::int64_t lastWriteMs_ = 0;
  bool targetOwed_ = false;
  bool writePending_ = false;
  bool readPending_ = false;
  double pendingValue_ = 0;
  std::int64_t writes_ = 0;
  double startSetPoint_ = NAN;
  mutable std::pair<int, std::vector<int>> remainingKey_{-1, {}};
  mutable std::int64_t remainingAfter_ = 0;
};
