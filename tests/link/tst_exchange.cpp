#include <QtTest>

#include "LinkFakes.h"
#include "core/Strings.h"
#include "core/Timer.h"
#include "link/Exchange.h"
#include "link/Request.h"
#include "testing/ManualTime.h"

namespace {

// An exchange with a device selected the way device selection does it.
struct Fixture {
  explicit Fixture(bool adapter = false, int length = 65) : device(length) {
    Select(device, adapter);
  }
  void Select(FakeDevice& d, bool adapter) { AttachSelected(exchange, d, adapter); }
  // Answers the head with a direct report and returns what the exchange wrote next.
  void Reply(const QByteArray& text) { device.Deliver(DirectInput(text + "\r")); }
  QStringList Kinds() const {
    QStringList kinds;
    for (const Request& r : exchange.Requests()) kinds.append(QString::number(r.Kind));
    return kinds;
  }

  ManualTime time;
  FakeHost host;
  FakeDevice device;
  Exchange exchange{host, time};
};

QByteArray Zeros(int n) {
  return QByteArray(n, '\0');
}

const QByteArray kInner = ":00000000 dat.t.1 rd\r";

}  // namespace

class TestExchange : public QObject {
  Q_OBJECT

 private slots:
  void timers();
  void outputReports_data();
  void outputReports();
  void adapterSetup();
  void nothingSentWithoutDeviceOrCommand();
  void lineEndBytes_data();
  void lineEndBytes();
  void replySpansTwoDirectReports();
  void endlessLineIsBounded();
  void directReportEndsAtFirstLineEnd();
  void twoLinesInOneAdapterReport();
  void moreLinesThanRequestsAreDropped();
  void adapterCountIsCapped_data();
  void adapterCountIsCapped();
  void reportWithEmptyQueueIsDropped();
  void pollCycleOrder();
  void tickWithOutstandingQueueIsSkipped();
  void tickIgnoredWhenDisabledOrNoDevice();
  void unansweredHeadIsResent();
  void stuckPartialReplyRecovers();
  void textStreamWithoutLineEnd();
  void timeoutAfterQueueEmptiedSendsNothing();
  void userRequestJoinsBehindCycle();
  void newSelectionStartsAfresh();
  void promptTimerEmptiesQueue();
  void emptyingQueueDropsPartialLine_data();
  void emptyingQueueDropsPartialLine();
  void pollTickDuringErrorBox();
};

void TestExchange::timers() {
  Fixture f;
  QCOMPARE(f.exchange.DataTimer().Name(), QStringLiteral("DataTimer"));
  QCOMPARE(f.exchange.DataTimer().Interval(), 2000);
  QCOMPARE(f.exchange.Timeout().Name(), QStringLiteral("Timeout"));
  QCOMPARE(f.exchange.Timeout().Interval(), 1500);
  QVERIFY(!f.exchange.DataTimer().Enabled());
  QVERIFY(!f.exchange.Timeout().Enabled());
}

void TestExchange::outputReports_data() {
  QTest::addColumn<bool>("adapter");
  QTest::addColumn<int>("length");
  QTest::addColumn<QByteArray>("command");
  QTest::addColumn<QList<QByteArray>>("reports");

  QTest::newRow("direct 21 bytes")
      << false << 65 << kInner << QList<QByteArray>{Zeros(1) + kInner + Zeros(43)};
  QTest::newRow("adapter 21 bytes")
      << true << 65 << kInner
      << QList<QByteArray>{QByteArray("\0\x15\0\0\0", 5) + kInner + Zeros(39)};

  // The buffer is cleared once per command: behind the second, shorter payload it still holds
  // the first report's bytes.
  QByteArray console;
  for (int i = 0; i < 70; ++i) console.append(char('A' + i % 26));
  QTest::newRow("adapter 70 bytes")
      << true << 65 << console
      << QList<QByteArray>{
             QByteArray("\0\x3C\0\0\0", 5) + console.left(60),
             QByteArray("\0\x0A\0\0\0", 5) + console.mid(60, 10) + console.mid(10, 50)};
  QTest::newRow("direct 70 bytes")
      << false << 65 << console
      << QList<QByteArray>{Zeros(1) + console.left(64),
                           Zeros(1) + console.mid(64, 6) + console.mid(6, 58)};
  QTest::newRow("adapter long length field")
      << true << 300 << console
      << QList<QByteArray>{QByteArray("\0\x46\0\0\0", 5) + console + Zeros(225)};
  QByteArray big(300, 'x');
  QTest::newRow("adapter length above 255")
      << true << 305 << big << QList<QByteArray>{QByteArray("\0\x2C\x01\0\0", 5) + big};
  QTest::newRow("direct one payload byte")
      << false << 2 << QByteArray("ab\r")
      << QList<QByteArray>{QByteArray("\0a", 2), QByteArray("\0b", 2), QByteArray("\0\r", 2)};
}

