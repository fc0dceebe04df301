#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <memory>
#include <optional>

class RecorderLog;
class SimHidController;
class Timer;
class TimerFactory;

// What a lab (or a test) plays on the demo's virtual thermostats from outside a running
// `vestaplot-record --demo --demo-events FILE`: the file tells, a line each, which protection
// conditions a thermostat has raised and how far its inner temperature reading has drifted:
//
//   # serial    what
//   KV-104517   alarm pump level
//   KV-A20931   drift 1.5
//
// The file holds the whole wanted state. It is read again whenever its bytes change (checked
// every second); a thermostat it does not name, or every one when the file is emptied or removed,
// is normal again. It is outside input: only a regular file is read, never more than kMaxBytes,
// and a line that cannot be read is logged and left out.
class DemoEvents {
 public:
  static constexpr int kCheckIntervalMs = 1000;
  static constexpr qsizetype kMaxBytes = 64 * 1024;
  static constexpr double kMaxDrift = 100.0;

  struct State {
    std::array<bool, 6> raised{};  // in the order of the metrics' condition labels
    double drift = 0;
    bool operator==(const State&) const = default;
  };
  using States = std::map<QString, State>;

  // The states the text asks for; `errors` gets a text for every line that cannot be read.
  static States Parse(const QByteArray& text, QStringList* errors);

  DemoEvents(QString path, SimHidController& controller, TimerFactory& timers, RecorderLog& log);
  ~DemoEvents();
  DemoEvents(const DemoEvents&) = delete;
  DemoEvents& operator=(const DemoEvents&) = delete;

  // Reads the file now and applies it when its bytes changed since the last time.
  void Check();

 private:
  void Apply(const States& states);

  QString path_;
  SimHidController& controller_;
  RecorderLog& log_;
  std::unique_ptr<Timer> timer_;
  std::optional<QByteArray> last_;
  QString lastProblem_;
  States applied_;
};
