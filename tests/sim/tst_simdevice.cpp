#include <QtTest>
#include <memory>
#include <vector>

#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "testing/ManualTime.h"

namespace {

constexpr int kLength = 65;
const QByteArray kReadSet(":00000000 set.val rd\r");
const QByteArray kSetReply("00000000 0 25.00\r");

// Output reports of a command, cut the way the program cuts them: the buffer is zero-filled once,
// so a shorter last payload leaves the bytes of the report before behind it.
std::vector<QByteArray> Reports(const QByteArray& command, SimFraming framing,
                                int length = kLength) {
  const bool adapter = framing == SimFraming::Adapter;
  const int offset = adapter ? 5 : 1;
  const int payload = length - offset;
  QByteArray buffer(length, '\0');
  std::vector<QByteArray> reports;
  for (qsizetype pos = 0; pos < command.size(); pos += payload) {
    const qsizetype n = std::min<qsizetype>(payload, command.size() - pos);
    buffer.replace(offset, n, command.mid(pos, n));
    if (adapter) {
      buffer[1] = static_cast<char>(n & 0xFF);
      buffer[2] = static_cast<char>(n >> 8);
    }
    reports.push_back(buffer);
  }
  return reports;
}

QByteArray SetupReport(int length = kLength) {
  QByteArray report(length, '\0');
  report[3] = 'b';
  report[4] = 'w';
  report[5] = char(0x80);
  report[6] = char(0x25);
  return report;
}

QByteArray Padded(const QByteArray& text, int size = kLength - 1) {
  return text + QByteArray(size - text.size(), '\0');
}

QByteArray AdapterData(const QByteArray& payload) {
  return Padded(char(payload.size()) + QByteArray(3, '\0') + payload);
}

// One virtual thermostat on a device, with every input report it delivers kept.
struct Rig {
  explicit Rig(SimFraming framing = SimFraming::Direct, int length = kLength) {
    SimDeviceConfig config;
    config.framing = framing;
    config.outputReportByteLength = length;
    config.inputReportByteLength = length;
    device = std::make_unique<SimHidDevice>(
        config, std::make_unique<VirtualThermostat>(time, 20.0, 25.0), time);
    device->SetOnData([this](HidDevice*, quint8 id, const QByteArray& data) {
      QCOMPARE(id, quint8(0));
      received.push_back(data);
    });
    if (framing == SimFraming::Adapter) device->WriteReport(SetupReport(length));
  }
  void Send(const QByteArray& command) {
    for (const QByteArray& r : Reports(command, device->Config().framing, length()))
      QVERIFY(device->WriteReport(r));
  }
  int length() const { return device->OutputReportByteLength(); }

  ManualTime time;
  std::unique_ptr<SimHidDevice> device;
  std::vector<QByteArray> received;
};

// The text of direct reports up to the first line end, and the payloads of adapter reports.
QByteArray DirectText(const std::vector<QByteArray>& reports) {
  QByteArray text;
  for (const QByteArray& r : reports) {
    for (char c : r) {
      if (static_cast<quint8>(c) < 0x0E || static_cast<quint8>(c) > 0x7F) return text;
      text += c;
    }
  }
  return text;
}

QByteArray AdapterPayload(const std::vector<QByteArray>& reports) {
  QByteArray payload;
  for (const QByteArray& r : reports) payload += r.mid(4, std::min<int>(quint8(r[0]), 60));
  return payload;
}

}  // namespace

class TestSimDevice : public QObject {
  Q_OBJECT

 private slots:
  void repliesAfterTheDelayNeverInsideTheWrite();
  void directFraming();
  void adapterFraming();
  void commandAcrossReports_data();
  void commandAcrossReports();
  void adapterStreamsSeveralCommands();
  void refusesWrongWritesAndOverlongLines();
  void handlerMayWriteTheNextCommand();
  void dropAndDelay();
  void splitReply_data();
  void splitReply();
  void batchedReplies();
  void garbage();
  void readError();
  void unplugCancelsPendingReplies();
  void randomReportsGetWellFormedReplies();
};

void TestSimDevice::repliesAfterTheDelayNeverInsideTheWrite() {
  Rig rig;
  rig.Send(kReadSet);
  QVERIFY(rig.received.empty());
  QCOMPARE(rig.device->PendingDeliveries(), 1);
  rig.time.Advance(rig.device->ReplyDelayMs() - 1);
  QVERIFY(rig.received.empty());
  rig.time.Advance(1);
  QCOMPARE(rig.received.size(), size_t(1));
  QCOMPARE(rig.device->PendingDeliveries(), 0);
  QCOMPARE(rig.device->Commands().back(), QByteArray(":00000000 set.val rd"));
}