void TestExchange::outputReports() {
  QFETCH(bool, adapter);
  QFETCH(int, length);
  QFETCH(QByteArray, command);
  QFETCH(QList<QByteArray>, reports);

  Fixture f(adapter, length);
  f.device.writes.clear();
  f.exchange.SendCommand(command);
  QCOMPARE(f.device.writes, reports);
  QVERIFY(f.exchange.Timeout().Enabled());
}

void TestExchange::adapterSetup() {
  Fixture f(true);
  QCOMPARE(f.device.writes, QList<QByteArray>{QByteArray("\0\0\0bw\x80\x25", 7) + Zeros(58)});
  QVERIFY(!f.exchange.Timeout().Enabled());
  QVERIFY(f.exchange.Requests().empty());

  // Sent after a longer command, the set-up report still carries nothing else.
  f.exchange.SendCommand(QByteArray(64, 'x'));
  f.device.writes.clear();
  f.exchange.SendAdapterSetup();
  QCOMPARE(f.device.writes, QList<QByteArray>{QByteArray("\0\0\0bw\x80\x25", 7) + Zeros(58)});
}

void TestExchange::nothingSentWithoutDeviceOrCommand() {
  Fixture f;
  f.exchange.SendCommand({});
  QVERIFY(f.device.writes.isEmpty());
  QVERIFY(!f.exchange.Timeout().Enabled());

  // Devices without room for a payload byte carry nothing.
  Fixture tooShort(true, 5);
  tooShort.device.writes.clear();
  tooShort.exchange.SendCommand(kInner);
  QVERIFY(tooShort.device.writes.isEmpty());

  f.exchange.SetCurDevice(nullptr);
  f.exchange.QueueRequest(ReqTempInner, kInner);
  f.exchange.SendCommand(kInner);
  f.exchange.SendAdapterSetup();
  QVERIFY(f.device.writes.isEmpty());
  QVERIFY(f.exchange.Requests().empty());
  QVERIFY(!f.exchange.Timeout().Enabled());
}

void TestExchange::lineEndBytes_data() {
  QTest::addColumn<bool>("adapter");
  QTest::addColumn<int>("byte");
  QTest::addColumn<bool>("endsLine");
  for (bool adapter : {false, true}) {
    const char* mode = adapter ? "adapter" : "direct";
    for (int b : {0x00, 0x0A, 0x0D, 0x80, 0xC0, 0xFF})
      QTest::addRow("%s 0x%02X ends", mode, b) << adapter << b << true;
    for (int b : {0x0E, 0x20, 0x7F})
      QTest::addRow("%s 0x%02X text", mode, b) << adapter << b << false;
  }
}

void TestExchange::lineEndBytes() {
  QFETCH(bool, adapter);
  QFETCH(int, byte);
  QFETCH(bool, endsLine);

  Fixture f(adapter);
  f.exchange.QueueRequest(ReqConsole, "c\n");
  const QByteArray text = QByteArray("A 0") + char(byte) + "5";
  // Fill the direct report with text so that no padding zero ends the line.
  f.device.Deliver(adapter ? AdapterInput(text) : text + QByteArray(60, 'z'));
  if (endsLine) {
    QCOMPARE(f.host.log, QStringList{"EchoReply A 0"});
    QVERIFY(f.exchange.Requests().empty());
  } else {
    QVERIFY(f.host.log.isEmpty());
    QCOMPARE(f.exchange.RxText().left(5), text);
  }
}

