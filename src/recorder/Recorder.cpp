#include "recorder/Recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "core/Clock.h"
#include "core/Helper.h"
#include "core/Strings.h"
#include "core/SystemError.h"
#include "core/Timer.h"
#include "hid/HidController.h"
#include "hid/HidDevice.h"
#include "link/Discovery.h"
#include "link/Exchange.h"
#include "link/ExchangeHost.h"
#include "link/Protocol.h"
#include "link/Request.h"
#include "program/ProgramFile.h"
#include "program/ProgramLink.h"
#include "program/ProgramRunner.h"
#include "program/ProgramState.h"
#include "recorder/Metrics.h"
#include "recorder/RecordFile.h"
#include "recorder/RecorderLog.h"
#include "recorder/ThermostatRecord.h"

namespace {

constexpr int kMaxNameAttempts = 100;

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

// The recorder has no window: of discovery's calls only its errors are told, in the log.
DiscoveryHost LogDiscoveryHost(RecorderLog* log) {
  DiscoveryHost host;
  if (log) host.ShowErrorBox = [log](const QString& text) { log->Error(text); };
  return host;
}

}  // namespace

// One thermostat the recorder has seen: its exchange while it is plugged in, its record and data
// file for the whole run, and its metrics.
class Recorder::Thermostat {
 public:
  Thermostat(Recorder& owner, quint64 key, HidDevice* device, const QString& path)
      : owner_(owner),
        key_(key),
        record_(owner.clock_, MakeDotFormat(RegionalFormatSettings()),
                MakeDateFormat(RegionalFormatSettings())),
        dotFormat_(MakeDotFormat(RegionalFormatSettings())) {
    host_.AddValue = [this](const QString& value, int series) { AddValue(value, series); };
    host_.ShowSetPoint = [this](const QString& value) { ShowSetPoint(value); };
    host_.ShowReady = [this](const QString& value) { ShowReady(value); };
    host_.ShowAlarm = [this](const QString& value) { ShowAlarm(value); };
    host_.SetStatusPanelText = [this](StatusPanel panel, const QString& text) {
      SetStatusPanelText(panel, text);
    };
    host_.ShowErrorBox = [this](const QString& text) { ShowErrorBox(text); };
    host_.RequestAnswered = [this](qint32 kind, int status, const QString& value) {
      if (link_) link_->Answered(kind, status, value);
    };
    metrics_.serial = device->SerialNumber();
    metrics_.product = device->ProductName();
    metrics_.usbPath = device->UsbPath();
    metrics_.file = path;
    file_ = owner.writer_->Add(path, [this](const RecordWriter::Outcome& o) { FileWritten(o); });
  }

  ~Thermostat() {
    Detach();
    owner_.writer_->Forget(file_);
  }

  bool SameStrings(HidDevice* device) const {
    return device->SerialNumber() == metrics_.serial && device->ProductName() == metrics_.product;
  }
  HidDevice* Device() const { return device_; }
  const ThermostatMetrics& Metrics() const { return metrics_; }
  QString Name() const { return metrics_.serial; }

  // The device is plugged in: a fresh stretch begins in the file, and the exchange starts with
  // the device the way device selection starts it.
  void Attach(HidDevice* device, bool adapter) {
    device_ = device;
    metrics_.adapter = adapter;
    owner_.writer_->Write(file_, record_.StartStretch());

    exchange_ = std::make_unique<Exchange>(host_, owner_.timers_);
    Exchange& x = *exchange_;
    x.DataTimer().SetInterval(owner_.options_.periodMs);
    x.DataTimer().SetOnTimer([this] { PollTick(); });
    x.Timeout().SetOnTimer([this] { TimeoutTick(); });
    x.SetCurDevice(device);
    device->SetOnData([this](HidDevice* d, quint8 id, const QByteArray& data) {
      exchange_->HidControllerDeviceData(d, id, data);
      AfterReport();
    });
    x.SizeOutReport(device->OutputReportByteLength());
    x.RemoveEveryRequest();
    if (runner_) {
      link_ = std::make_unique<ProgramLink>(x, *runner_);
      // The same thermostat is back: its program goes on, the holdback band holding it until
      // the bath is where the program left it.
      if (runner_->CurrentState() == ProgramRunner::State::Paused &&
          runner_->CurrentCause() == ProgramRunner::Cause::Removed)
        runner_->Resume();
    }
    x.SetAdapterMode(adapter);
    if (adapter) x.SendAdapterSetup();
    BeginCycle();
    for (const qint32 kind : {ReqSetRead, ReqReady, ReqTempInner, ReqTempOuter, ReqPower})
      x.QueueRequest(kind, ReadCommand(kind));
    x.DataTimer().SetEnabled(true);
    Publish();
  }

