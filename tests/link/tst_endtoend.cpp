#include <QRegularExpression>
#include <QtTest>
#include <cmath>
#include <optional>

#include "LinkFakes.h"
#include "core/Clock.h"
#include "core/Timer.h"
#include "link/Exchange.h"
#include "link/ExchangeHost.h"
#include "link/Request.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"

namespace {

constexpr double kSetPoint = 70.0;

// Judges every value the exchange hands on by the kind it was handed on as: a reply taken for
// the wrong request shows as a value of the wrong shape or far from what the thermostat holds.
class CheckingHost : public ExchangeHost {
 public:
  CheckingHost() {
    AddValue = [this](const QString& value, int series) { CheckValue(value, series); };
    ShowSetPoint = [this](const QString& value) {
      Judge(value == QLatin1String("70.00"), "set point: " + value);
    };
    ShowReady = [this](const QString& value) {
      Judge(Matches(value, "[01]"), "ready: " + value);
      ++cycles;
    };
    ShowAlarm = [this](const QString& value) {
      Judge(value == QLatin1String("000100"), "alarm: " + value);
    };
    EchoReply = [this](const QString& line) {
      // Blanks before the reply separate no fields.
      Judge(Matches(line, " *00000000 0 [01]"), "console: " + line);
    };
    SetStatusPanelText = [this](StatusPanel panel, const QString& text) {
      ++panelTexts;
      panelText[int(panel)] = text;
    };
    ShowErrorBox = [this](const QString&) { ++errors; };
  }
  CheckingHost(const CheckingHost&) = delete;
  CheckingHost& operator=(const CheckingHost&) = delete;

  void CheckValue(const QString& value, int series) {
    const double v = value.toDouble();
    const double inner = thermostat->InnerTemperature();
    const double outer = thermostat->OuterTemperature();
    bool ok = false;
    switch (series) {
      case 1:
        ok = Matches(value, R"(-?\d+\.\d\d)") && Closer(v, inner, outer);
        break;
      case 2:
        ok = Matches(value, R"(-?\d+\.\d\d)") && Closer(v, outer, inner);
        break;
      case 3:
        ok = Matches(value, R"(\d+\.\d)") && v >= 0.0 && v <= 100.0;
        break;
    }
    Judge(ok, QStringLiteral("series %1: %2").arg(series).arg(value));
  }

  void ResetCounts() { right = wrong = errors = cycles = panelTexts = 0; }

  VirtualThermostat* thermostat = nullptr;
  int right = 0;
  int wrong = 0;
  int errors = 0;
  int cycles = 0;
  int panelTexts = 0;
  QString panelText[3];
  QStringList wrongSamples;

 private:
  static bool Matches(const QString& text, const QString& pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
  }
  // Inner and outer temperature tell apart only once they have drifted apart.
  static bool Closer(double v, double own, double other) {
    if (std::abs(own - other) < 1.0) return std::abs(v - own) < 1.0;
    return std::abs(v - own) < std::abs(v - other);
  }
  void Judge(bool ok, const QString& what) {
    if (ok) {
      ++right;
      return;
    }
    ++wrong;
    if (wrongSamples.size() < 10) wrongSamples.append(what);
  }
};

// The exchange polling one virtual thermostat, selected the way device selection does it.
struct Bench {
  Bench(SimFraming framing, int inputLength) : time(EncodeDateTime(2026, 3, 2, 9)) {
    SimDeviceConfig config;
    config.framing = framing;
    config.inputReportByteLength = inputLength;
    if (framing == SimFraming::Adapter) config.productName = QStringLiteral("USB Serial Adapter");
    auto thermostat = std::make_unique<VirtualThermostat>(time, 20.0, kSetPoint);
    thermostat->SetAmbientTemperature(0.0);
    thermostat->SetAlarmFlags("000100");
    host.thermostat = thermostat.get();
    device = std::make_unique<SimHidDevice>(config, std::move(thermostat), time);
    QObject::connect(device.get(), &SimHidDevice::ReadFailed, [this](int) { ++readErrors; });

    AttachSelected(exchange, *device, framing == SimFraming::Adapter);
    StartPolling(exchange);
  }

  // Runs for `minutes`, with the user reading and writing the set point and asking for the ready
  // state in the console once a minute.
  void Run(int minutes) {
    for (int m = 0; m < minutes; ++m) {
      time.Advance(30000);
      exchange.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
      exchange.QueueRequest(ReqSetWrite, SetWriteCommand("70"));
      exchange.QueueRequest(ReqConsole, ConsoleCommand(":00000000 isrdy rd"));
      time.Advance(30000);
    }
  }

  ManualTime time;
  CheckingHost host;
  std::unique_ptr<SimHidDevice> device;
  Exchange exchange{host, time};
  int readErrors = 0;
};

}  // namespace

Q_DECLARE_METATYPE(SimFraming)
Q_DECLARE_METATYPE(std::optional<SimFault>)

class TestEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void pollForAnHour_data();
  void pollForAnHour();
  void switchedOffThermostat();
};