void TestExchange::replySpansTwoDirectReports() {
  Fixture f;
  f.exchange.QueueRequest(ReqConsole, "c\n");
  const QByteArray first = "A 0 " + QByteArray(60, '1');
  f.device.Deliver(first);
  QVERIFY(f.host.log.isEmpty());
  f.device.Deliver(DirectInput("5\r"));
  QCOMPARE(f.host.log, QStringList{"EchoReply " + QString::fromLatin1(first) + "5"});
  QVERIFY(f.exchange.RxText().isEmpty());
}

// A device that never ends a line cannot make the reply text grow without bound.
void TestExchange::endlessLineIsBounded() {
  Fixture f;
  f.exchange.QueueRequest(ReqConsole, "c\n");
  f.device.Deliver("A 0 " + QByteArray(60, 'a'));
  for (int i = 0; i < Exchange::kMaxRxText / 64 + 1; ++i) f.device.Deliver(QByteArray(64, 'a'));
  QCOMPARE(f.exchange.RxText().size(), Exchange::kMaxRxText);
  f.device.Deliver(DirectInput("\r"));
  QCOMPARE(f.host.log.size(), 1);
  QCOMPARE(f.host.log[0].size(), QStringLiteral("EchoReply ").size() + Exchange::kMaxRxText);
}

void TestExchange::directReportEndsAtFirstLineEnd() {
  Fixture f;
  f.exchange.QueueRequest(ReqTempInner, kInner);
  f.exchange.QueueRequest(ReqTempOuter, ReadCommand(ReqTempOuter));
  f.device.writes.clear();
  f.device.Deliver(DirectInput("A 0 25.3\r\nB 0 19.0\r"));
  QCOMPARE(f.host.log, QStringList{"AddValue 25.3 1"});
  QCOMPARE(f.device.DirectTexts(), QStringList{":00000000 dat.t.2 rd\r"});
  QVERIFY(f.exchange.RxText().isEmpty());
}

void TestExchange::twoLinesInOneAdapterReport() {
  Fixture f(true);
  f.exchange.QueueRequest(ReqTempInner, kInner);
  f.exchange.QueueRequest(ReqTempOuter, ReadCommand(ReqTempOuter));
  f.exchange.QueueRequest(ReqPower, ReadCommand(ReqPower));
  f.device.writes.clear();
  f.device.Deliver(AdapterInput("A 0 1\rB 0 2\r", 12));
  QCOMPARE(f.host.log, (QStringList{"AddValue 1 1", "AddValue 2 2"}));
  QCOMPARE(f.device.writes.size(), 1);
  QCOMPARE(f.device.writes[0].mid(5, 23), QByteArray(":00000000 pid.1.pwr rd\r"));
}

void TestExchange::moreLinesThanRequestsAreDropped() {
  Fixture f(true);
  f.exchange.QueueRequest(ReqTempInner, kInner);
  f.device.writes.clear();
  f.device.Deliver(AdapterInput("A 0 1\rB\rC 0 3", 13));
  QCOMPARE(f.host.log, QStringList{"AddValue 1 1"});
  QVERIFY(f.device.writes.isEmpty());
  QVERIFY(!f.exchange.Timeout().Enabled());
  // Nor is a line begun behind them collected.
  QVERIFY(f.exchange.RxText().isEmpty());
}

void TestExchange::adapterCountIsCapped_data() {
  QTest::addColumn<QByteArray>("data");
  QTest::addColumn<QByteArray>("rxText");
  // 60 text bytes and a line end as the 61st: a count of 200 must not reach it.
  QByteArray full = QByteArray(4, '\0') + QByteArray(60, 'a') + "\r";
  full[0] = char(200);
  QTest::newRow("count 200 on a long report") << full << QByteArray(60, 'a');
  QByteArray shortReport = QByteArray(4, '\0') + "abcdef";
  shortReport[0] = char(60);
  QTest::newRow("count beyond the delivered bytes") << shortReport << QByteArray("abcdef");
  QTest::newRow("count only") << QByteArray(1, char(60)) << QByteArray();
  QTest::newRow("empty report") << QByteArray() << QByteArray();
}

