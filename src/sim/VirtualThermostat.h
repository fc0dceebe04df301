#pragma once

#include <QByteArray>
#include <cstdint>

class Clock;

// A liquid thermostat as seen over its serial line: registers read and written by text commands,
// and a bath whose temperature follows a heater under PI control. The bath is cooled by a
// constant-temperature cooling machine, so every setpoint of the accepted range is reachable with
// heater power between 0 and 100 %.
//
// Time comes from the clock only: the state is integrated in fixed steps up to the clock's elapsed
// time at every command and on Update(), so a test can run a day of thermostat time in
// milliseconds. The bath does not notice the wall clock being set or its time zone changed.
class VirtualThermostat {
 public:
  // Reply status codes.
  enum Status {
    kOk = 0,
    kBadRequest = 1,
    kBadValue = 2,
    kUnknownPath = 3,
    kUnknownOperation = 4,
    kOutOfRange = 5,
    kSwitchedOff = 6,
  };

  static constexpr double kMinSetPoint = -50.0;
  static constexpr double kMaxSetPoint = 300.0;
  // The band around the setpoint that counts as ready, and how long the bath must stay in it.
  static constexpr double kReadyBand = 0.1;
  static constexpr double kReadyHoldSeconds = 30.0;
  // Above this inner temperature the over-temperature flag (first flag of alm.status) is set.
  static constexpr double kOverTemperature = 305.0;
  static constexpr double kStepSeconds = 0.25;

  // The bath starts at `startTemperature` everywhere, with setpoint `setPoint`.
  explicit VirtualThermostat(const Clock& clock, double startTemperature = 20.0,
                             double setPoint = 25.0);

  // Executes one command line (its CR or LF terminator may be included) and returns the reply
  // "<address> <status> <value>" followed by CR.
  QByteArray HandleCommand(const QByteArray& line);

  // Integrates the state up to the clock's elapsed time. A gap of more than a day (a suspend)
  // integrates only its last day, by which time the bath has long settled.
  void Update();

  double InnerTemperature() const { return inner_; }
  double OuterTemperature() const { return outer_; }
  double Power() const { return power_; }
  double SetPoint() const { return setPoint_; }
  bool Ready() const;
  // Six characters '0' or '1': the flags set by SetAlarmFlags, with the first one also set while
  // the bath is over-temperature.
  QByteArray AlarmStatus() const;

  void SetSetPoint(double value);
  // Switched off, the heater is off and every command is answered with status 6.
  void SetSwitchedOn(bool on);
  // `flags`: up to six characters, '1' raises a flag; other characters and missing ones are '0'.
  void SetAlarmFlags(const QByteArray& flags);
  void SetAmbientTemperature(double value) { ambient_ = value; }
  // How fast the heater at full power warms the bath, K/min (18 by default). The cooling machine
  // and the bath's losses are sized to it, so that the highest setpoint stays reachable: a bath
  // with a weaker heater also cools more slowly, each towards its setpoint at a rate of its own.
  void SetHeaterRate(double kelvinPerMinute);
  double HeaterRate() const { return heaterRate_ * 60.0; }
  // The inner temperature reported drifts this many kelvin off the bath's own (0 by default),
  // as a sensor that has drifted: the bath is regulated as before, the reading is off.
  void SetDrift(double kelvin) { drift_ = kelvin; }
  double Drift() const { return drift_; }
  // Peak amplitude of the measurement noise on the reported temperatures (0 by default); the
  // noise is pseudo-random but repeatable.
  void SetNoise(double amplitude) { noise_ = amplitude; }

 private:
  void Step(double dt);
  // The controller's output set to the power that holds the bath where it is.
  void HoldPower();
  double Measured(double value);
  QByteArray Reply(int status, const QByteArray& value = "0") const;

  const Clock& clock_;
  std::int64_t lastMs_;
  double inner_;
  double outer_;
  double setPoint_;
  double ambient_ = 20.0;
  double power_ = 0.0;
  double heaterRate_;  // K/s at 100 %
  double coolingTau_;  // s
  double innerToOuterTau_;
  double integral_ = 0.0;
  double readySeconds_ = 0.0;
  double noise_ = 0.0;
  double drift_ = 0.0;
  std::uint32_t noiseState_ = 0x2545F491u;
  bool switchedOn_ = true;
  QByteArray flags_ = "000000";
  QByteArray address_ = "00000000";
};
