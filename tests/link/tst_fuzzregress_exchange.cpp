// What the fuzz targets found in the exchange: an error box shown for one line of an input report
// lets timer ticks and device events through before the rest of the report is handled.

#include <QtTest>

#include "LinkFakes.h"
#include "core/Timer.h"
#include "link/Exchange.h"
#include "link/Request.h"
#include "testing/ManualTime.h"

namespace {

// Two devices and the exchange, selected and unplugged the way device selection does it.
struct Fixture {
  explicit Fixture(bool adapter) : adapter(adapter) { Select(first); }

  void Select(FakeDevice& d) {
    AttachSelected(exchange, d, adapter);
    StartPolling(exchange);
  }
  void Unplug(FakeDevice& d) {
    d.SetOnData(nullptr);
    exchange.SetCurDevice(nullptr);
    exchange.DataTimer().SetEnabled(false);
    exchange.Timeout().SetEnabled(false);
  }
  QByteArray Input(const QByteArray& text) const {
    return adapter ? AdapterInput(text) : DirectInput(text);
  }

  bool adapter;
  ManualTime time;
  FakeHost host;
  FakeDevice first;
  FakeDevice second;
  Exchange exchange{host, time};
};

}  // namespace

class TestFuzzRegressExchange : public QObject {
  Q_OBJECT

 private slots:
  void deviceSwappedDuringErrorBox_data();
  void deviceSwappedDuringErrorBox();
  void deviceUnpluggedDuringErrorBox();
  void pollTickDuringErrorBox_data();
  void pollTickDuringErrorBox();
};

void TestFuzzRegressExchange::deviceSwappedDuringErrorBox_data() {
  QTest::addColumn<bool>("adapter");
  QTest::newRow("direct") << false;
  QTest::newRow("adapter") << true;
}

// A reply that raises an error box, and while the box is open the device is unplugged and
// another one selected: the rest of the old device's report must not answer the new device's
// requests, and its first command must not go out twice (the second answer would then be taken
// for the reply to the second request).
void TestFuzzRegressExchange::deviceSwappedDuringErrorBox() {
  QFETCH(bool, adapter);
  Fixture f(adapter);
  f.host.whileBoxOpen = [&f] {
    f.host.whileBoxOpen = nullptr;
    f.Unplug(f.first);
    f.Select(f.second);
  };
  const qsizetype firstWrites = f.first.writes.size();

  f.first.Deliver(f.Input("x\r0 0 25.0\r"));

  QCOMPARE(f.host.log.size(), 1);
  QVERIFY(f.host.log[0].startsWith(QStringLiteral("Error ")));
  QCOMPARE(f.exchange.CurDevice(), &f.second);
  QCOMPARE(f.exchange.Requests().size(), std::size_t(5));
  QCOMPARE(f.exchange.Requests().front().Kind, qint32(ReqSetRead));
  // The adapter's set-up report, then the head command once.
  QCOMPARE(f.second.writes.size(), adapter ? 2 : 1);
  QCOMPARE(f.first.writes.size(), firstWrites);
  QVERIFY(f.exchange.Timeout().Enabled());
  QVERIFY(f.exchange.RxText().isEmpty());
}

// Unplugged without a successor: the rest of the report is dropped like a report that arrives
// with no device selected.
void TestFuzzRegressExchange::deviceUnpluggedDuringErrorBox() {
  Fixture f(true);
  f.host.whileBoxOpen = [&f] {
    f.host.whileBoxOpen = nullptr;
    f.Unplug(f.first);
  };
  f.first.Deliver(f.Input("x\r0 0 25.0\r0 0 2"));
  QCOMPARE(f.host.log.size(), 1);
  QCOMPARE(f.exchange.CurDevice(), nullptr);
  // The head was consumed by the line that raised the box; the queue waits for a selection.
  QCOMPARE(f.exchange.Requests().size(), std::size_t(4));
  QVERIFY(f.exchange.RxText().isEmpty());
  QVERIFY(!f.exchange.Timeout().Enabled());
}

void TestFuzzRegressExchange::pollTickDuringErrorBox_data() {
  QTest::addColumn<bool>("adapter");
  QTest::newRow("direct") << false;
  QTest::newRow("adapter") << true;
}

// The last reply of a cycle raises an error box and a poll tick comes while it is open: the new
// cycle's first command goes out once, so that the thermostat's replies stay in step with the
// queue. Sent again after the box, its second reply was recorded as the outer temperature.
void TestFuzzRegressExchange::pollTickDuringErrorBox() {
  QFETCH(bool, adapter);
  Fixture f(adapter);
  f.exchange.RemoveEveryRequest();
  f.exchange.QueueRequest(ReqReady, ReadCommand(ReqReady));
  f.host.whileBoxOpen = [&f] {
    f.host.whileBoxOpen = nullptr;
    f.time.Advance(2500);
  };
  const qsizetype writes = f.first.writes.size();
  // The adapter's report also carries a stray line behind the one that raises the box.
  f.first.Deliver(f.Input(adapter ? "r 2\r0 0 9\r" : "r 2\r"));
  QCOMPARE(f.first.writes.size(), writes + 1);
  QCOMPARE(f.host.log.size(), 1);
  QCOMPARE(f.exchange.Requests().size(), std::size_t(5));
  QCOMPARE(f.exchange.Requests().front().Kind, qint32(ReqTempInner));

  // The thermostat answers what it was sent, in order.
  f.host.log.clear();
  for (const char* reply : {"0 0 25.0", "0 0 24.0", "0 0 10"})
    f.first.Deliver(f.Input(QByteArray(reply) + '\r'));
  QCOMPARE(f.host.log, (QStringList{"AddValue 25.0 1", "AddValue 24.0 2", "AddValue 10 3"}));
  QCOMPARE(f.exchange.Requests().size(), std::size_t(2));
}

QTEST_GUILESS_MAIN(TestFuzzRegressExchange)
#include "tst_fuzzregress_exchange.moc"
