#include "sim/VirtualThermostat.h"

#include <QByteArrayList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/Clock.h"

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kStepMs = static_cast<std::int64_t>(VirtualThermostat::kStepSeconds * 1000);

// The bath: heater rise at full power, the cooling machine it works against, and the coupling to
// the outer circuit, which itself loses heat to the room.
constexpr double kHeaterRate = 0.3;  // °C/s at 100 %
constexpr double kCoolantTemperature = -80.0;
constexpr double kCoolingTau = 2000.0;  // s
constexpr double kInnerToOuterTau = 1000.0;
constexpr double kOuterFollowTau = 300.0;
constexpr double kOuterLossTau = 3000.0;

// PI controller, output in percent.
constexpr double kProportional = 20.0;  // % per °C
constexpr double kIntegral = 0.2;       // % per °C·s

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QList<QByteArray> Tokens(const QByteArray& text) {
  QList<QByteArray> tokens;
  qsizetype i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const qsizetype start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) tokens.append(text.mid(start, i - start));
  }
  return tokens;
}

QByteArray Fixed(double value, int decimals) {
  QByteArray text = QByteArray::number(value, 'f', decimals);
  // A value just below zero must not read "-0.00".
  if (text.startsWith('-') && text.count('0') == text.size() - 2) text.remove(0, 1);
  return text;
}

enum class NumberResult { Ok, NotANumber, OutOfRange };

NumberResult ParseNumber(const QByteArray& token, double& value) {
  std::string_view text(token.constData(), static_cast<size_t>(token.size()));
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.'))
    return NumberResult::NotANumber;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return NumberResult::NotANumber;
  if (ec == std::errc::result_out_of_range) return NumberResult::OutOfRange;
  if (ec != std::errc() || !std::isfinite(value)) return NumberResult::NotANumber;
  if (negative) value = -value;
  return NumberResult::Ok;
}

}  // namespace

VirtualThermostat::VirtualThermostat(const Clock& clock, double startTemperature, double setPoint)
    : clock_(clock),
      lastMs_(clock.ElapsedMs()),
      inner_(startTemperature),
      outer_(startTemperature),
      setPoint_(std::clamp(setPoint, kMinSetPoint, kMaxSetPoint)),
      heaterRate_(kHeaterRate),
      coolingTau_(kCoolingTau),
      innerToOuterTau_(kInnerToOuterTau) {
  // The thermostat has been running before: its controller already holds the power that keeps
  // the bath where it is, so a bath that starts at its setpoint stays there.
  HoldPower();
}

void VirtualThermostat::HoldPower() {
  integral_ =
      std::clamp((inner_ - kCoolantTemperature) / coolingTau_ / heaterRate_ * 100.0, 0.0, 100.0);
  power_ = integral_;
}

void VirtualThermostat::SetHeaterRate(double kelvinPerMinute) {
  if (!(kelvinPerMinute > 0) || !std::isfinite(kelvinPerMinute)) return;
  Update();
  heaterRate_ = kelvinPerMinute / 60.0;
  coolingTau_ = kCoolingTau * kHeaterRate / heaterRate_;
  innerToOuterTau_ = kInnerToOuterTau * kHeaterRate / heaterRate_;
  HoldPower();
}

void VirtualThermostat::Update() {
  const std::int64_t nowMs = clock_.ElapsedMs();
  if (nowMs <= lastMs_) return;
  lastMs_ = std::max(lastMs_, nowMs - kMsPerDay);
  const std::int64_t steps = (nowMs - lastMs_) / kStepMs;
  for (std::int64_t i = 0; i < steps; ++i) Step(kStepSeconds);
  // The part of a step that is left over is integrated with the next call.
  lastMs_ += steps * kStepMs;
}

void VirtualThermostat::Step(double dt) {
  if (switchedOn_) {
    const double error = setPoint_ - inner_;
    const double unclamped = kProportional * error + integral_;
    // Integrate only while the output is not pushed further into its limit (anti-windup).
    if ((unclamped < 100.0 || error < 0) && (unclamped > 0.0 || error > 0))
      integral_ = std::clamp(integral_ + kIntegral * error * dt, -100.0, 200.0);
    power_ = std::clamp(kProportional * error + integral_, 0.0, 100.0);
  } else {
    power_ = 0.0;
    integral_ = 0.0;
  }
  const double innerRate = heaterRate_ * power_ / 100.0 -
                           (inner_ - kCoolantTemperature) / coolingTau_ -
                           (inner_ - outer_) / innerToOuterTau_;
  const double outerRate =
      (inner_ - outer_) / kOuterFollowTau + (ambient_ - outer_) / kOuterLossTau;
  inner_ += innerRate * dt;
  outer_ += outerRate * dt;
  if (switchedOn_ && std::abs(inner_ - setPoint_) <= kReadyBand)
    readySeconds_ = std::min(readySeconds_ + dt, kReadyHoldSeconds);
  else
    readySeconds_ = 0.0;
}