void TestExchange::adapterCountIsCapped() {
  QFETCH(QByteArray, data);
  QFETCH(QByteArray, rxText);
  Fixture f(true);
  f.exchange.QueueRequest(ReqConsole, "c\n");
  f.device.Deliver(data);
  QVERIFY(f.host.log.isEmpty());
  QCOMPARE(f.exchange.RxText(), rxText);
  QCOMPARE(f.exchange.Requests().size(), size_t(1));
}

void TestExchange::reportWithEmptyQueueIsDropped() {
  Fixture f;
  f.exchange.QueueRequest(ReqConsole, "c\n");
  f.exchange.RemoveEveryRequest();
  f.device.writes.clear();
  f.device.Deliver(DirectInput("A 0 1\r"));
  QVERIFY(f.host.log.isEmpty());
  QVERIFY(f.exchange.RxText().isEmpty());
  QVERIFY(!f.exchange.Timeout().Enabled());
  QVERIFY(f.device.writes.isEmpty());

  // Without a device as well, whatever the queue holds; a partial line waits for the next
  // selection, which empties the queue and drops it.
  f.exchange.QueueRequest(ReqConsole, "c\n");
  f.device.Deliver("partial");
  f.exchange.SetCurDevice(nullptr);
  f.device.Deliver(DirectInput("A 0 1\r"));
  QVERIFY(f.host.log.isEmpty());
  QCOMPARE(f.exchange.RxText(), QByteArray("partial"));
}

void TestExchange::pollCycleOrder() {
  Fixture f;
  f.exchange.DataTimer().SetEnabled(true);
  f.time.Advance(1999);
  QVERIFY(f.device.writes.isEmpty());
  f.time.Advance(1);
  for (int reply = 0; reply < 5; ++reply) {
    // Each command goes out only after the reply to the one before.
    QCOMPARE(f.device.writes.size(), reply + 1);
    f.time.Advance(100);
    f.Reply("A 0 " + QByteArray::number(reply));
  }
  QCOMPARE(
      f.device.DirectTexts(),
      (QStringList{":00000000 dat.t.1 rd\r", ":00000000 dat.t.2 rd\r", ":00000000 pid.1.pwr rd\r",
                   ":00000000 alm.status rd\r", ":00000000 isrdy rd\r"}));
  QCOMPARE(f.host.log, (QStringList{"AddValue 0 1", "AddValue 1 2", "AddValue 2 3", "ShowAlarm 3",
                                    "ShowReady 4"}));
  QVERIFY(!f.exchange.Timeout().Enabled());
  f.time.Advance(1500);  // the next tick, 2000 ms after the first
  QCOMPARE(f.device.writes.size(), 6);
}

void TestExchange::tickWithOutstandingQueueIsSkipped() {
  Fixture f;
  f.exchange.DataTimer().SetEnabled(true);
  f.time.Advance(1900);
  f.exchange.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
  f.time.Advance(100);  // the tick at 2000
  QCOMPARE(f.Kinds(), QStringList{"2"});
  f.time.Advance(900);
  f.Reply("A 0 37.0");
  QVERIFY(f.exchange.Requests().empty());
  f.time.Advance(1099);
  QVERIFY(f.exchange.Requests().empty());
  f.time.Advance(1);  // the tick at 4000 starts the next cycle
  QCOMPARE(f.Kinds(), (QStringList{"0", "1", "6", "5", "4"}));
}

void TestExchange::tickIgnoredWhenDisabledOrNoDevice() {
  Fixture f;
  f.exchange.DataTimerTimer();
  QVERIFY(f.exchange.Requests().empty());
  f.exchange.DataTimer().SetEnabled(true);
  f.exchange.SetCurDevice(nullptr);
  f.time.Advance(10000);
  QVERIFY(f.exchange.Requests().empty());
  QVERIFY(f.device.writes.isEmpty());
}

