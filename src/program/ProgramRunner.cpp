/*
 * Runs a temperature program against the clock, moved on by one Cycle call per poll. A cycle works
 * out the time passed, lets Advance carry it through the steps to a new setpoint, and then
 * MaybeWrite decides whether the thermostat must be told. WriteAnswered and ReadBack close that
 * write, and a refusal or a wrong value pauses the run. The position is the step, the time spent
 * in it and the repeat counters, which together with the setpoints and the band can be saved and
 * restored.
 */
#include "program/ProgramRunner.h"

#include <algorithm>
#include <cmath>

#include "core/Clock.h"
#include "core/Strings.h"

namespace {

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

// The kinds that use up time. The others are passed at once within a single cycle.
bool Timed(ProgramStep::Kind kind) {
  return kind == ProgramStep::Ramp || kind == ProgramStep::RampTime || kind == ProgramStep::Dwell;
}

bool IsRamp(ProgramStep::Kind kind) {
  return kind == ProgramStep::Ramp || kind == ProgramStep::RampTime;
}

// "12:30" below an hour, "1:12:30" from there on.
QString ShortTime(std::int64_t ms) {
  const QString full = FormatProgramTime(ms);
  // 750000 ms is "0:12:30" in full, and cutting through the first colon leaves "12:30".
  return ms < 3600000 ? full.mid(full.indexOf(u':') + 1) : full;
}

}  // namespace

ProgramRunner::ProgramRunner(const Clock& clock, ProgramRunnerHost& host, QChar decimalSeparator)
    : clock_(clock), host_(host), decimal_(decimalSeparator) {}

// Only prepares the run. The first step is entered by the first Cycle that has a setpoint to start
// from, so NaN is allowed here.
void ProgramRunner::Start(const Program& program, double setPoint) {
  program_ = program;
  state_ = State::Running;
  cause_ = Cause::None;
  detail_.clear();
  begun_ = false;
  repeats_ = program_.RepeatCounters();
  band_ = 0;
  bandWaitMs_ = Program::kDefaultBandWaitMs;
  waitedMs_ = 0;
  waiting_ = false;
  written_ = false;
  targetOwed_ = false;
  writePending_ = readPending_ = false;
  step_ = 0;
  spentMs_ = 0;
  startSetPoint_ = setPoint;
  host_.Changed();
}

// Takes up a saved position as a paused run. Everything is checked before anything is changed, so
// a refused position leaves the present run as it was. Resume must follow to set the clock
// reference.
bool ProgramRunner::Restore(const Program& program, const Position& p, Cause pausedBy) {
  const int n = int(program.steps.size());
  if (p.step < 0 || p.step >= n || p.spentMs < 0 || int(p.repeatsLeft.size()) != n ||
      !std::isfinite(p.setPoint) || p.setPoint < program.tMin || p.setPoint > program.tMax ||
      // A ramp starts from a setpoint the program held, within its range.
      !std::isfinite(p.rampFrom) || p.rampFrom < program.tMin || p.rampFrom > program.tMax ||
      !std::isfinite(p.band) || p.band < 0 || p.bandWaitMs <= 0)
    return false;
  // A counter can hold at most its repeat's times, and must be 0 for a step that is not a repeat.
  for (int i = 0; i < n; ++i) {
    const int left = p.repeatsLeft[size_t(i)];
    const int most =
        program.steps[size_t(i)].kind == ProgramStep::Repeat ? program.steps[size_t(i)].times : 0;
    if (left < 0 || left > most) return false;
  }
  Start(program, p.setPoint);
  begun_ = true;
  step_ = p.step;
  spentMs_ = p.spentMs;
  repeats_ = p.repeatsLeft;
  setPoint_ = p.setPoint;
  rampFrom_ = p.rampFrom;
  band_ = p.band;
  bandWaitMs_ = p.bandWaitMs;
  state_ = State::Paused;
  cause_ = pausedBy;
  host_.Changed();
  return true;
}

ProgramRunner::Position ProgramRunner::CurrentPosition() const {
  return Position{step_, spentMs_, repeats_, setPoint_, rampFrom_, band_, bandWaitMs_};
}

