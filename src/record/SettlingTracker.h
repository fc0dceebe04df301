#pragma once

// The settling after one setpoint change: from the change to the moment the inner temperature
// entered the band around the new setpoint and then stayed inside it for the hold time, with the
// overshoot, the largest excursion beyond the setpoint in the direction of the change (above it
// when heating, below it when cooling). Times are record time in days; temperatures in °C.
class SettlingTracker {
 public:
  static constexpr double kDefaultBand = 0.1;  // K
  static constexpr double kDefaultHold = 5.0 / (24 * 60);

  // A change from `from` to `to` at record time `x`; a change whose moment is not known yet (it
  // came while nothing was recorded) begins at the first point after it: pass NaN.
  void Start(double x, double from, double to, double band = kDefaultBand,
             double hold = kDefaultHold);
  // No change to follow: before the first, during a ramp, or with no thermostat.
  void Stop();
  void Add(double x, double y);

  bool Active() const { return active_; }
  bool Settled() const { return settled_; }
  // Record time of the change (NaN until its first point when it came unrecorded).
  double ChangeX() const { return changeX_; }
  double From() const { return from_; }
  double SetPoint() const { return to_; }
  double Band() const { return band_; }
  // How long the temperature has to stay inside the band, in days.
  double Hold() const { return hold_; }
  // From the change to the moment the temperature entered the band for good; once settled.
  double SettlingTime() const { return settlingTime_; }
  // Since when the temperature is inside the band; NaN while outside it.
  double InsideSince() const { return insideSince_; }
  // In K, 0 when the temperature never went beyond the setpoint.
  double Overshoot() const { return overshoot_; }

 private:
  bool active_ = false;
  bool settled_ = false;
  double changeX_ = 0;
  double from_ = 0;
  double to_ = 0;
  double band_ = kDefaultBand;
  double hold_ = kDefaultHold;
  double insideSince_ = 0;
  double settlingTime_ = 0;
  double overshoot_ = 0;
};