void TestEndToEnd::pollForAnHour_data() {
  QTest::addColumn<SimFraming>("framing");
  QTest::addColumn<int>("inputLength");
  QTest::addColumn<std::optional<SimFault>>("fault");
  QTest::addColumn<int>("everyNth");
  QTest::addColumn<int>("delayMs");
  // How many handed-on values per thousand may be wrong while the fault is on. Replies are
  // matched to requests by their order alone: when two replies answer one request (a reply
  // later than the time-out, two of them relayed together) the ones after it are taken for the
  // requests behind it until the queue runs empty. Garbage that happens to read as a reply, or
  // that is left in front of one, gives a wrong value now and then.
  QTest::addColumn<int>("maxWrongPerMille");
  const std::optional<SimFault> none;
  for (SimFraming framing : {SimFraming::Direct, SimFraming::Adapter}) {
    const char* mode = framing == SimFraming::Direct ? "direct" : "adapter";
    QTest::addRow("%s, no fault", mode) << framing << 65 << none << 0 << 0 << 0;
    QTest::addRow("%s, dropped replies", mode)
        << framing << 65 << std::optional(SimFault::DropReply) << 3 << 0 << 0;
    QTest::addRow("%s, delayed within the time-out", mode)
        << framing << 65 << std::optional(SimFault::DelayReply) << 3 << 1000 << 0;
    QTest::addRow("%s, delayed beyond the time-out", mode)
        << framing << 65 << std::optional(SimFault::DelayReply) << 3 << 2000 << 1000;
    QTest::addRow("%s, split replies", mode)
        << framing << 65 << std::optional(SimFault::SplitReply) << 2 << 0 << 0;
    QTest::addRow("%s, garbage", mode)
        << framing << 65 << std::optional(SimFault::Garbage) << 3 << 0 << 10;
    QTest::addRow("%s, read errors", mode)
        << framing << 65 << std::optional(SimFault::ReadError) << 3 << 0 << 0;
  }
  QTest::newRow("adapter, replies relayed together")
      << SimFraming::Adapter << 65 << std::optional(SimFault::BatchReplies) << 1 << 0 << 1000;
  // Short input reports: replies span several reports and garbage counts reach beyond the data.
  QTest::newRow("adapter, short input reports, garbage")
      << SimFraming::Adapter << 17 << std::optional(SimFault::Garbage) << 3 << 0 << 10;
  QTest::newRow("direct, short input reports, split")
      << SimFraming::Direct << 9 << std::optional(SimFault::SplitReply) << 2 << 0 << 0;
}

// An hour with the fault on, then ten minutes without it: every reply lands on its own request
// or is reported, polling never stops, and the exchange is back in step once the fault is gone.
void TestEndToEnd::pollForAnHour() {
  QFETCH(SimFraming, framing);
  QFETCH(int, inputLength);
  QFETCH(std::optional<SimFault>, fault);
  QFETCH(int, everyNth);
  QFETCH(int, delayMs);
  QFETCH(int, maxWrongPerMille);

  Bench bench(framing, inputLength);
  if (fault) bench.device->SetFault(*fault, everyNth);
  if (delayMs) bench.device->SetDelayedReplyMs(delayMs);

  bench.Run(60);
  const CheckingHost& host = bench.host;
  qInfo("fault hour: %d right, %d wrong, %d errors, %d cycles, %d read errors, %lld commands",
        host.right, host.wrong, host.errors, host.cycles, bench.readErrors,
        static_cast<long long>(bench.device->CommandCount()));
  QVERIFY2(host.wrong * 1000 <= maxWrongPerMille * (host.right + host.wrong),
           qPrintable(host.wrongSamples.join("; ")));
  // 1800 poll ticks in the hour: faults may cut cycles short or make them skip ticks, but the
  // exchange never stops talking.
  QVERIFY(bench.device->CommandCount() >= 1800);
  if (!fault) {
    QCOMPARE(host.errors, 0);
    QVERIFY(host.cycles >= 1799);
  }
  if (fault != SimFault::Garbage) QCOMPARE(host.panelTexts, 0);
  if (fault == SimFault::ReadError) QVERIFY(bench.readErrors > 0);
  if (fault == SimFault::Garbage) QVERIFY(host.errors > 0);

  bench.device->ClearFaults();
  bench.Run(1);  // the replies still under way come in
  bench.host.ResetCounts();
  bench.Run(10);
  QCOMPARE(host.wrong, 0);
  QCOMPARE(host.errors, 0);
  QVERIFY2(host.cycles >= 299, qPrintable(QString::number(host.cycles)));
  QCOMPARE(bench.device->AdapterReady(), framing == SimFraming::Adapter);
}

// Switched off, the thermostat answers everything with status 6: the status bar says so and
// nothing else happens; switched on again, the values come back.
void TestEndToEnd::switchedOffThermostat() {
  for (SimFraming framing : {SimFraming::Direct, SimFraming::Adapter}) {
    Bench bench(framing, 65);
    bench.Run(5);
    bench.device->Thermostat().SetSwitchedOn(false);
    bench.Run(1);
    bench.host.ResetCounts();
    bench.Run(5);
    QCOMPARE(bench.host.right + bench.host.wrong, 5);  // the console echoes the status 6 reply
    QCOMPARE(bench.host.wrong, 5);
    QCOMPARE(bench.host.errors, 0);
    QVERIFY(bench.host.panelTexts >= 5 * 30 * 5);
    QCOMPARE(bench.host.panelText[1], QStringLiteral("Термостат выключен"));

    bench.device->Thermostat().SetSwitchedOn(true);
    bench.host.ResetCounts();
    bench.Run(5);
    QCOMPARE(bench.host.wrong, 0);
    QVERIFY(bench.host.cycles >= 149);
  }
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