  // The device went away or the run ends: the cycle in progress is dropped, the file written and
  // closed (it opens again when the thermostat comes back), and no reference to the device stays.
  void Detach() {
    link_.reset();
    if (runner_ && device_ != nullptr) runner_->Removed();
    if (device_ != nullptr) device_->SetOnData(nullptr);
    device_ = nullptr;
    if (exchange_) {
      exchange_->SetCurDevice(nullptr);
      exchange_->DataTimer().SetEnabled(false);
      exchange_->Timeout().SetEnabled(false);
    }
    cycleOpen_ = false;
    record_.BeginCycle();
    metrics_.hasValues = false;
    owner_.writer_->Close(file_);
    owner_.metrics_.Remove(key_);
  }

  // The program runs on this thermostat from now on.
  void SetProgram(ProgramRunner* runner) {
    runner_ = runner;
    if (exchange_ && device_) link_ = std::make_unique<ProgramLink>(*exchange_, *runner_);
  }
  ProgramLink* Link() const { return link_.get(); }

  // The program's state changed: its metrics, and a line in the log when it moved on to another
  // step, paused, went on or ended (not at every cycle).
  void ProgramChanged() {
    if (!runner_) return;
    metrics_.programState = int(runner_->CurrentState());
    metrics_.programStep = runner_->StepNumber();
    metrics_.programSetPoint = runner_->SetPoint();
    metrics_.programRemainingSeconds = double(runner_->RemainingMs()) / 1000.0;
    const auto seen =
        std::make_tuple(runner_->CurrentState(), runner_->CurrentCause(), runner_->StepNumber());
    if (seen != loggedProgram_ && !owner_.stopped_ && !owner_.programQuiet_) {
      loggedProgram_ = seen;
      const QString text = Tr(Strings::kRecProgram).arg(Name(), runner_->StateText());
      if (runner_->CurrentState() == ProgramRunner::State::BrokenOff)
        owner_.log_.Error(text);
      else if (runner_->CurrentState() == ProgramRunner::State::Paused)
        owner_.log_.Warning(text);
      else
        owner_.log_.Notice(text);
    }
    Publish();
  }

  // --- what the exchange hands on
  // -----------------------------------------------------------------
 private:
  void AddValue(const QString& value, int series) {
    NoteReply(false);
    record_.AddValue(value, series);
  }
  void ShowSetPoint(const QString& value) {
    NoteReply(false);
    setPoint_ = ReadNumber(value, dotFormat_);
  }
  void ShowReady(const QString& value) {
    // A thermostat without the ready register answers status 3, which the protocol takes for
    // ready value 2: a normal answer, not an error.
    NoteReply(false, 3);
    const int n = ReadStatus(value);
    ready_ = n == 1 ? 1 : (n == 0 || n == -1 ? 0 : -1);
  }
  void ShowAlarm(const QString& value) {
    NoteReply(false);
    // Counted from the right end of the value, as the window's panel reads it.
    for (int i = 0; i < ThermostatMetrics::kConditions; ++i)
      protection_[size_t(i)] = i < value.size() && value[value.size() - 1 - i] == u'1' ? 1 : 0;
  }
  void SetStatusPanelText(StatusPanel panel, const QString& text) {
    // Status 6: the thermostat is switched off.
    if (panel != StatusPanel::Power || text.isEmpty()) return;
    NoteReply(true);
    LogErrorOnce(text);
  }
  void ShowErrorBox(const QString& text) {
    NoteReply(true);
    LogErrorOnce(text);
  }