void TestExchange::unansweredHeadIsResent() {
  Fixture f;
  f.exchange.QueueRequest(ReqTempInner, kInner);
  f.exchange.QueueRequest(ReqTempOuter, ReadCommand(ReqTempOuter));
  f.time.Advance(1499);
  QCOMPARE(f.device.writes.size(), 1);
  for (int n = 2; n <= 20; ++n) {
    f.time.Advance(1);
    QCOMPARE(f.device.writes.size(), n);
    f.time.Advance(1499);
  }
  QCOMPARE(f.device.DirectTexts(), QStringList(20, QString::fromLatin1(kInner)));
  QCOMPARE(f.exchange.Requests().size(), size_t(2));
}

// A reply whose line end never comes: the head is re-sent 1500 ms after the report that ended
// nothing, and the abandoned fragment does not prefix the next reply.
void TestExchange::stuckPartialReplyRecovers() {
  for (bool adapter : {false, true}) {
    Fixture f(adapter);
    f.exchange.QueueRequest(ReqTempInner, kInner);
    f.device.writes.clear();
    f.time.Advance(1000);
    const QByteArray fragment = "A 0 2";
    f.device.Deliver(adapter ? AdapterInput(fragment) : fragment + QByteArray(59, '9'));
    f.time.Advance(1499);
    QVERIFY(f.device.writes.isEmpty());
    QVERIFY(!f.exchange.RxText().isEmpty());
    f.time.Advance(1);
    QCOMPARE(f.device.writes.size(), 1);
    QVERIFY(f.exchange.RxText().isEmpty());
    f.device.Deliver(adapter ? AdapterInput("B 0 25.0\r") : DirectInput("B 0 25.0\r"));
    QCOMPARE(f.host.log, QStringList{"AddValue 25.0 1"});
    QVERIFY(f.exchange.Requests().empty());
  }
}

// A device that streams text and never ends a line: the stream puts the re-send off by one
// time-out at most, counted from its first report; then the fragment goes and the head is re-sent.
void TestExchange::textStreamWithoutLineEnd() {
  for (bool adapter : {false, true}) {
    Fixture f(adapter);
    auto text = [&] {
      f.device.Deliver(adapter ? AdapterInput(QByteArray(60, 'x')) : QByteArray(64, 'x'));
    };
    f.exchange.QueueRequest(ReqTempInner, kInner);
    f.device.writes.clear();
    for (int resend = 1; resend <= 2; ++resend) {
      // From the first report on, one every 100 ms: 1500 ms after the first, the head goes again.
      f.time.Advance(100);
      for (int t = 0; t < 1400; t += 100) {
        text();
        f.time.Advance(100);
      }
      text();
      f.time.Advance(99);
      QCOMPARE(f.device.writes.size(), resend - 1);
      f.time.Advance(1);
      QCOMPARE(f.device.writes.size(), resend);
      QVERIFY(f.exchange.RxText().isEmpty());
    }
    QCOMPARE(f.device.DirectTexts().size(), 2);
    f.device.Deliver(adapter ? AdapterInput("B 0 25.0\r") : DirectInput("B 0 25.0\r"));
    QCOMPARE(f.host.log, QStringList{"AddValue 25.0 1"});
    QVERIFY(f.exchange.Requests().empty());
  }
}

void TestExchange::timeoutAfterQueueEmptiedSendsNothing() {
  Fixture f;
  f.exchange.QueueRequest(ReqTempInner, kInner);
  f.exchange.RemoveEveryRequest();
  QVERIFY(f.exchange.Timeout().Enabled());
  f.time.Advance(1500);
  QCOMPARE(f.device.writes.size(), 1);
  QVERIFY(!f.exchange.Timeout().Enabled());
}

void TestExchange::userRequestJoinsBehindCycle() {
  Fixture f;
  f.exchange.DataTimer().SetEnabled(true);
  f.time.Advance(2000);
  f.Reply("A 0 1");
  f.exchange.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
  QCOMPARE(f.Kinds(), (QStringList{"1", "6", "5", "4", "2"}));
  for (int i = 0; i < 4; ++i) f.Reply("A 0 1");
  QCOMPARE(f.device.DirectTexts().last(), QStringLiteral(":00000000 set.val rd\r"));
}

