#include <QtTest>
#include <memory>

#include "core/Timer.h"
#include "link/Exchange.h"
#include "link/ExchangeHost.h"
#include "sim/SimHidDevice.h"
#include "testing/ManualTime.h"

namespace {

// Keeps the last value of each kind and counts everything else.
class Host : public ExchangeHost {
 public:
  Host() {
    AddValue = [this](const QString& value, int series) {
      last[series] = value.toDouble();
      ++values[series];
    };
    ShowSetPoint = [this](const QString& value) { setPoint = value; };
    ShowReady = [this](const QString& value) { ready = value; };
    ShowAlarm = [this](const QString& value) { alarm = value; };
    EchoReply = [this](const QString& line) { echoes.append(line); };
    SetStatusPanelText = [this](StatusPanel panel, const QString& text) {
      if (!text.isEmpty()) panels.append(QString::number(int(panel)) + text);
    };
    ShowErrorBox = [this](const QString& text) { errors.append(text); };
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  double last[4] = {};
  int values[4] = {};
  QString setPoint, ready, alarm;
  QStringList echoes, panels, errors;
};

}  // namespace

// The program's own exchange talking to the virtual thermostat, as the demo program does.
class TestSimExchange : public QObject {
  Q_OBJECT

 private slots:
  void pollsForAnHour_data();
  void pollsForAnHour();
};

void TestSimExchange::pollsForAnHour_data() {
  QTest::addColumn<SimFraming>("framing");
  QTest::newRow("direct") << SimFraming::Direct;
  QTest::newRow("adapter") << SimFraming::Adapter;
}

void TestSimExchange::pollsForAnHour() {
  QFETCH(SimFraming, framing);
  ManualTime time(EncodeDateTime(2026, 3, 2, 8));
  SimDeviceConfig config;
  config.framing = framing;
  SimHidDevice device(config, std::make_unique<VirtualThermostat>(time, 20.0, 37.0), time);
  Host host;
  Exchange exchange(host, time);

  // Selection, in the order the device selection follows.
  exchange.SetCurDevice(&device);
  device.SetOnData(exchange.DataHandler());
  exchange.SizeOutReport(device.OutputReportByteLength());
  exchange.RemoveEveryRequest();
  exchange.SetAdapterMode(framing == SimFraming::Adapter);
  if (exchange.AdapterMode()) exchange.SendAdapterSetup();
  exchange.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
  exchange.QueueRequest(ReqReady, ReadCommand(ReqReady));
  exchange.QueueRequest(ReqTempInner, ReadCommand(ReqTempInner));
  exchange.QueueRequest(ReqTempOuter, ReadCommand(ReqTempOuter));
  exchange.QueueRequest(ReqPower, ReadCommand(ReqPower));
  exchange.DataTimer().SetEnabled(true);

  time.Advance(3600 * 1000);
  QCOMPARE(host.errors, QStringList());
  QCOMPARE(host.panels, QStringList());
  QCOMPARE(host.setPoint, QString("37.00"));
  QCOMPARE(host.ready, QString("1"));
  QCOMPARE(host.alarm, QString("000000"));
  // The initial batch, then one value of each series per two-second cycle; the replies of the
  // tick at the end of the hour are still on their way.
  for (int series = 1; series <= 3; ++series) QCOMPARE(host.values[series], 1 + 1799);
  QVERIFY(std::abs(host.last[1] - 37.0) < 0.05);
  QVERIFY(host.last[2] > 25.0 && host.last[2] < 37.0);
  QVERIFY(host.last[3] > 0.0 && host.last[3] < 100.0);

  // The console's line, with its LF, waits behind the poll cycle of the last tick.
  exchange.QueueRequest(ReqConsole, ConsoleCommand(":00000000 set.val wr 40"));
  time.Advance(1000);
  QCOMPARE(host.echoes, QStringList{"00000000 0 40.00"});
  QCOMPARE(device.Thermostat().SetPoint(), 40.0);
}

QTEST_GUILESS_MAIN(TestSimExchange)
#include "tst_simexchange.moc"