  void BeginCycle() {
    record_.BeginCycle();
    cycleOpen_ = true;
    setPoint_ = ThermostatMetrics::kNone;
    ready_ = -1;
    protection_.fill(-1);
  }

  void PollTick() {
    const bool idle = exchange_->Requests().empty();
    exchange_->DataTimerTimer();
    if (!idle || exchange_->Requests().empty()) return;
    // The setpoint too is read every cycle, so that the metrics compare the temperature with the
    // setpoint in force, also after a change at the thermostat itself.
    exchange_->QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
    BeginCycle();
  }

  void TimeoutTick() {
    if (!exchange_->Requests().empty()) {
      ++metrics_.timeouts;
      if (!silent_) owner_.log_.Warning(Tr(Strings::kRecSilent).arg(Name()));
      silent_ = true;
      Publish();
    }
    exchange_->TimeoutTimer();
  }

  void AfterReport() {
    if (cycleOpen_ && exchange_ && exchange_->Requests().empty()) CompleteCycle();
  }

  // Every reply the exchange has handled: its status from the fields the exchange split.
  void NoteReply(bool error, int acceptedStatus = 0) {
    const QStringList& fields = exchange_->ReplyFields();
    int status = -1;
    if (fields.size() >= 2) {
      status = ReadStatus(fields[1]);
      metrics_.hasStatus = true;
      metrics_.lastStatus = status;
    }
    if (error || (status != 0 && status != acceptedStatus)) {
      ++metrics_.errorReplies;
      cycleHadError_ = true;
    }
    if (silent_) {
      silent_ = false;
      owner_.log_.Notice(Tr(Strings::kRecAnswering).arg(Name()));
    }
  }

  // The same error at every cycle is one event, not one line every two seconds.
  void LogErrorOnce(const QString& text) {
    if (loggedErrors_.contains(text)) return;
    loggedErrors_.append(text);
    owner_.log_.Error(Tr(Strings::kRecError).arg(Name(), text));
  }

  void CompleteCycle() {
    cycleOpen_ = false;
    metrics_.inner = record_.Value(1);
    metrics_.outer = record_.Value(2);
    metrics_.power = record_.Value(3);
    if (!std::isnan(setPoint_) && setPoint_ != knownSetPoint_) {
      metrics_.settled = false;
      knownSetPoint_ = setPoint_;
    }
    if (ready_ == 1) metrics_.settled = true;
    metrics_.setPoint = setPoint_;
    metrics_.ready = ready_;
    if (protection_[0] >= 0) LogAlarmChange();
    metrics_.protection = protection_;
    if (const auto line = record_.CompleteCycle()) owner_.writer_->Write(file_, *line);
    ++metrics_.cycles;
    metrics_.lastCycleUnixTime = double(owner_.clock_.UnixMs()) / 1000.0;
    metrics_.lastCycleElapsedMs = owner_.clock_.ElapsedMs();
    metrics_.hasValues = true;
    if (!cycleHadError_) loggedErrors_.clear();
    cycleHadError_ = false;
    Publish();
  }

  void LogAlarmChange() {
    QStringList active;
    static const char* const kTexts[] = {Strings::kAlarmOverheat, Strings::kAlarmLevel,
                                         Strings::kAlarmPump,     Strings::kAlarmHeaters,
                                         Strings::kAlarmAdc,      Strings::kAlarmSensor};
    for (int i = 0; i < ThermostatMetrics::kConditions; ++i)
      if (protection_[size_t(i)] == 1) active.append(Tr(kTexts[i]));
    const QString text = active.join(QStringLiteral(", "));
    if (text == lastAlarm_) return;
    if (text.isEmpty())
      owner_.log_.Notice(Tr(Strings::kRecAlarmCleared).arg(Name()));
    else
      owner_.log_.Warning(Tr(Strings::kRecAlarm).arg(Name(), text));
    lastAlarm_ = text;
  }

