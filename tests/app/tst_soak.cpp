#include <QActionGroup>
#include <QMenu>
#include <QPointer>
#include <QtTest>
#include <algorithm>
#include <array>

#include "AppFixture.h"
#include "app/TSettingsFrm.h"
#include "chart/ChartSeries.h"
#include "files/RecoveryLog.h"
#include "link/Discovery.h"
#include "link/Exchange.h"

// A week of recording through the main window, with the virtual thermostat's faults switching on
// and off and the device unplugged and plugged back twice. The thermostat's clock runs fast on
// manual time, so the week takes seconds.
//
// What the device side sees is kept by a probe around the device: every command the thermostat
// executes, which of its replies a fault took, and every report written and read. From that it
// judges each poll cycle (a run of the five poll commands) as it ends, and the exchange's pace.

namespace {

constexpr int kFaultCount = 6;
constexpr std::array<SimFault, kFaultCount> kFaults = {SimFault::DropReply,  SimFault::DelayReply,
                                                       SimFault::SplitReply, SimFault::BatchReplies,
                                                       SimFault::Garbage,    SimFault::ReadError};
// Rates prime to the five commands of a cycle, so that each fault meets every command in turn.
constexpr std::array<int, kFaultCount> kFaultRates = {7, 11, 3, 6, 13, 9};

const std::array<QByteArray, 5> kPollCommands = {":00000000 dat.t.1 rd", ":00000000 dat.t.2 rd",
                                                 ":00000000 pid.1.pwr rd",
                                                 ":00000000 alm.status rd", ":00000000 isrdy rd"};

// The device-side view of the exchange, fed by the device that the window talks to.
struct WireProbe {
  // Set by the fixture: the window whose lines are counted, the time the device runs on.
  TMainFrm* frm = nullptr;
  const ManualTime* time = nullptr;
  bool adapter = false;

  // Faults as the device applies them: each hits every nth reply from its switching on.
  std::array<int, kFaultCount> rate{};
  std::array<int, kFaultCount> counter{};

  // The cycle under way: the values line count when it began, the commands seen so far, and
  // whether every reply so far came back untouched.
  bool cycleOpen = false;
  qsizetype cycleLinesAtStart = 0;
  int cycleCommands = 0;
  bool cycleClean = false;
  QByteArray lastCommand;

  std::int64_t cycles = 0;       // cycles that ended while recording
  std::int64_t fastCycles = 0;   // of them, those at the shortest poll period
  std::int64_t cleanCycles = 0;  // of them, those whose five replies all came back untouched
  std::int64_t faultedReplies = 0;
  QStringList failures;  // the first few broken rules, with the moment they were seen

  // The exchange's pace: the last moment a report was written or read, and whether requests were
  // outstanding since.
  bool tracking = false;
  std::int64_t lastActivityMs = 0;
  bool busy = false;
  std::int64_t longestBusyGapMs = 0;
  std::int64_t longestIdleGapMs = 0;
  qsizetype longestRxText = 0;

  void Fail(const QString& what) {
    if (failures.size() < 10)
      failures << QStringLiteral("at %1 ms: %2").arg(time->NowMs()).arg(what);
  }

  void SetFault(SimHidDevice* device, int fault, int everyNth) {
    device->SetFault(kFaults[fault], everyNth);
    rate[fault] = everyNth;
    counter[fault] = 0;
  }

  // Whether the fault that the device applies to its next reply loses or delays it. A split reply
  // arrives whole, only in two reports.
  bool NextReplyFaulted() {
    bool faulted = false;
    for (int i = 0; i < kFaultCount; ++i) {
      if (rate[i] <= 0 || ++counter[i] < rate[i]) continue;
      counter[i] = 0;
      const SimFault fault = kFaults[i];
      if (fault == SimFault::SplitReply) continue;
      if (fault == SimFault::BatchReplies && !adapter) continue;
      faulted = true;
    }
    return faulted;
  }

