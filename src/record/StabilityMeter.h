#pragma once

#include <array>
#include <optional>
#include <vector>

#include "core/Hook.h"
#include "files/SetPointHold.h"
#include "record/RecordObserver.h"
#include "record/SettlingTracker.h"
#include "record/StabilityWindow.h"

class RecordingCore;

// How steady the bath is and how it settled after the last setpoint change, from the inner
// temperatures the recording core records: the stability ±(max − min) / 2 over the last 30
// minutes (the laboratory rule) and over a window the user picks, with mean and standard
// deviation; the settling after each setpoint change; and every setpoint held in the record with
// its figures, for the workbook's summary. O(1) per point.
//
// Setpoint changes come in two ways. The thermostat's setpoint replies (SetPointRead): one that
// differs from the one before is a change, whoever made it (the panel, a program's step, a change
// at the thermostat itself read back later). A temperature program says what it does
// (SetPointChanged): during a ramp there is no settling to measure, and the ramp's end is the
// change that settling counts from.
class StabilityMeter : public RecordObserver {
 public:
  static constexpr int kStandardMinutes = 30;
  static constexpr std::array<int, 4> kWindowMinutes = {5, 10, 30, 60};

  // Observes `core` from now until it is destroyed.
  explicit StabilityMeter(RecordingCore& core);
  ~StabilityMeter() override;
  StabilityMeter(const StabilityMeter&) = delete;
  StabilityMeter& operator=(const StabilityMeter&) = delete;

  // One of kWindowMinutes; any other length is ignored. The picked window fills afresh.
  void SetWindowMinutes(int minutes);
  int WindowMinutes() const { return windowMinutes_; }

  // A setpoint reply of the thermostat, as a number; one that is not a finite number tells
  // nothing.
  void SetPointRead(double setPoint);
  // A program sets `setPoint`: on the way of a ramp (`duringRamp`), or as a step or the ramp's
  // end, from which the settling is measured.
  void SetPointChanged(double setPoint, bool duringRamp);
  // Another thermostat or none is selected: its first setpoint reply is no change.
  void ThermostatChanged();

  const StabilityWindow& Window() const;
  const StabilityWindow& StandardWindow() const { return standard_; }
  const SettlingTracker& Settling() const { return settling_; }
  bool Ramping() const { return ramping_; }
  // Where the record's X axis begins, for showing record times.
  double RecordOrigin() const;
  // Every setpoint held since the record began (or was cleared), the current one last.
  std::vector<SetPointHold> Holds() const;

  // After every recorded inner temperature and every setpoint change.
  Hook<void()> OnChanged;

  void PointRecorded(int seriesNumber, double x, double y) override;
  void DataCleared() override;

 private:
  struct OpenHold {
    SetPointHold hold;
    double startX = 0;
    double lastX = 0;
    bool followsChange = false;
  };
  // The change's record time: now while recording, else that of the next point.
  double ChangeX() const;
  void Change(double from, double to);
  void CloseHold();
  // The figures that depend on where the record stands, filled into the open hold.
  SetPointHold Finished(const OpenHold& open) const;

  RecordingCore& core_;
  StabilityWindow standard_;
  std::optional<StabilityWindow> picked_;  // when its length differs from the standard's
  int windowMinutes_ = kStandardMinutes;
  SettlingTracker settling_;
  std::optional<double> setPoint_;
  bool ramping_ = false;
  double rampFrom_ = 0;
  std::vector<SetPointHold> holds_;
  std::optional<OpenHold> open_;
};
