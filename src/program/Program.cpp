#include "program/Program.h"

#include <algorithm>
#include <cmath>

namespace {

// The longest nominal time of one move, a hundred years: limits as wide as a double holds would
// otherwise give a ramp more milliseconds than the plan's clock can count.
constexpr double kMaxMoveMs = 100 * 365.25 * 86400000.0;

// The nominal time of a move from `from` to the step's target.
qint64 MoveMs(const ProgramStep& step, double from) {
  if (step.kind == ProgramStep::RampTime) return step.ms;
  if (step.kind != ProgramStep::Ramp || step.rate <= 0) return 0;
  const double ms = std::abs(step.temperature - from) / step.rate * 60000.0;
  return std::llround(ms < kMaxMoveMs ? ms : kMaxMoveMs);
}

}  // namespace

int Program::Next(int index, std::vector<int>& repeatsLeft) const {
  if (index < 0 || index >= int(steps.size())) return int(steps.size());
  const ProgramStep& step = steps[size_t(index)];
  if (step.kind == ProgramStep::End) return int(steps.size());
  if (step.kind != ProgramStep::Repeat) return index + 1;
  int& left = repeatsLeft[size_t(index)];
  if (left > 0) {
    --left;
    return step.target;
  }
  // A repeat inside another one counts afresh the next time it is reached.
  left = step.times;
  return index + 1;
}

std::vector<int> Program::RepeatCounters() const {
  std::vector<int> counters(steps.size(), 0);
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].kind == ProgramStep::Repeat) counters[i] = steps[i].times;
  return counters;
}

std::vector<PlanPoint> Program::Plan(double startSetPoint) const {
  // The run starts from the thermostat's setpoint, brought into the program's range; unknown, the
  // first move is taken to start where it goes.
  double setPoint = startSetPoint;
  if (!std::isfinite(setPoint)) setPoint = FirstSetPoint();
  if (!std::isfinite(setPoint)) setPoint = tMin;
  setPoint = std::clamp(setPoint, tMin, tMax);
  std::vector<PlanPoint> points{{0, setPoint}};
  PlanFrom(0, RepeatCounters(), setPoint, 0, -1, &points);
  return points;
}

qint64 Program::PlanFrom(int index, std::vector<int> repeats, double setPoint, qint64 startMs,
                         qint64 horizonMs, std::vector<PlanPoint>* points) const {
  qint64 ms = startMs;
  auto add = [&] {
    if (points) points->push_back({ms, setPoint});
  };
  qint64 visits = 0;
  for (int i = index; i >= 0 && i < int(steps.size()) && visits < kMaxVisits; ++visits) {
    if (horizonMs >= 0 && ms > horizonMs) break;
    const ProgramStep& step = steps[size_t(i)];
    switch (step.kind) {
      case ProgramStep::Ramp:
      case ProgramStep::RampTime:
        ms += MoveMs(step, setPoint);
        setPoint = step.temperature;
        add();
        break;
      case ProgramStep::Step:
        setPoint = step.temperature;
        add();
        break;
      case ProgramStep::Dwell:
        ms += step.ms;
        add();
        break;
      case ProgramStep::End:
        if (step.hasTemperature) {
          setPoint = step.temperature;
          add();
        }
        break;
      case ProgramStep::Band:
      case ProgramStep::Repeat:
        break;
    }
    i = Next(i, repeats);
  }
  return ms;
}

qint64 Program::PlannedMs(double startSetPoint) const {
  return Plan(startSetPoint).back().ms;
}

qint64 Program::StepMs(const ProgramStep& step, double from) {
  return step.kind == ProgramStep::Dwell ? step.ms : MoveMs(step, from);
}

double Program::FirstSetPoint() const {
  for (const ProgramStep& step : steps) {
    if (step.kind == ProgramStep::Ramp || step.kind == ProgramStep::RampTime ||
        step.kind == ProgramStep::Step || (step.kind == ProgramStep::End && step.hasTemperature))
      return step.temperature;
    if (step.kind == ProgramStep::End) break;
  }
  return NAN;
}

QString FormatProgramTime(qint64 ms) {
  const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