  // What the writer did with the file, on the event loop's thread.
  void FileWritten(const RecordWriter::Outcome& o) {
    const QString path = QDir::toNativeSeparators(metrics_.file);
    if (o.vanished) owner_.log_.Warning(Tr(Strings::kRecFileVanished).arg(path));
    const auto began = [&] {
      if (o.failureBegan) owner_.log_.Error(Tr(Strings::kRecFileFailed).arg(path, o.reason));
    };
    const auto ended = [&] {
      if (o.failureEnded) owner_.log_.Notice(Tr(Strings::kRecFileRecovered).arg(path));
    };
    // Both since the last news: told in the order that ends in the file's state now.
    if (o.failing) {
      ended();
      began();
    } else {
      began();
      ended();
    }
    metrics_.failedWrites += quint64(o.failedWrites);
    if (o.droppedLines > 0) {
      metrics_.droppedLines += quint64(o.droppedLines);
      owner_.log_.Warning(Tr(Strings::kRecFileDropped).arg(path).arg(o.droppedLines));
    }
    metrics_.fileOk = !o.failing;
    Publish();
  }

  void Publish() {
    if (device_ != nullptr) owner_.metrics_.Update(key_, metrics_);
  }

  Recorder& owner_;
  quint64 key_;
  ProgramRunner* runner_ = nullptr;
  std::unique_ptr<ProgramLink> link_;
  std::tuple<ProgramRunner::State, ProgramRunner::Cause, int> loggedProgram_{
      ProgramRunner::State::None, ProgramRunner::Cause::None, 0};
  ExchangeHost host_;
  HidDevice* device_ = nullptr;
  std::unique_ptr<Exchange> exchange_;
  ThermostatRecord record_;
  int file_ = -1;  // in the owner's writer
  FormatSettings dotFormat_;
  ThermostatMetrics metrics_;
  bool cycleOpen_ = false;
  bool cycleHadError_ = false;
  bool silent_ = false;
  double setPoint_ = ThermostatMetrics::kNone;
  double knownSetPoint_ = ThermostatMetrics::kNone;
  int ready_ = -1;
  std::array<int, ThermostatMetrics::kConditions> protection_{};
  QString lastAlarm_;
  QStringList loggedErrors_;
};

Recorder::Recorder(HidController& controller, const Clock& clock, TimerFactory& timers,
                   RecorderLog& log, MetricsRegistry& metrics, Options options)
    : controller_(controller),
      clock_(clock),
      timers_(timers),
      log_(log),
      metrics_(metrics),
      options_(std::move(options)),
      discoveryHost_(std::make_unique<DiscoveryHost>(LogDiscoveryHost(&log))),
      idleHost_(std::make_unique<ExchangeHost>()),
      idleExchange_(std::make_unique<Exchange>(*idleHost_, timers)),
      writer_(std::make_unique<RecordWriter>(options_.writerThreads)) {
  options_.periodMs = std::max(options_.periodMs, kMinPollTime);
  metrics_.SetPollPeriodMs(options_.periodMs);
  metrics_.SetClock(&clock_);
  discovery_ = std::make_unique<Discovery>(controller_, *idleExchange_, *discoveryHost_);
  discovery_->CreatePatterns(options_.devicePattern.isEmpty()
                                 ? QString::fromLatin1(Discovery::kDefaultDevicePattern)
                                 : options_.devicePattern);
  discovery_->SetDeviceHandlers([this](HidDevice* d) { Reserved(d); },
                                [this](HidDevice* d) { Released(d); });
  // Reserved by its arrival once the other program lets go of it.
  discovery_->SetBusyHandler([this](HidDevice* d) {
    log_.Warning(Tr(Strings::kRecBusy).arg(d->SerialNumber(), d->ProductName()));
  });
  connect(&controller_, &HidController::DeviceDataError, this, &Recorder::DataError);
}

Recorder::~Recorder() {
  Stop();
}