void TestSimDevice::directFraming() {
  Rig rig;
  rig.Send(kReadSet);
  rig.time.Advance(100);
  // The data after the report ID: the reply, CR, zeros.
  QCOMPARE(rig.received, std::vector<QByteArray>{Padded(kSetReply)});

  // Shorter input reports carry a longer reply in several full reports.
  Rig narrow(SimFraming::Direct, 9);
  narrow.Send(kReadSet);
  narrow.time.Advance(100);
  const std::vector<QByteArray> expected = {"00000000", " 0 25.00", Padded("\r", 8)};
  QCOMPARE(narrow.received, expected);
}

void TestSimDevice::adapterFraming() {
  Rig rig(SimFraming::Adapter);
  QVERIFY(rig.device->AdapterReady());
  QCOMPARE(rig.device->AdapterBaudRate(), 9600);
  rig.Send(kReadSet);
  rig.time.Advance(100);
  QCOMPARE(rig.received, std::vector<QByteArray>{AdapterData(kSetReply)});
  QCOMPARE(int(rig.received[0][0]), kSetReply.size());

  // Before its set-up report an adapter relays nothing.
  SimDeviceConfig config;
  config.framing = SimFraming::Adapter;
  ManualTime time;
  SimHidDevice fresh(config, std::make_unique<VirtualThermostat>(time), time);
  int delivered = 0;
  fresh.SetOnData([&](HidDevice*, quint8, const QByteArray&) { ++delivered; });
  for (const QByteArray& r : Reports(kReadSet, SimFraming::Adapter)) fresh.WriteReport(r);
  time.Advance(5000);
  QCOMPARE(delivered, 0);
  QVERIFY(fresh.Commands().empty());
  QCOMPARE(fresh.ReportsWritten(), 1);
  // A command cut off by the set-up report is not finished by what follows it.
  QByteArray head = Reports(":00000000 set.val wr 99", SimFraming::Adapter)[0];
  fresh.WriteReport(SetupReport());
  fresh.WriteReport(head);
  fresh.WriteReport(SetupReport());
  for (const QByteArray& r : Reports(kReadSet, SimFraming::Adapter)) fresh.WriteReport(r);
  time.Advance(100);
  QCOMPARE(delivered, 1);
  QCOMPARE(fresh.Commands(), std::vector<QByteArray>{":00000000 set.val rd"});
}

void TestSimDevice::commandAcrossReports_data() {
  QTest::addColumn<SimFraming>("framing");
  QTest::newRow("direct") << SimFraming::Direct;
  QTest::newRow("adapter") << SimFraming::Adapter;
}

void TestSimDevice::commandAcrossReports() {
  QFETCH(SimFraming, framing);
  Rig rig(framing);
  // A 70-byte console command: its last report holds stale bytes of the first behind the LF.
  const QByteArray command = ":00000000 set.val wr" + QByteArray(70 - 23, ' ') + "42\n";
  QCOMPARE(command.size(), 70);
  const int before = rig.device->ReportsWritten();
  rig.Send(command);
  QCOMPARE(rig.device->ReportsWritten() - before, 2);
  rig.time.Advance(100);
  QCOMPARE(rig.device->Commands().size(), size_t(1));
  QCOMPARE(rig.device->Thermostat().SetPoint(), 42.0);
  QCOMPARE(rig.received.size(), size_t(1));
  const QByteArray reply =
      framing == SimFraming::Direct ? DirectText(rig.received) : AdapterPayload(rig.received);
  QVERIFY(reply.startsWith("00000000 0 42.00"));
  // The stale bytes behind the line end are not taken into the next command.
  rig.Send(kReadSet);
  rig.time.Advance(100);
  QCOMPARE(rig.device->Commands().back(), QByteArray(":00000000 set.val rd"));
}

void TestSimDevice::adapterStreamsSeveralCommands() {
  Rig rig(SimFraming::Adapter);
  rig.Send(":00000000 set.val wr 30\r:00000000 set.val rd\r");
  rig.time.Advance(100);
  QCOMPARE(rig.device->Commands().size(), size_t(2));
  QCOMPARE(AdapterPayload(rig.received), QByteArray("00000000 0 30.00\r00000000 0 30.00\r"));
  // Each reply is its own report.
  QCOMPARE(rig.received.size(), size_t(2));
}