  // A cycle ends where the next begins, or where recording or the device goes away. Only a
  // cycle that ran while recording from its first command counts.
  void EndCycle() {
    if (!cycleOpen) return;
    cycleOpen = false;
    if (!frm->Record().Recording()) return;
    ++cycles;
    fastCycles += frm->DataTimer().Interval() == Exchange::kMinPollTime;
    const qsizetype lines = frm->Values().Count() - cycleLinesAtStart;
    if (lines > 1) Fail(QStringLiteral("a cycle wrote %1 lines").arg(lines));
    if (!cycleClean || cycleCommands != int(kPollCommands.size())) return;
    ++cleanCycles;
    if (lines != 1) {
      Fail(QStringLiteral("a cycle whose replies all came wrote %1 lines").arg(lines));
      return;
    }
    // Its own three values, nothing of another cycle yet.
    const QString line = frm->Values().LastLine();
    if (line.count(QStringLiteral("; ")) != 3) Fail(QStringLiteral("incomplete line: ") + line);
  }

  // Called for every command the thermostat executes, before its reply is on the way.
  void Executed(const QByteArray& command) {
    const bool faulted = NextReplyFaulted();
    faultedReplies += faulted;
    // A re-sent first command belongs to the cycle it began.
    if (command == kPollCommands[0] && lastCommand != kPollCommands[0]) {
      EndCycle();
      cycleOpen = frm->Record().Recording();
      cycleLinesAtStart = frm->Values().Count();
      cycleCommands = 0;
      cycleClean = true;
    }
    lastCommand = command;
    if (!cycleOpen) return;
    if (cycleCommands >= int(kPollCommands.size()) || kPollCommands[cycleCommands] != command)
      cycleClean = false;
    ++cycleCommands;
    if (faulted) cycleClean = false;
  }

  // While requests are outstanding, every write follows the last write or read within one
  // time-out; at rest the next cycle's first write follows within one poll period.
  void Written() {
    const std::int64_t now = time->NowMs();
    if (tracking) {
      const std::int64_t gap = now - lastActivityMs;
      if (busy) {
        longestBusyGapMs = std::max(longestBusyGapMs, gap);
        if (gap > Exchange::kTimeoutInterval)
          Fail(QStringLiteral("no write for %1 ms with requests outstanding").arg(gap));
      } else {
        longestIdleGapMs = std::max(longestIdleGapMs, gap);
        if (gap > frm->DataTimer().Interval()) Fail(QStringLiteral("no poll for %1 ms").arg(gap));
      }
    }
    tracking = true;
    lastActivityMs = now;
    busy = true;
  }

  void Read() {
    lastActivityMs = time->NowMs();
    busy = !frm->Link().Requests().empty();
    longestRxText = std::max(longestRxText, frm->Link().RxText().size());
  }

  // The window's state has changed under the exchange (a new poll period, a device gone): the
  // pace is measured afresh from now.
  void Restart() {
    tracking = false;
    busy = false;
  }

  // A stall shows also when nothing is written at all any more.
  void CheckPace() {
    if (!tracking) return;
    const std::int64_t gap = time->NowMs() - lastActivityMs;
    if (busy && gap > Exchange::kTimeoutInterval)
      Fail(QStringLiteral("stalled for %1 ms with requests outstanding").arg(gap));
    if (!busy && gap > frm->DataTimer().Interval())
      Fail(QStringLiteral("no poll for %1 ms").arg(gap));
  }
};

// The virtual device, with the probe watching what it executes and writes.
class ProbedDevice : public SimHidDevice {
 public:
  ProbedDevice(SimDeviceConfig config, ManualTime& time, WireProbe& probe, QObject* parent)
      : SimHidDevice(std::move(config), std::make_unique<VirtualThermostat>(time, 20.0, 37.0), time,
                     parent),
        probe_(probe) {}

  bool WriteReport(const QByteArray& report) override {
    if (!Plugged()) return SimHidDevice::WriteReport(report);
    probe_.Written();
    // The thermostat executes a command when the report that ends it arrives; its reply leaves
    // later, from a timer.
    const std::int64_t before = CommandCount();
    const bool written = SimHidDevice::WriteReport(report);
    for (std::int64_t i = before; i < CommandCount(); ++i)
      probe_.Executed(Commands()[Commands().size() - std::size_t(CommandCount() - i)]);
    return written;
  }

 private:
  WireProbe& probe_;
};

// A series' first chunk of points: 32 blocks of 64 points, 408 bytes each.
constexpr qsizetype kFirstChunkBytes = 32 * 408;

struct SoakFixture : AppFixture {
  WireProbe probe;
  SimDeviceConfig config;
  QPointer<SimHidDevice> device;
  int errorBoxes = 0;