// Protection is looked at first, so no step moves and no setpoint is written in the cycle that
// reports it.
void ProgramRunner::Cycle(double inner, const QString& protection, double setPoint) {
  if (!protection.isEmpty() && Live()) {
    End(State::BrokenOff, Cause::Protection, protection);
    return;
  }
  const std::int64_t now = clock_.ElapsedMs();
  if (Active()) {
    if (!begun_) {
      if (std::isnan(startSetPoint_)) startSetPoint_ = setPoint;
      // Without the thermostat's setpoint there is nowhere to ramp from: the run begins at the
      // first cycle that brings it.
      if (!std::isfinite(startSetPoint_)) return;
      begun_ = true;
      setPoint_ = std::clamp(startSetPoint_, program_.tMin, program_.tMax);
      // The thermostat is taken as holding what it held; one outside the program's range is
      // brought into it at once.
      written_ = true;
      // Rounded as MaybeWrite rounds, so the two values compare equal when nothing has changed.
      lastWritten_ = std::round(startSetPoint_ * 100) / 100;
      lastWriteMs_ = now;
      // With limits 10 to 80 and a thermostat at 5, the run starts at 10 and owes a write.
      targetOwed_ = setPoint_ != startSetPoint_;
      // The first cycle therefore passes no time, however long ago Start was called.
      lastMs_ = now;
      Enter(0);
    }
    const std::int64_t dt = std::max<std::int64_t>(0, now - lastMs_);
    lastMs_ = now;
    Advance(dt, inner);
  }
  // The setpoint of a final "end; T" is still owed after the run has ended.
  if (Active() || (state_ == State::Ended && cause_ == Cause::Finished)) MaybeWrite(now);
  host_.Changed();
}

// The setpoint must already be the one the last step ended on, since a ramp is measured from it.
// The index may be one past the last step.
void ProgramRunner::Enter(int index) {
  step_ = index;
  spentMs_ = 0;
  rampFrom_ = setPoint_;
}

bool ProgramRunner::BandMet(double inner) const {
  if (band_ <= 0) return true;
  // An unknown temperature does not meet a band that is on, so a failed reading makes the step
  // wait.
  return std::isfinite(inner) && std::abs(inner - setPoint_) <= band_;
}

// Passes steps until one still needs time. Say a dwell of 60000 ms has 59000 behind it and 3000
// arrive: it ends and 2000 are left over. If a ramp from 20 to 30 at 6 K/min follows, it lasts
// 100000 ms and the setpoint becomes 20 + 10 * 2000 / 100000 = 20.2.
void ProgramRunner::Advance(std::int64_t dt, double inner) {
  const int n = int(program_.steps.size());
  while (Active() && step_ < n) {
    const ProgramStep& s = program_.steps[size_t(step_)];
    switch (s.kind) {
      case ProgramStep::Band:
        band_ = s.band;
        bandWaitMs_ = s.ms;
        Enter(step_ + 1);
        continue;
      case ProgramStep::Repeat:
        Enter(program_.Next(step_, repeats_));
        continue;
      case ProgramStep::Step:
        setPoint_ = s.temperature;
        targetOwed_ = true;
        Enter(step_ + 1);
        continue;
      case ProgramStep::End:
        if (s.hasTemperature) {
          setPoint_ = s.temperature;
          targetOwed_ = true;
        }
        End(State::Ended, Cause::Finished);
        return;
      case ProgramStep::Ramp:
      case ProgramStep::RampTime:
      case ProgramStep::Dwell:
        break;
    }
    // Asked again for each timed step with the setpoint of that moment. After a "step; 40" the
    // following dwell thus starts counting only when the bath is within the band of 40.
    if (!BandMet(inner)) {
      // The bath lags behind: the step stands still, and the wait has its limit.
      state_ = State::WaitingForBand;
      waitedMs_ += dt;
      if (waitedMs_ >= bandWaitMs_) Pause(Cause::BandTimeout);
      return;
    }
    state_ = State::Running;
    waitedMs_ = 0;
    const std::int64_t total = StepMs();
    spentMs_ += dt;
    // Figured from the ramp's start each time, so rounding does not add up from cycle to cycle. A
    // ramp to the setpoint already held has a total of 0 and skips the division.
    if (spentMs_ < total) {
      if (IsRamp(s.kind))
        setPoint_ = rampFrom_ + (s.temperature - rampFrom_) * double(spentMs_) / double(total);
      return;
    }
    // The step is done; what is left of the interval goes to the next one.
    dt = spentMs_ - total;
    // Set before Enter, which takes the setpoint as the start of the next step.
    if (IsRamp(s.kind)) {
      setPoint_ = s.temperature;
      targetOwed_ = true;
    }
    Enter(step_ + 1);
  }
  // A program need not close with an end step; running out of steps finishes it as well.
  if (Active()) End(State::Ended, Cause::Finished);
}