void TestSimDevice::refusesWrongWritesAndOverlongLines() {
  Rig rig;
  QVERIFY(!rig.device->WriteReport(QByteArray(64, 'x')));
  QVERIFY(!rig.device->WriteReport(QByteArray(66, 'x')));
  QVERIFY(!rig.device->WriteReport(QByteArray()));
  QCOMPARE(rig.device->ReportsWritten(), 0);

  // A line without an end beyond the line buffer is answered as no request, then all is well.
  rig.Send(QByteArray(1000, 'x') + '\r');
  rig.time.Advance(100);
  QCOMPARE(DirectText(rig.received), QByteArray("00000000 1 0"));
  QVERIFY(rig.device->Commands().back().size() <= SimHidDevice::kMaxCommandLength);
  rig.received.clear();
  rig.Send(kReadSet);
  rig.time.Advance(100);
  QCOMPARE(rig.received, std::vector<QByteArray>{Padded(kSetReply)});

  // An adapter's length field beyond its report reads only the report.
  Rig adapter(SimFraming::Adapter);
  QByteArray report = Reports(kReadSet, SimFraming::Adapter)[0];
  report[1] = char(0xFF);
  report[2] = char(0xFF);
  QVERIFY(adapter.device->WriteReport(report));
  adapter.time.Advance(100);
  QCOMPARE(AdapterPayload(adapter.received), kSetReply);
}

void TestSimDevice::handlerMayWriteTheNextCommand() {
  Rig rig;
  int replies = 0;
  rig.device->SetOnData([&](HidDevice*, quint8, const QByteArray& data) {
    QCOMPARE(data, Padded(kSetReply));
    if (++replies < 50) rig.Send(kReadSet);
  });
  rig.Send(kReadSet);
  rig.time.Advance(60000);
  QCOMPARE(replies, 50);
  QCOMPARE(rig.device->CommandCount(), 50);
}

void TestSimDevice::dropAndDelay() {
  Rig rig;
  rig.device->SetFault(SimFault::DropReply, 2);
  for (int i = 0; i < 4; ++i) {
    rig.Send(kReadSet);
    rig.time.Advance(1000);
  }
  // Every second reply is lost; the commands were all carried out.
  QCOMPARE(rig.received.size(), size_t(2));
  QCOMPARE(rig.device->CommandCount(), 4);
  rig.device->ClearFaults();

  rig.received.clear();
  rig.device->SetFault(SimFault::DelayReply);
  rig.Send(kReadSet);
  rig.time.Advance(1500);
  QVERIFY(rig.received.empty());
  rig.time.Advance(500);
  QCOMPARE(rig.received, std::vector<QByteArray>{Padded(kSetReply)});

  // Switched off, replies come on time again.
  rig.device->SetFault(SimFault::DelayReply, 0);
  rig.received.clear();
  rig.Send(kReadSet);
  rig.time.Advance(rig.device->ReplyDelayMs());
  QCOMPARE(rig.received.size(), size_t(1));
}

void TestSimDevice::splitReply_data() {
  QTest::addColumn<SimFraming>("framing");
  QTest::newRow("direct") << SimFraming::Direct;
  QTest::newRow("adapter") << SimFraming::Adapter;
}

void TestSimDevice::splitReply() {
  QFETCH(SimFraming, framing);
  Rig rig(framing);
  rig.device->SetFault(SimFault::SplitReply);
  rig.Send(kReadSet);
  rig.time.Advance(100);
  QCOMPARE(rig.received.size(), size_t(2));
  if (framing == SimFraming::Direct) {
    // The first report is text to its end, so the line goes on in the second; the line read is
    // the reply behind blanks.
    const QByteArray first = rig.received[0];
    QVERIFY(std::all_of(first.begin(), first.end(), [](char c) { return c >= 0x0E; }));
    const QByteArray text = DirectText(rig.received);
    QCOMPARE(text.size(), 64 + 8);
    QCOMPARE(text.trimmed() + '\r', kSetReply);
    QVERIFY(!rig.received[1].startsWith(kSetReply.left(8)));
  } else {
    QVERIFY(quint8(rig.received[0][0]) > 0);
    QVERIFY(quint8(rig.received[1][0]) > 0);
    QCOMPARE(AdapterPayload(rig.received), kSetReply);
  }
}

void TestSimDevice::batchedReplies() {
  Rig rig(SimFraming::Adapter);
  rig.device->SetFault(SimFault::BatchReplies);
  rig.Send(kReadSet);
  rig.time.Advance(1000);
  QVERIFY(rig.received.empty());
  rig.Send(":00000000 isrdy rd\r");
  rig.time.Advance(100);
  // Two replies in one adapter report.
  QCOMPARE(rig.received, std::vector<QByteArray>{AdapterData(kSetReply + "00000000 0 0\r")});

  // A lone held reply goes out when the hold time is over.
  rig.received.clear();
  rig.Send(kReadSet);
  rig.time.Advance(2999);
  QVERIFY(rig.received.empty());
  rig.time.Advance(100);
  QCOMPARE(rig.received, std::vector<QByteArray>{AdapterData(kSetReply)});

  // Direct reports end at their first line end, so a direct device does not batch.
  Rig direct;
  direct.device->SetFault(SimFault::BatchReplies);
  direct.Send(kReadSet);
  direct.time.Advance(100);
  QCOMPARE(direct.received, std::vector<QByteArray>{Padded(kSetReply)});
}