  explicit SoakFixture(bool adapter) {
    probe.time = &time;
    probe.adapter = adapter;
    if (adapter) {
      config.productName = QStringLiteral("USB Serial Adapter");
      config.serialNumber = QStringLiteral("AD-1");
      config.framing = SimFraming::Adapter;
    } else {
      config.productName = QStringLiteral("Lab Thermostat");
      config.serialNumber = QStringLiteral("KV-1");
    }
    // Replies that fault hits are not lost to the test: every error box is accepted and counted.
    dialogs.SetAllowErrors(true);
  }

  // Plugs the device in; the window selects it on its arrival, as the only thermostat.
  void Plug() {
    probe.rate.fill(0);
    probe.counter.fill(0);
    device = controller.Plug(std::make_unique<ProbedDevice>(config, time, probe, &controller));
    device->Thermostat().SetNoise(0.05);
    // Every report the window reads passes the probe on its way to the exchange's own handler,
    // which the selection has just attached.
    device->SetOnData([this, forward = frm->Link().DataHandler()](HidDevice* d, quint8 id,
                                                                  const QByteArray& data) {
      forward(d, id, data);
      probe.Read();
    });
  }

  void Unplug() {
    probe.EndCycle();
    probe.Restart();
    controller.Unplug(device);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The poll period as the settings dialog's OK sets it.
  void SetPollTime(int ms) {
    frm->SettingsFrm()->edPollingTime->setText(QString::number(ms));
    frm->SettingsFrm()->OkBtnClick();
    frm->ApplyPollTime();
    probe.Restart();
  }

  // What must hold at any moment of the recording.
  void CheckAtRest(qsizetype& worstBytesPerCycle) {
    probe.CheckPace();
    errorBoxes += int(dialogs.History().size());
    dialogs.Clear();
    const Exchange& link = frm->Link();
    if (link.Requests().size() > kPollCommands.size())
      probe.Fail(QStringLiteral("%1 requests queued").arg(link.Requests().size()));
    if (link.RxText().size() > 2 * config.inputReportByteLength)
      probe.Fail(QStringLiteral("reply text of %1 bytes").arg(link.RxText().size()));
    if (device && device->PendingDeliveries() > 8)
      probe.Fail(QStringLiteral("%1 replies pending").arg(device->PendingDeliveries()));
    if (controller.Present().size() > 1 || frm->DeviceSelection().Devices().size() > 1)
      probe.Fail(QStringLiteral("more than one device held"));
    const qsizetype lines = frm->Values().Count();
    if (lines < 1000) return;
    // A series takes its points in chunks of 2048; the first chunk of each is there from the
    // first point on.
    qsizetype bytes = frm->Values().Lines().AllocatedBytes() - 3 * kFirstChunkBytes;
    for (int n = 1; n <= 3; ++n)
      bytes += qsizetype(frm->GraphPage->Series(n)->Points().MemoryBytes());
    worstBytesPerCycle = std::max(worstBytesPerCycle, bytes / lines);
  }
};

// One stretch of the schedule: a poll period, how long it runs, and which faults are on.
struct Phase {
  int pollMs;
  std::int64_t durationMs;
  int faults;  // bit i: kFaults[i] on at kFaultRates[i]
};

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr int kAllFaults = (1 << kFaultCount) - 1;

// One plugged stretch, a third of the week: every fault on its own and all together at the 2 s
// poll period, then the rest at 60 s with the faults coming and going.
std::vector<Phase> Stretch() {
  std::vector<Phase> phases;
  phases.push_back({2000, 20 * kMinute, 0});
  for (int i = 0; i < kFaultCount; ++i) {
    phases.push_back({2000, 20 * kMinute, 1 << i});
    phases.push_back({2000, 5 * kMinute, 0});
  }
  phases.push_back({2000, 30 * kMinute, kAllFaults});
  phases.push_back({2000, 10 * kMinute, 0});
  std::int64_t used = 0;
  for (const Phase& p : phases) used += p.durationMs;
  const std::int64_t third = 7 * 24 * kHour / 3;
  const std::int64_t slow = 4 * kHour;
  for (int k = 0; used < third; ++k) {
    const std::int64_t d = std::min(slow, third - used);
    phases.push_back({60000, d, k % 2 ? 0 : 1 << (k / 2 % kFaultCount)});
    used += d;
  }
  return phases;
}

}  // namespace

class TestSoak : public QObject {
  Q_OBJECT