void TestExchange::newSelectionStartsAfresh() {
  Fixture f;
  f.exchange.DataTimer().SetEnabled(true);
  f.time.Advance(2000);
  f.exchange.QueueRequest(ReqConsole, "c\n");
  // The selected device goes away; its requests stay until the next selection.
  f.exchange.SetCurDevice(nullptr);
  f.exchange.DataTimer().SetEnabled(false);
  f.exchange.Timeout().SetEnabled(false);
  QCOMPARE(f.exchange.Requests().size(), size_t(6));
  f.time.Advance(10000);

  FakeDevice adapter;
  f.Select(adapter, true);
  for (qint32 kind : {ReqSetRead, ReqReady, ReqTempInner, ReqTempOuter, ReqPower})
    f.exchange.QueueRequest(kind, ReadCommand(kind));
  QCOMPARE(adapter.writes.size(), 2);
  QCOMPARE(adapter.writes[0].mid(3, 4), QByteArray("bw\x80\x25"));
  QCOMPARE(adapter.writes[1].mid(5, 21), QByteArray(":00000000 set.val rd\r"));
}

void TestExchange::promptTimerEmptiesQueue() {
  Fixture f;
  f.exchange.DataTimer().SetEnabled(true);
  f.time.Advance(2000);
  f.exchange.QueueRequest(ReqConsole, "c\n");
  QCOMPARE(f.exchange.Requests().size(), size_t(6));
  f.exchange.RemoveEveryRequest();
  QVERIFY(f.exchange.Requests().empty());
  const auto sent = f.device.writes.size();
  f.Reply("A 0 25.0");  // the late reply to the removed head
  QVERIFY(f.host.log.isEmpty());
  QCOMPARE(f.device.writes.size(), sent);
}

// The console's prompt timer empties the queue while a poll reply is half relayed: the fragment
// goes with the requests, so that neither the late rest nor the next cycle's first reply is glued
// to it.
void TestExchange::emptyingQueueDropsPartialLine_data() {
  QTest::addColumn<bool>("adapter");
  QTest::newRow("adapter") << true;
  QTest::newRow("direct") << false;
}

void TestExchange::emptyingQueueDropsPartialLine() {
  QFETCH(bool, adapter);
  Fixture f(adapter);
  auto deliver = [&](const QByteArray& text) {
    f.device.Deliver(adapter ? AdapterInput(text) : DirectInput(text));
  };
  f.exchange.DataTimer().SetEnabled(true);
  f.time.Advance(2000);
  // A direct report ends no line only when it is all text.
  const QByteArray part = "00000000 0 2";
  f.device.Deliver(adapter ? AdapterInput(part) : QByteArray(64 - part.size(), ' ') + part);
  QVERIFY(!f.exchange.RxText().isEmpty());
  f.exchange.RemoveEveryRequest();
  QVERIFY(f.exchange.RxText().isEmpty());
  deliver("5.31\r");  // the late rest, with nothing in flight
  f.time.Advance(2000);
  deliver("00000000 0 25.30\r");
  QCOMPARE(f.host.log, QStringList{"AddValue 25.30 1"});
}

// While an error box is open timers go on: a poll tick finds the queue emptied by the reply and
// sends a new head; once the box closes, the rest of the report sends that head again.
void TestExchange::pollTickDuringErrorBox() {
  Fixture f;
  f.exchange.DataTimer().SetEnabled(true);
  f.exchange.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
  f.host.whileBoxOpen = [&f] { f.time.Advance(3000); };
  f.device.writes.clear();
  f.Reply("A 5");
  // Sent once: a second copy would bring a second reply, taken for the next request's.
  QCOMPARE(f.device.DirectTexts(), QStringList(QString::fromLatin1(kInner)));
  QCOMPARE(f.exchange.Requests().size(), size_t(5));
}

QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