void TestSimDevice::garbage() {
  Rig a(SimFraming::Adapter), b(SimFraming::Adapter);
  for (Rig* rig : {&a, &b}) {
    rig->device->SetFault(SimFault::Garbage, 2);
    for (int i = 0; i < 4; ++i) {
      rig->Send(kReadSet);
      rig->time.Advance(100);
    }
  }
  QCOMPARE(a.received.size(), size_t(4));
  QCOMPARE(a.received[0], AdapterData(kSetReply));
  QCOMPARE(a.received[2], AdapterData(kSetReply));
  QCOMPARE(a.received[1].size(), 64);
  QVERIFY(a.received[1] != a.received[3]);
  QVERIFY(a.received[1] != AdapterData(kSetReply));
  // Repeatable: the same seed gives the same bytes.
  QCOMPARE(a.received, b.received);
}

void TestSimDevice::readError() {
  ManualTime time;
  SimHidController controller;
  SimHidDevice* device = controller.Plug(std::make_unique<SimHidDevice>(
      SimDeviceConfig{}, std::make_unique<VirtualThermostat>(time), time));
  QSignalSpy errors(&controller, &HidController::DeviceDataError);
  int delivered = 0;
  device->SetFault(SimFault::ReadError);
  // A device nobody reads cannot fail a read.
  for (const QByteArray& r : Reports(kReadSet, SimFraming::Direct)) device->WriteReport(r);
  time.Advance(100);
  QCOMPARE(errors.count(), 0);

  device->SetOnData([&](HidDevice*, quint8, const QByteArray&) { ++delivered; });
  for (const QByteArray& r : Reports(kReadSet, SimFraming::Direct)) device->WriteReport(r);
  QCOMPARE(errors.count(), 0);
  time.Advance(100);
  QCOMPARE(errors.count(), 1);
  QCOMPARE(errors[0][0].value<HidDevice*>(), device);
  QCOMPARE(delivered, 0);
}

void TestSimDevice::unplugCancelsPendingReplies() {
  Rig rig;
  rig.device->SetFault(SimFault::DelayReply);
  rig.Send(kReadSet);
  rig.device->SetPlugged(false);
  QCOMPARE(rig.device->PendingDeliveries(), 0);
  QVERIFY(!rig.device->WriteReport(Reports(kReadSet, SimFraming::Direct)[0]));
  rig.time.Advance(5000);
  QVERIFY(rig.received.empty());
}

void TestSimDevice::randomReportsGetWellFormedReplies() {
  // Whatever the console sends, every command gets one reply line of three fields with a known
  // status.
  const QRegularExpression replyLine(QStringLiteral("^00000000 [0-6] [!-~]+$"));
  for (SimFraming framing : {SimFraming::Direct, SimFraming::Adapter}) {
    Rig rig(framing);
    QRandomGenerator random(7);
    const QByteArray alphabet(":0 .\r\nadelrstvw1-+e\x80\xff");
    for (int i = 0; i < 2000; ++i) {
      QByteArray report(kLength, '\0');
      for (int j = 1; j < kLength; ++j)
        report[j] = alphabet[random.bounded(static_cast<int>(alphabet.size()))];
      if (framing == SimFraming::Adapter) {
        report[1] = static_cast<char>(random.bounded(256));
        report[2] = static_cast<char>(random.bounded(2));
      }
      QVERIFY(rig.device->WriteReport(report));
      rig.time.Advance(1);
    }
    rig.time.Advance(100);
    QVERIFY(rig.device->CommandCount() > 100);
    QList<QByteArray> lines;
    if (framing == SimFraming::Direct) {
      for (const QByteArray& r : rig.received) lines.append(r.left(r.indexOf('\r')));
    } else {
      lines = AdapterPayload(rig.received).split('\r');
      QVERIFY(lines.takeLast().isEmpty());
    }
    QCOMPARE(lines.size(), rig.device->CommandCount());
    for (const QByteArray& line : lines)
      QVERIFY2(replyLine.match(QString::fromLatin1(line)).hasMatch(), line.constData());
  }
}

QTEST_GUILESS_MAIN(TestSimDevice)
#include "tst_simdevice.moc"