bool Recorder::Start() {
  controller_.Start();
  if (!options_.program) return true;
  // Every thermostat present has arrived by now; one that arrives later never gets the program.
  if (thermostats_.size() != 1) {
    log_.Error(Tr(Strings::kRecProgramNotOne).arg(options_.devicePattern).arg(thermostats_.size()));
    Stop();
    return false;
  }
  programThermostat_ = thermostats_.front().get();
  programHost_ = std::make_unique<ProgramRunnerHost>();
  runner_ = std::make_unique<ProgramRunner>(clock_, *programHost_);
  programHost_->WriteSetPoint = [this](double setPoint, bool) {
    if (ProgramLink* link = programThermostat_->Link()) link->WriteSetPoint(setPoint);
  };
  // The run's position beside the data files, so that a crash or a restart does not lose it.
  const QString statePath =
      QDir(options_.outputDir).filePath(ProgramStateName(programThermostat_->Name()));
  std::optional<SavedProgram> left;
  const bool stateLeft = QFileInfo(statePath).exists() || QFileInfo(statePath).isSymLink();
  if (stateLeft) {
    if (const auto bytes = StateFile::Read(statePath, SavedProgram::kMaxBytes))
      left = SavedProgram::Read(*bytes);
    if (!left)
      log_.Warning(Tr(Strings::kRecProgramStateUnreadable)
                       .arg(programThermostat_->Name(), QDir::toNativeSeparators(statePath)));
  }
  keeper_ = std::make_unique<ProgramKeeper>(clock_, *runner_, statePath);
  keeper_->SetName(options_.programName);
  programHost_->Changed = [this] {
    programThermostat_->ProgramChanged();
    keeper_->Changed();
  };
  programThermostat_->SetProgram(runner_.get());
  const QString name = programThermostat_->Name();
  // Taking up the run left behind is told in one line of its own.
  programQuiet_ = true;
  if (left && !options_.programResume) {
    // Not taken up: a person decides whether the bath goes through the program again.
    if (!runner_->Restore(left->program, left->position)) runner_->Start(left->program, NAN);
    log_.Warning(
        Tr(Strings::kRecProgramEndedByRestart).arg(name, left->name, runner_->PositionText()));
    runner_->Stop(ProgramRunner::Cause::Restarted);
    programQuiet_ = false;
    return true;
  }
  if (left) {
    const bool same = ProgramFile::Write(left->program) == ProgramFile::Write(*options_.program);
    const bool restored = same && runner_->Restore(left->program, left->position, left->cause);
    programQuiet_ = false;
    if (restored) {
      log_.Notice(
          Tr(Strings::kRecProgramResumed).arg(name, options_.programName, runner_->PositionText()));
      // A run paused for a reason of its own stays paused, as it would have without the restart.
      if (!left->paused || left->cause == ProgramRunner::Cause::Removed) runner_->Resume();
      return true;
    }
    log_.Warning(Tr(Strings::kRecProgramOther).arg(name, QDir::toNativeSeparators(statePath)));
  }
  programQuiet_ = false;
  log_.Notice(Tr(Strings::kRecProgramStarted).arg(name, options_.programName));
  runner_->Start(*options_.program, NAN);
  return true;
}

QString Recorder::ProgramStateName(const QString& serial) {
  return QStringLiteral("program-") + SafeName(serial) + QStringLiteral(".json");
}

void Recorder::Stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto& t : thermostats_) t->Detach();
  writer_->Flush();
}

void Recorder::FlushFiles() {
  writer_->Flush();
}

std::vector<Recorder::Entry> Recorder::Entries() const {
  std::vector<Entry> entries;
  for (const auto& t : thermostats_) {
    const ThermostatMetrics& m = t->Metrics();
    entries.push_back(Entry{m.serial, m.product, m.file, m.usbPath, t->Device() != nullptr});
  }
  return entries;
}

QString Recorder::SafeName(const QString& serial) {
  QString safe;
  for (const QChar c : serial.left(64)) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
    safe += ok ? c : u'_';
  }
  // No hidden file, and never "." or "..".
  if (safe.isEmpty() || safe.startsWith(u'.')) safe.prepend(QStringLiteral("thermostat"));
  return safe;
}