void ProgramRunner::MaybeWrite(std::int64_t now) {
  // One write at a time: a target owed meanwhile goes at the next cycle.
  if (!begun_ || writePending_ || readPending_) return;
  // Two decimals, as the write command carries them.
  const double value = std::round(setPoint_ * 100) / 100;
  bool due = false;
  if (targetOwed_) {
    // A target equal to the last value written needs no write, but the debt is settled either way.
    due = !written_ || value != lastWritten_;
    targetOwed_ = false;
  } else if (Active() && step_ < int(program_.steps.size()) &&
             IsRamp(program_.steps[size_t(step_)].kind)) {
    // The thermostat keeps its setpoint in memory that wears with writes.
    due = !written_ ||
          (now - lastWriteMs_ >= kWriteIntervalMs && std::abs(value - lastWritten_) >= kMinChange);
  }
  if (!due) return;
  written_ = true;
  lastWritten_ = value;
  lastWriteMs_ = now;
  // Set before the host is called, and both must clear before another write can go out.
  writePending_ = readPending_ = true;
  pendingValue_ = value;
  ++writes_;
  // A ramp's target is where it ends, unless another ramp goes on from there.
  const bool duringRamp =
      Active() && step_ < int(program_.steps.size()) && IsRamp(program_.steps[size_t(step_)].kind);
  host_.WriteSetPoint(value, duringRamp);
}

// An accepted write still waits for its read back. A refused one drops that wait too, otherwise
// MaybeWrite would stay blocked.
void ProgramRunner::WriteAnswered(bool accepted) {
  if (!writePending_) return;
  writePending_ = false;
  if (accepted) return;
  readPending_ = false;
  if (Active()) Pause(Cause::WriteRefused);
}

void ProgramRunner::ReadBack(double value) {
  if (!readPending_) return;
  readPending_ = false;
  // A NaN, meaning the read failed, makes this comparison false and so counts as a mismatch.
  if (std::abs(value - pendingValue_) <= kReadBackTolerance) return;
  if (!Active()) return;
  // Pause clears the detail, so the text is filled in after it and the host is told once more.
  Pause(Cause::ReadBackOff);
  detail_ = Tr(Strings::kProgReadBackDetail)
                .arg(std::isfinite(value) ? Number(value, 2) : QStringLiteral("?"),
                     Number(pendingValue_, 2));
  host_.Changed();
}

void ProgramRunner::Pause(Cause cause) {
  // Done even when the run is not active: the answers of a removed thermostat are not coming, and
  // a wait left open would block the writes after a resume.
  if (cause == Cause::Removed) writePending_ = readPending_ = false;
  if (!Active()) return;
  state_ = State::Paused;
  cause_ = cause;
  detail_.clear();
  host_.Changed();
}

void ProgramRunner::Resume() {
  if (state_ != State::Paused) return;
  state_ = State::Running;
  cause_ = Cause::None;
  detail_.clear();
  // The time spent paused is left out of the step.
  lastMs_ = clock_.ElapsedMs();
  waitedMs_ = 0;
  if (begun_) {
    // Whatever the thermostat was set to meanwhile, the program's setpoint goes back to it.
    written_ = false;
    targetOwed_ = true;
  }
  host_.Changed();
}

void ProgramRunner::Stop(Cause cause) {
  if (Live()) End(State::Ended, cause);
}

// Leaves a target that is still owed in place, so that Cycle can write the last setpoint of a
// finished run.
void ProgramRunner::End(State state, Cause cause, const QString& detail) {
  state_ = state;
  cause_ = cause;
  detail_ = detail;
  host_.Changed();
}

// Measured from where the ramp began, not from the present setpoint, so the total stays fixed: 20
// to 50 at 2 K/min is 900000 ms throughout.
std::int64_t ProgramRunner::StepMs() const {
  if (step_ < 0 || step_ >= int(program_.steps.size())) return 0;
  return Program::StepMs(program_.steps[size_t(step_)], rampFrom_);
}

int ProgramRunner::StepNumber() const {
  if (state_ == State::None) return 0;
  // Past the last step the index equals the step count, so it is held to the last one before
  // counting from 1.
  return std::min(step_, int(program_.steps.size()) - 1) + 1;
}

