#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "link/Exchange.h"
#include "program/Program.h"
#include "recorder/RecordWriter.h"

class Clock;
class Discovery;
struct DiscoveryHost;
struct ExchangeHost;
class HidController;
class HidDevice;
class MetricsRegistry;
class ProgramKeeper;
class ProgramRunner;
struct ProgramRunnerHost;
class RecorderLog;
class TimerFactory;

// Unattended recording: every thermostat whose product name matches is recorded at once, each by
// an exchange of its own into a data file of its own in the output folder, and its metrics are
// kept in the registry. A thermostat is known by its serial number, product and place on the
// bus: unplugged and plugged back there, it goes on into its file behind a fresh start line; one
// that fails does not stop the others. GUI-thread object: everything runs on the thread of the
// event loop, like the window, but the files are written by the writer's threads.
class Recorder : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMinPollTime = Exchange::kMinPollTime;
  static constexpr int kMaxPollTime = Exchange::kMaxPollTime;

  struct Options {
    QString devicePattern;  // empty: the program's default pattern
    QString outputDir = QStringLiteral(".");
    int periodMs = kMinPollTime;
    // 0: every file is written at once on the event loop's thread (tests on manual time).
    int writerThreads = RecordWriter::kThreads;
    // A temperature program for the one thermostat the pattern matches at the start.
    std::optional<Program> program = std::nullopt;
    QString programName = QString();
    bool programResume = false;
  };

  // What the recorder keeps of one thermostat it has seen.
  struct Entry {
    QString serial;
    QString product;
    QString path;  // of the data file
    QString usbPath;
    bool present = false;
  };

  Recorder(HidController& controller, const Clock& clock, TimerFactory& timers, RecorderLog& log,
           MetricsRegistry& metrics, Options options);
  ~Recorder() override;

  // Starts the controller, which reports every device present as an arrival. With a program,
  // false (and nothing recorded) unless exactly one thermostat matched.
  bool Start();
  // Ends the run: every cycle in progress is dropped, every file written, synced and closed and
  // every device let go. Nothing is recorded afterwards.
  void Stop();

  // Waits until every line recorded so far is written and synced, and what became of it told.
  void FlushFiles();

  std::vector<Entry> Entries() const;

  // The serial number, product name and framing of every matching device the controller reports
  // (for --list), one line each.
  static QStringList ListMatching(HidController& controller, TimerFactory& timers,
                                  const QString& devicePattern);

  // A file name for a record: the serial number (only letters, digits, ".", "_" and "-"; every
  // other character, path separators included, becomes "_") and the start time.
  static QString FileName(const QString& serial, double startTime, int attempt);
  // Where the position of a thermostat's temperature program is kept, beside its data files.
  static QString ProgramStateName(const QString& serial);

 private:
  static QString SafeName(const QString& serial);

  class Thermostat;

  void Reserved(HidDevice* device);
  void Released(HidDevice* device);
  void DataError(HidDevice* device, int error);
  Thermostat* Find(HidDevice* device) const;
  Thermostat* Known(HidDevice* device) const;

  HidController& controller_;
  const Clock& clock_;
  TimerFactory& timers_;
  RecorderLog& log_;
  MetricsRegistry& metrics_;
  Options options_;
  // Discovery selects on an exchange of its own; with the device handlers set it never does, so
  // this one stays idle. Every thermostat's own exchange lives in its Thermostat.
  std::unique_ptr<DiscoveryHost> discoveryHost_;
  std::unique_ptr<ExchangeHost> idleHost_;
  std::unique_ptr<Exchange> idleExchange_;
  std::unique_ptr<Discovery> discovery_;
  // Outlives the thermostats, whose files it writes.
  std::unique_ptr<RecordWriter> writer_;
  std::vector<std::unique_ptr<Thermostat>> thermostats_;
  std::unique_ptr<ProgramRunnerHost> programHost_;
  std::unique_ptr<ProgramRunner> runner_;
  // Follows the runner's changes; destroyed before it.
  std::unique_ptr<ProgramKeeper> keeper_;
  Thermostat* programThermostat_ = nullptr;
  // While a run left behind is taken up: its changes are not logged one by one.
  bool programQuiet_ = false;
  quint64 nextKey_ = 0;
  bool stopped_ = false;
};