bool VirtualThermostat::Ready() const {
  return readySeconds_ >= kReadyHoldSeconds;
}

QByteArray VirtualThermostat::AlarmStatus() const {
  QByteArray status = flags_;
  if (inner_ > kOverTemperature) status[0] = '1';
  return status;
}

void VirtualThermostat::SetSetPoint(double value) {
  Update();
  const double clamped = std::clamp(value, kMinSetPoint, kMaxSetPoint);
  if (clamped != setPoint_) readySeconds_ = 0.0;
  setPoint_ = clamped;
}

void VirtualThermostat::SetSwitchedOn(bool on) {
  Update();
  switchedOn_ = on;
}

void VirtualThermostat::SetAlarmFlags(const QByteArray& flags) {
  for (int i = 0; i < 6; ++i) flags_[i] = (i < flags.size() && flags[i] == '1') ? '1' : '0';
}

double VirtualThermostat::Measured(double value) {
  if (noise_ <= 0.0) return value;
  noiseState_ ^= noiseState_ << 13;
  noiseState_ ^= noiseState_ >> 17;
  noiseState_ ^= noiseState_ << 5;
  const double unit = static_cast<double>(noiseState_) / 4294967295.0 * 2.0 - 1.0;
  return value + noise_ * unit;
}

QByteArray VirtualThermostat::Reply(int status, const QByteArray& value) const {
  return address_ + ' ' + QByteArray::number(status) + ' ' + value + '\r';
}

QByteArray VirtualThermostat::HandleCommand(const QByteArray& line) {
  Update();
  if (!switchedOn_) return Reply(kSwitchedOff);

  QByteArray text = line;
  while (text.endsWith('\r') || text.endsWith('\n')) text.chop(1);
  const QList<QByteArray> tokens = Tokens(text);
  if (tokens.size() < 3) return Reply(kBadRequest);
  const QByteArray& address = tokens[0];
  if (address.size() != 9 || address[0] != ':' ||
      !std::all_of(address.begin() + 1, address.end(), IsHexDigit))
    return Reply(kBadRequest);

  const QByteArray& path = tokens[1];
  const QByteArray& operation = tokens[2];
  const bool writable = path == "set.val";
  if (!writable && path != "dat.t.1" && path != "dat.t.2" && path != "pid.1.pwr" &&
      path != "alm.status" && path != "isrdy")
    return Reply(kUnknownPath);
  if (operation != "rd" && operation != "wr") return Reply(kUnknownOperation);

  if (operation == "rd") {
    if (tokens.size() != 3) return Reply(kBadRequest);
    if (path == "dat.t.1") return Reply(kOk, Fixed(Measured(inner_ + drift_), 2));
    if (path == "dat.t.2") return Reply(kOk, Fixed(Measured(outer_), 2));
    if (path == "pid.1.pwr") return Reply(kOk, Fixed(power_, 1));
    if (path == "alm.status") return Reply(kOk, AlarmStatus());
    if (path == "isrdy") return Reply(kOk, Ready() ? "1" : "0");
    return Reply(kOk, Fixed(setPoint_, 2));
  }

  if (!writable) return Reply(kUnknownOperation);
  if (tokens.size() == 3) return Reply(kBadValue);
  if (tokens.size() > 4) return Reply(kBadRequest);
  double value = 0.0;
  switch (ParseNumber(tokens[3], value)) {
    case NumberResult::NotANumber:
      return Reply(kBadValue);
    case NumberResult::OutOfRange:
      return Reply(kOutOfRange);
    case NumberResult::Ok:
      break;
  }
  if (value < kMinSetPoint || value > kMaxSetPoint) return Reply(kOutOfRange);
  SetSetPoint(value);
  return Reply(kOk, Fixed(setPoint_, 2));
}