 private slots:
  void weekOfRecording_data();
  void weekOfRecording();
  void deviceMenuKeepsOneGroup();
};

void TestSoak::weekOfRecording_data() {
  QTest::addColumn<bool>("adapter");
  // Syncing the recovery file every poll cycle costs most of a row's time; one row shows it.
  QTest::addColumn<bool>("recovery");
  QTest::newRow("direct thermostat, with recovery file") << false << true;
  QTest::newRow("thermostat behind an adapter") << true << false;
}

void TestSoak::weekOfRecording() {
  QFETCH(bool, adapter);
  QFETCH(bool, recovery);
  SoakFixture f(adapter);
  TMainFrm& frm = f.Create();
  f.probe.frm = &frm;
  // As the program runs: the unsaved record kept in a recovery file all week.
  const QDir recoveryFolder(f.dir.filePath(QStringLiteral("data")));
  if (recovery) frm.StartRecovery(recoveryFolder.path());
  f.controller.Start();
  qsizetype worstBytesPerCycle = 0;
  std::int64_t recordedMs = 0;
  qsizetype objects = -1;
  const std::vector<Phase> stretch = Stretch();
  QCOMPARE(stretch.back().faults, 0);

  for (int plug = 0; plug < 3; ++plug) {
    f.Plug();
    QVERIFY(frm.DeviceSelection().CurDevice() == f.device.data());
    // The selection's own requests first; then the record goes on from where it stopped.
    f.time.Advance(1000);
    QVERIFY(!frm.Record().Recording());
    frm.GraphPage->RecordBtnClick();
    QVERIFY(frm.Record().Recording());
    // A device that comes back leaves nothing behind of the one before: no menu item, timer or
    // other object of the window's more than the first time.
    QCoreApplication::processEvents();
    const qsizetype now = frm.findChildren<QObject*>().size();
    if (objects < 0) objects = now;
    QCOMPARE(now, objects);

    for (const Phase& phase : stretch) {
      if (frm.DataTimer().Interval() != phase.pollMs) f.SetPollTime(phase.pollMs);
      for (int i = 0; i < kFaultCount; ++i)
        f.probe.SetFault(f.device, i, phase.faults & (1 << i) ? kFaultRates[i] : 0);
      // Checked every ten minutes, when the window also gets its events: a redraw of the chart
      // at most, since nothing in between redraws or rescans anything.
      for (std::int64_t done = 0; done < phase.durationMs; done += 10 * kMinute) {
        const std::int64_t step = std::min(10 * kMinute, phase.durationMs - done);
        f.time.Advance(step);
        recordedMs += step;
        QCoreApplication::processEvents();
        f.CheckAtRest(worstBytesPerCycle);
        QVERIFY2(f.probe.failures.isEmpty(), qPrintable(f.probe.failures.join(u'\n')));
      }
    }
    // At rest after the quiet end of the stretch: nothing queued, nothing half read, no reply on
    // its way and no time-out running.
    f.time.Advance(1000);
    QVERIFY(frm.Link().Requests().empty());
    QVERIFY(frm.Link().RxText().isEmpty());
    QVERIFY(!frm.Timeout().Enabled());
    QCOMPARE(f.device->PendingDeliveries(), 0);
    if (plug == 1) {
      // The second time the device goes in the middle of a cycle, with every fault on and
      // replies on their way.
      f.SetPollTime(Exchange::kMinPollTime);
      for (int i = 0; i < kFaultCount; ++i) f.probe.SetFault(f.device, i, kFaultRates[i]);
      for (int i = 0; i < 1000 && frm.Link().Requests().size() < 3; ++i) f.time.Advance(10);
      QVERIFY(frm.Link().Requests().size() >= 3);
    }
    // Unplugging stops the recording; the device object goes with its reservation.
    f.Unplug();
    QVERIFY(!frm.Record().Recording());
    QVERIFY(f.device.isNull());
    QVERIFY(frm.DeviceSelection().Devices().empty());
    QVERIFY(!frm.DataTimer().Enabled());
    QVERIFY(!frm.Timeout().Enabled());
    f.time.Advance(10 * kMinute);
  }

  QVERIFY2(f.probe.failures.isEmpty(), qPrintable(f.probe.failures.join(u'\n')));
  qInfo(
      "%lld cycles (%lld at 2 s), %lld with every reply, %lld faulted replies, %d error boxes, "
      "longest gap %lld ms busy / %lld ms at rest, longest reply text %lld bytes, "
      "%lld bytes per cycle, %lld lines",
      (long long)f.probe.cycles, (long long)f.probe.fastCycles, (long long)f.probe.cleanCycles,
      (long long)f.probe.faultedReplies, f.errorBoxes, (long long)f.probe.longestBusyGapMs,
      (long long)f.probe.longestIdleGapMs, (long long)f.probe.longestRxText,
      (long long)worstBytesPerCycle, (long long)frm.Values().Count());
  QVERIFY(recordedMs >= 7 * 24 * kHour - kMinute);
  QVERIFY(f.probe.fastCycles > 15000);
  // The faults left most cycles whole, and every one of them gave its line.
  QVERIFY(f.probe.cleanCycles > f.probe.cycles / 2);
  QVERIFY(f.probe.faultedReplies > 5000);
  // A cycle's line of about 31 bytes with its 4-byte offset, its three points of 16 and their
  // block summaries, the line store's growth room of an eighth, and the series' last chunks of
  // 4096 points, which at a few ten thousand cycles still weigh some bytes per cycle.
  QVERIFY2(worstBytesPerCycle <= 110, qPrintable(QString::number(worstBytesPerCycle)));

  // Saving the week and opening it again gives back the same text; until the save, the recovery
  // file held what the save writes.
  const LineStore recorded = frm.Values().Lines();
  const QString path = f.dir.filePath(QStringLiteral("week.csv"));
  if (recovery) frm.Recovery()->WaitForWriter();
  const QStringList left = recoveryFolder.entryList({QStringLiteral("*.csv")}, QDir::Files);
  QCOMPARE(left.size(), recovery ? 1 : 0);
  QFile recoveryFile(recovery ? recoveryFolder.filePath(left[0]) : QString());
  QVERIFY(!recovery || recoveryFile.open(QIODevice::ReadOnly));
  f.dialogs.ExpectSaveFile(path);
  frm.SaveActionExecute();
  QVERIFY(!frm.Record().Modified());
  QFile saved(path);
  QVERIFY(saved.open(QIODevice::ReadOnly));
  if (recovery) QVERIFY(recoveryFile.readAll() == saved.readAll());
  if (recovery) frm.Recovery()->WaitForWriter();
  QVERIFY(recoveryFolder.entryList({QStringLiteral("*.csv")}, QDir::Files).isEmpty());
  f.dialogs.ExpectOpenFile(path);
  frm.OpenActionExecute();
  QCOMPARE(f.dialogs.Pending(), 0);
  const LineStore& opened = frm.Values().Lines();
  QCOMPARE(opened.Count(), recorded.Count());
  qsizetype dataLines = 0;
  for (qsizetype i = 0; i < recorded.Count(); ++i) {
    if (opened.LineUtf8(i) != recorded.LineUtf8(i))
      QFAIL(qPrintable(QStringLiteral("line %1: %2 read back as %3")
                           .arg(i)
                           .arg(recorded.Line(i), opened.Line(i))));
    dataLines += !recorded.LineUtf8(i).startsWith('>');
  }
  QCOMPARE(recorded.Count() - dataLines, qsizetype(3));
  // Every data line came back as a point of the inner temperature.
  QCOMPARE(qsizetype(frm.GraphPage->Series(1)->Count()), dataLines);
}

// Every device that comes or goes rebuilds the thermostat menu, which keeps its items and their
// one group and nothing of the menus before.
void TestSoak::deviceMenuKeepsOneGroup() {
  AppFixture f;
  TMainFrm& frm = f.Create();
  f.controller.Start();
  for (int i = 0; i < 3; ++i) {
    SimHidDevice* device = f.PlugThermostat();
    f.time.Advance(1000);
    f.controller.Unplug(device);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  f.PlugThermostat();
  QCOMPARE(frm.DevPopup->actions().size(), 1);
  QCOMPARE(frm.DevPopup->findChildren<QActionGroup*>().size(), 1);
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