QString Recorder::FileName(const QString& serial, double startTime, int attempt) {
  QString name = SafeName(serial) + u'_' +
                 FormatDateTime(QStringLiteral("yyyy-mm-dd_hh-nn-ss"), startTime, FormatSettings{});
  if (attempt > 1) name += u'-' + QString::number(attempt);
  return name + QStringLiteral(".csv");
}

Recorder::Thermostat* Recorder::Find(HidDevice* device) const {
  for (const auto& t : thermostats_)
    if (t->Device() == device) return t.get();
  return nullptr;
}

// The thermostat whose file a device goes on in: the one of the same serial number, product and
// place on the bus. Of a device whose place is unknown that is decided only when no other device
// of its serial number and product was ever seen; otherwise it gets a file of its own, never
// another device's.
Recorder::Thermostat* Recorder::Known(HidDevice* device) const {
  Thermostat* found = nullptr;
  int sameStrings = 0;
  for (const auto& t : thermostats_) {
    if (!t->SameStrings(device)) continue;
    ++sameStrings;
    if (t->Device() == nullptr && t->Metrics().usbPath == device->UsbPath()) found = t.get();
  }
  if (device->UsbPath().isEmpty() && sameStrings > 1) return nullptr;
  return found;
}

void Recorder::Reserved(HidDevice* device) {
  if (stopped_) return;
  const bool adapter = discovery_->IsAdapter(device);
  Thermostat* thermostat = Known(device);
  if (thermostat == nullptr) {
    const QDir folder(options_.outputDir);
    const double now = clock_.Now();
    QString path;
    int error = 0;
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
      path = folder.filePath(FileName(device->SerialNumber(), now, attempt));
      RecordFile probe(path);
      error = probe.Create();
      if (error != EEXIST) break;
    }
    if (error != 0 && error != EEXIST)
      log_.Error(Tr(Strings::kRecNoFile)
                     .arg(QDir::toNativeSeparators(folder.absolutePath()), SystemErrorText(error)));
    thermostats_.push_back(std::make_unique<Thermostat>(*this, ++nextKey_, device, path));
    thermostat = thermostats_.back().get();
  }
  log_.Notice(Tr(Strings::kRecArrived)
                  .arg(device->SerialNumber(), device->ProductName(),
                       QDir::toNativeSeparators(thermostat->Metrics().file)));
  thermostat->Attach(device, adapter);
}

void Recorder::Released(HidDevice* device) {
  Thermostat* thermostat = Find(device);
  if (thermostat == nullptr) return;
  thermostat->Detach();
  log_.Notice(Tr(Strings::kRecRemoved).arg(device->SerialNumber(), device->ProductName()));
}

void Recorder::DataError(HidDevice* device, int error) {
  if (Thermostat* thermostat = Find(device))
    log_.Error(Tr(Strings::kRecReadError).arg(thermostat->Name(), SystemErrorText(error)));
}

QStringList Recorder::ListMatching(HidController& controller, TimerFactory& timers,
                                   const QString& devicePattern) {
  DiscoveryHost host = LogDiscoveryHost(nullptr);
  ExchangeHost exchangeHost;
  Exchange idle(exchangeHost, timers);
  Discovery discovery(controller, idle, host);
  discovery.CreatePatterns(devicePattern.isEmpty()
                               ? QString::fromLatin1(Discovery::kDefaultDevicePattern)
                               : devicePattern);
  QStringList lines;
  auto line = [&](HidDevice* d) {
    QString text = d->SerialNumber() + u'\t' + d->ProductName();
    if (discovery.IsAdapter(d)) text += QString::fromUtf8(Strings::kAdapterSuffix);
    return text;
  };
  discovery.SetDeviceHandlers([&](HidDevice* d) { lines.append(line(d)); }, nullptr);
  discovery.SetBusyHandler(
      [&](HidDevice* d) { lines.append(line(d) + QString::fromUtf8(Strings::kDeviceBusySuffix)); });
  controller.Start();
  // A device another program holds is told from the event loop, which --list does not run.
  QCoreApplication::sendPostedEvents(&controller, QEvent::MetaCall);
  return lines;
}
