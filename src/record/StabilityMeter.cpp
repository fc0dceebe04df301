#include "record/StabilityMeter.h"

#include <algorithm>
#include <cmath>

#include "record/RecordingCore.h"

namespace {

constexpr double kMinute = 1.0 / (24 * 60);

}  // namespace

StabilityMeter::StabilityMeter(RecordingCore& core)
    : core_(core), standard_(kStandardMinutes * kMinute) {
  core_.AddObserver(*this);
}

StabilityMeter::~StabilityMeter() {
  core_.RemoveObserver(*this);
}

void StabilityMeter::SetWindowMinutes(int minutes) {
  if (std::find(kWindowMinutes.begin(), kWindowMinutes.end(), minutes) == kWindowMinutes.end())
    return;
  if (minutes == windowMinutes_) return;
  windowMinutes_ = minutes;
  if (minutes == kStandardMinutes)
    picked_.reset();
  else
    picked_.emplace(minutes * kMinute);
  OnChanged();
}

const StabilityWindow& StabilityMeter::Window() const {
  return picked_ ? *picked_ : standard_;
}

double StabilityMeter::RecordOrigin() const {
  return core_.RecordOrigin();
}

double StabilityMeter::ChangeX() const {
  return core_.Recording() ? core_.CurrentX() : SetPointHold::kNone;
}

void StabilityMeter::SetPointRead(double setPoint) {
  if (!std::isfinite(setPoint)) return;
  const std::optional<double> before = setPoint_;
  setPoint_ = setPoint;
  // A ramp's replies are its way, not changes; a first reply has nothing to differ from.
  if (ramping_ || !before || *before == setPoint) return;
  Change(*before, setPoint);
}

void StabilityMeter::SetPointChanged(double setPoint, bool duringRamp) {
  if (!std::isfinite(setPoint)) return;
  const std::optional<double> before = setPoint_;
  setPoint_ = setPoint;
  if (duringRamp) {
    if (!ramping_) {
      CloseHold();
      settling_.Stop();
      ramping_ = true;
      rampFrom_ = before.value_or(setPoint);
    }
    OnChanged();
    return;
  }
  if (ramping_) {
    ramping_ = false;
    Change(rampFrom_, setPoint);
    return;
  }
  if (!before || *before == setPoint) return;
  Change(*before, setPoint);
}

void StabilityMeter::Change(double from, double to) {
  CloseHold();
  if (from == to)
    settling_.Stop();
  else
    settling_.Start(ChangeX(), from, to);
  OnChanged();
}

void StabilityMeter::ThermostatChanged() {
  CloseHold();
  setPoint_.reset();
  ramping_ = false;
  settling_.Stop();
  OnChanged();
}

void StabilityMeter::PointRecorded(int seriesNumber, double x, double y) {
  if (seriesNumber != 1) return;
  standard_.Add(x, y);
  if (picked_) picked_->Add(x, y);
  settling_.Add(x, y);
  if (setPoint_ && !ramping_ && std::isfinite(x)) {
    // The wall-clock moment of the point, as the data line's start line and record time give it.
    const double moment = core_.StartTime() + (x - core_.TimeBase());
    if (!open_) {
      open_.emplace();
      open_->hold.setPoint = *setPoint_;
      open_->hold.start = moment;
      open_->startX = x;
      open_->followsChange = settling_.Active();
    }
    open_->hold.end = moment;
    open_->lastX = x;
    open_->hold.figures.Add(y);
  }
  OnChanged();
}

void StabilityMeter::DataCleared() {
  // The record begins afresh at the start of the month: what was measured in it is gone, and a
  // settling in progress has lost the moment it counts from.
  standard_.Reset();
  if (picked_) picked_->Reset();
  settling_.Stop();
  holds_.clear();
  open_.reset();
  OnChanged();
}

SetPointHold StabilityMeter::Finished(const OpenHold& open) const {
  SetPointHold hold = open.hold;
  // The standard window lies inside the hold once it was held for the window's length.
  if (open.lastX - open.startX >= standard_.Length() && standard_.Full())
    hold.stability = standard_.Stability();
  if (open.followsChange && settling_.Active()) {
    hold.overshoot = settling_.Overshoot();
    if (settling_.Settled()) hold.settlingTime = settling_.SettlingTime();
  }
  return hold;
}

void StabilityMeter::CloseHold() {
  if (!open_) return;
  holds_.push_back(Finished(*open_));
  open_.reset();
}

std::vector<SetPointHold> StabilityMeter::Holds() const {
  std::vector<SetPointHold> holds = holds_;
  if (open_) holds.push_back(Finished(*open_));
  return holds;
}