// The corners ahead with the present moment as time 0. The current step contributes only what is
// left of it, and PlanFrom adds the steps after it.
std::vector<PlanPoint> ProgramRunner::PlanAhead(std::int64_t horizonMs) const {
  std::vector<PlanPoint> points;
  if (!Live()) return points;
  if (!begun_) return program_.Plan(startSetPoint_);
  points.push_back({0, setPoint_});
  const int n = int(program_.steps.size());
  if (step_ >= n) return points;
  const ProgramStep& s = program_.steps[size_t(step_)];
  std::int64_t ms = 0;
  double setPoint = setPoint_;
  if (Timed(s.kind)) {
    ms = std::max<std::int64_t>(0, StepMs() - spentMs_);
    if (IsRamp(s.kind)) setPoint = s.temperature;
    points.push_back({ms, setPoint});
  }
  std::vector<int> repeats = repeats_;
  // A step that takes no time has not been accounted for above, so the plan starts with it rather
  // than after it.
  const int next = Timed(s.kind) ? step_ + 1 : step_;
  program_.PlanFrom(next, repeats, setPoint, ms, horizonMs, &points);
  return points;
}

std::int64_t ProgramRunner::RemainingMs() const {
  if (!Live()) return 0;
  if (!begun_) return program_.PlannedMs(startSetPoint_);
  if (remainingKey_ != std::make_pair(step_, repeats_)) {
    // The steps after this one are planned once per step.
    remainingKey_ = {step_, repeats_};
    const ProgramStep& s = program_.steps[size_t(step_)];
    // The following steps start from the ramp's target, not from the setpoint reached so far.
    const double after = IsRamp(s.kind) ? s.temperature : setPoint_;
    remainingAfter_ =
        program_.PlanFrom(Timed(s.kind) ? step_ + 1 : step_, repeats_, after, 0, -1, nullptr);
  }
  return std::max<std::int64_t>(0, StepMs() - spentMs_) + remainingAfter_;
}

QString ProgramRunner::Number(double value, int decimals) const {
  QString text = QString::number(value, 'f', decimals);
  text.replace(u'.', decimal_);
  return text;
}

QString ProgramRunner::CauseText() const {
  switch (cause_) {
    case Cause::None:
      return QString();
    case Cause::User:
      return Tr(Strings::kProgPausedByUser);
    case Cause::ManualSetPoint:
      return Tr(Strings::kProgManualSetPoint);
    case Cause::Removed:
      return Tr(Strings::kProgRemoved);
    case Cause::WriteRefused:
      return Tr(Strings::kProgWriteRefused);
    case Cause::ReadBackOff:
      // The detail is still empty when Pause first tells the host, and after a restore, so a
      // general text stands in.
      return detail_.isEmpty() ? Tr(Strings::kProgReadBackOff) : detail_;
    case Cause::BandTimeout:
      return Tr(Strings::kProgBandTimeout);
    case Cause::Finished:
      return Tr(Strings::kProgFinished);
    case Cause::Stopped:
      return Tr(Strings::kProgStopped);
    case Cause::Restarted:
      return Tr(Strings::kProgRestarted);
    case Cause::Protection:
      return Tr(Strings::kProgProtection).arg(detail_);
  }
  return QString();
}

QString ProgramRunner::StateText() const {
  switch (state_) {
    case State::None:
      return Tr(Strings::kProgNone);
    case State::Paused:
      return cause_ == Cause::None ? Tr(Strings::kProgPaused)
                                   : Tr(Strings::kProgPausedBecause).arg(CauseText());
    case State::Ended:
      return CauseText();
    case State::BrokenOff:
      return Tr(Strings::kProgBrokenOff).arg(CauseText());
    case State::WaitingForBand:
      return Tr(Strings::kProgWaitingForBand).arg(Number(band_, 2));
    case State::Running:
      break;
  }
  return PositionText();
}

QString ProgramRunner::PositionText() const {
  const QString head = Tr(Strings::kProgStepOf).arg(StepNumber()).arg(int(program_.steps.size()));
  // Before the run begins no step has been entered, so there is no progress to show.
  if (!begun_ || step_ >= int(program_.steps.size())) return head;
  const ProgramStep& s = program_.steps[size_t(step_)];
  const QString progress = Tr(Strings::kProgProgress).arg(ShortTime(spentMs_), ShortTime(StepMs()));
  if (s.kind == ProgramStep::Dwell) return head + Tr(Strings::kProgDwell).arg(progress);
  return head + Tr(Strings::kProgRamp).arg(Number(s.temperature, 2), progress);
}
