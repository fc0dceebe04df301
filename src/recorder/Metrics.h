#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

class Clock;

// What the metrics endpoint tells about one thermostat: the values of its last complete poll
// cycle (the same replies that went into its data file) and its counters.
struct ThermostatMetrics {
  static constexpr int kConditions = 6;
  static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

  QString serial;
  QString product;
  // The place on the bus (label "path"): two thermostats of the same serial number and product
  // are two series, not one.
  QString usbPath;
  bool adapter = false;
  QString file;

  // Absent while `hasValues` is false (no complete cycle yet), and when the last complete cycle
  // is older than kStalePeriods poll periods at the time of the scrape.
  bool hasValues = false;
  double inner = kNone;
  double outer = kNone;
  double power = kNone;
  double setPoint = kNone;
  int ready = -1;  // 0, 1, or -1 when unknown
  // Ready at least once since the setpoint was last changed (or recording began): from then on
  // a temperature away from the setpoint is a fault, not the way there.
  bool settled = false;
  std::array<int, kConditions> protection{-1, -1, -1, -1, -1, -1};  // per condition, -1 unknown
  bool hasStatus = false;
  int lastStatus = 0;

  quint64 cycles = 0;
  quint64 timeouts = 0;
  quint64 errorReplies = 0;
  double lastCycleUnixTime = kNone;     // seconds since 1970
  std::int64_t lastCycleElapsedMs = 0;  // Clock::ElapsedMs at the last complete cycle
  bool fileOk = true;

  // The temperature program run on this thermostat: its state as its metric counts it (0 none),
  // its step (1-based), its setpoint and the nominal time it has left.
  int programState = 0;
  int programStep = 0;
  double programSetPoint = kNone;
  double programRemainingSeconds = kNone;
  quint64 failedWrites = 0;
  quint64 droppedLines = 0;
};

// The condition labels of the six protection flags, counted from the right end of the alarm value.
const std::array<const char*, ThermostatMetrics::kConditions>& ProtectionConditions();

// The metrics of every thermostat present, shared between the recorder (which updates them on
// its own thread) and the endpoint (which renders them on the HTTP server's thread).
class MetricsRegistry {
 public:
  // The values of a thermostat whose last complete cycle is older than this many poll periods
  // are not exported: the metrics never show frozen values, whatever holds up the recorder.
  static constexpr int kStalePeriods = 3;

  enum class Format { Prometheus, OpenMetrics };

  static constexpr const char* kPrometheusType = "text/plain; version=0.0.4; charset=utf-8";
  static constexpr const char* kOpenMetricsType =
      "application/openmetrics-text; version=1.0.0; charset=utf-8";

  void Update(quint64 key, const ThermostatMetrics& metrics);
  // A thermostat that is gone exports nothing.
  void Remove(quint64 key);
  void SetPollPeriodMs(int ms);
  // The program's version and the source revision it was built from.
  void SetBuild(const QString& version, const QString& revision);
  // The clock whose ElapsedMs the thermostats' last cycles were read on; staleness is decided on
  // it at every render. Without one, values do not go stale.
  void SetClock(const Clock* clock);

  QByteArray Render(Format format) const;
  // The format the scraper asked for in its Accept header.
  static Format FormatFor(const QByteArray& accept);

 private:
  mutable std::mutex mutex_;
  std::map<quint64, ThermostatMetrics> thermostats_;
  int pollPeriodMs_ = 2000;
  QString version_;
  QString revision_;
  const Clock* clock_ = nullptr;
};
