/*
 * Tests how Discovery recognises, reserves, lists, selects and lets go of thermostats, and what
 * the exchange then sends to the selected one. A stub controller announces arrivals and removals
 * by signal; Discovery answers by reserving devices and driving the exchange, and the results are
 * read from the stub host's fields and from the reports each stub device kept. Time is manual, so
 * timers move when a test advances it. Two tests at the end of the selection cases use simulated
 * thermostats instead, which answer by themselves as the clock runs.
 */
#include <QtTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "core/Strings.h"
#include "hid/HidController.h"
#include "link/Discovery.h"
#include "link/Exchange.h"
#include "link/ExchangeHost.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "testing/ManualTime.h"

namespace {

// A device with fixed strings that keeps every report written to it.
class StubDevice : public HidDevice {
 public:
  // The length is what the device claims for an output report, ID byte included, and is not
  // checked here, so tests can pass 0 or a negative value.
  StubDevice(QString vendor, QString product, QString serial, int length)
      : vendor_(std::move(vendor)),
        product_(std::move(product)),
        serial_(std::move(serial)),
        length_(length) {}
  QString VendorName() const override { return vendor_; }
  // Lets a test change what a device says about itself after it was recognised, which is what the
  // removal test for held devices needs.
  void SetVendorName(QString vendor) { vendor_ = std::move(vendor); }
  QString ProductName() const override { return product_; }
  QString SerialNumber() const override { return serial_; }
  int OutputReportByteLength() const override { return length_; }
  bool WriteReport(const QByteArray& report) override {
    writes.append(report);
    return true;
  }
  // A direct reply line with status 0, padded as a 64-byte input report.
  void Reply() {
    // The exchange takes this as the answer to whatever request is in flight, since tests use the
    // same line for each kind. Called on a device without a data handler, it changes nothing in
    // the exchange.
    QByteArray data("X 0 1\r");
    data.append(QByteArray(64 - data.size(), '\0'));
    DeliverData(0, data);
  }

  QList<QByteArray> writes;

 private:
  QString vendor_, product_, serial_;
  int length_;
};

// Devices are plugged and unplugged by calls; every device stays alive until the test ends, so
// that the test can look at one after it went away.
class StubController : public HidController {
 public:
  // Announces what Add put in place beforehand, in the order it was added. A second call announces
  // the same devices again, which the busy tests use to check that nothing is listed or told
  // twice.
  void Start() override {
    for (HidDevice* d : present_) emit Arrival(d);
  }
  // Makes the device present without a signal, so that it is found by Start or by a reservation of
  // the same name. Plug is this plus the arrival.
  StubDevice* Add(const QString& vendor, const QString& product, const QString& serial,
                  int length = 65) {
    owned_.push_back(std::make_unique<StubDevice>(vendor, product, serial, length));
    present_.push_back(owned_.back().get());
    return owned_.back().get();
  }
  StubDevice* Plug(const QString& vendor, const QString& product, const QString& serial,
                   int length = 65) {
    StubDevice* d = Add(vendor, product, serial, length);
    emit Arrival(d);
    return d;
  }
  void Unplug(StubDevice* d) {
    // Taken out of the present devices before the signal, so that a reservation made while the
    // removal is handled cannot hand it out again. The reservation itself is left alone: Discovery
    // has to end it through CheckIn, and tests look for that.
    present_.erase(std::remove(present_.begin(), present_.end(), d), present_.end());
    emit Removal(d);
  }
  // Hands out the first present device with exactly this name that is not reserved yet, whoever
  // made it. Asking again without keeping the first one reserved would return the same device, so
  // a caller that wants another of the same name must hold the unwanted one until it has finished
  // searching.
  HidDevice* CheckOutByProductName(const QString& productName) override {
    if (refuseCheckOut) return nullptr;
    for (HidDevice* d : present_) {
      if (d->ProductName() != productName || reserved.contains(d)) continue;
      if (heldElsewhere.contains(d)) {
        // Signalled from inside the reservation, so Discovery hears of a busy device while its own
        // call is still running. The search then goes on and may still return a free device of the
        // same name.
        emit Busy(d);
        continue;
      }
      reserved.append(d);
      return d;
    }
    return nullptr;
  }
  // Records the call even for a device that was not reserved, so a device given back twice shows
  // up in checkIns.
  void CheckIn(HidDevice* device) override {
    reserved.removeAll(device);
    checkIns.append(device);
  }
  // Another program lets go of the device: it arrives again, as the Linux backend reports it.
  void LetGo(HidDevice* device) {
    // Must come before the signal: the arrival leads to a new reservation, which would otherwise
    // report the device as busy again.
    heldElsewhere.removeAll(device);
    emit Arrival(device);
  }

  // Makes a reservation fail silently, without a busy signal, as if the device had vanished
  // between its arrival and the request.
  bool refuseCheckOut = false;
  QList<HidDevice*> heldElsewhere;  // told as busy by every reservation
  QList<HidDevice*> reserved;
  QList<HidDevice*> checkIns;

 private:
  std::vector<std::unique_ptr<StubDevice>> owned_;
  std::vector<HidDevice*> present_;
};

// The main window as discovery and the exchange see it.
class StubHost : public ExchangeHost, public DiscoveryHost {
 public:
  // Both base classes have callbacks named SetStatusPanelText and ShowErrorBox, so the names are
  // qualified and both get the same function. A test then sees one set of panels and one list of
  // errors, whichever side wrote to them.
  StubHost() {
    auto panel = [this](StatusPanel p, const QString& text) { panels[int(p)] = text; };
    ExchangeHost::SetStatusPanelText = panel;
    DiscoveryHost::SetStatusPanelText = panel;
    auto error = [this](const QString& text) { errors.append(text); };
    ExchangeHost::ShowErrorBox = error;
    DiscoveryHost::ShowErrorBox = error;
    // A rebuild and a change of check marks both store the items, but only a rebuild is counted.
    // That difference lets a test prove that a click left the menu itself in place.
    ShowDeviceMenu = [this](const std::vector<DeviceMenuItem>& items) {
      menu = items;
      ++menuRebuilds;
    };
    CheckDeviceMenuItem = [this](int index, const std::vector<DeviceMenuItem>& items) {
      menu = items;
      checkedIndex = index;
    };
    SetRecordBtnEnabled = [this](bool enabled) { recordEnabled = enabled; };
    SetConsoleActive = [this](bool active) { consoleActive = active; };
    Recording = [this] { return recording; };
    // Works as a toggle like the real button, so a click while recording stops it, and a click too
    // many would start it again.
    RecordBtnClick = [this] {
      ++recordClicks;
      recording = !recording;
    };
    ClearPanelTexts = [this] { ++panelClears; };
  }
  // The callbacks capture this, so a copy would go on writing into the original.
  StubHost(const StubHost&) = delete;
  StubHost& operator=(const StubHost&) = delete;

  QString panels[3];
  QStringList errors;
  std::vector<DeviceMenuItem> menu;
  int menuRebuilds = 0;
  int checkedIndex = -1;
  // Starts as true, like consoleActive below, so that a test can see ShowNoDevice switch it off.
  bool recordEnabled = true;
  bool consoleActive = true;
  bool recording = false;
  int recordClicks = 0;
  int panelClears = 0;
};

// Connects the parts in the state of a program that has started and found nothing yet. The order
// of the members matters: the exchange refers to host and time, and discovery to the three before
// it, so each is built after what it uses and destroyed before it.
struct Rig {
  explicit Rig(const QString& pname = QString::fromLatin1(Discovery::kDefaultDevicePattern)) {
    discovery.CreatePatterns(pname);
    discovery.ShowNoDevice();
  }
  ManualTime time;
  StubHost host;
  StubController controller;
  Exchange exchange{host, time};
  Discovery discovery{controller, exchange, host};
};

// The same with virtual thermostats answering through the simulated controller.
struct SimRig {
  SimRig() {
    discovery.CreatePatterns(QString::fromLatin1(Discovery::kDefaultDevicePattern));
    discovery.ShowNoDevice();
  }
  // Device, virtual thermostat and exchange share one clock, so a single Advance moves requests,
  // replies and polling together. The controller takes ownership; the returned pointer is for
  // looking at the device.
  SimHidDevice* Plug(const QString& product, const QString& serial, SimFraming framing) {
    SimDeviceConfig config;
    config.productName = product;
    config.serialNumber = serial;
    config.framing = framing;
    return controller.Plug(std::make_unique<SimHidDevice>(
        config, std::make_unique<VirtualThermostat>(time), time, &controller));
  }
  ManualTime time;
  StubHost host;
  SimHidController controller;
  Exchange exchange{host, time};
  Discovery discovery{controller, exchange, host};
};

// The parameter paths of the commands a virtual thermostat has executed.
QStringList Executed(const SimHidDevice* device) {
  QStringList paths;
  // The path is the second word of a command. A command without a space gives an empty string
  // rather than an error, which then shows up in the comparison.
  for (const QByteArray& c : device->Commands())
    paths.append(QString::fromLatin1(c.split(' ').value(1)));
  return paths;
}

// The parameter path of every command in these reports (":00000000 <path> rd").
QStringList Paths(const QList<QByteArray>& reports, bool adapter = false) {
  QStringList paths;
  for (const QByteArray& r : reports) {
    // The text starts after the ID byte in a direct report, and after the ID, the count and three
    // more bytes in an adapter report. Cutting at the first zero removes the padding. An adapter's
    // set-up report has no space in that part, so it gives an empty path and keeps its place in
    // the list.
    const QByteArray text = r.mid(adapter ? 5 : 1).split('\0').value(0);
    paths.append(QString::fromLatin1(text.split(' ').value(1)));
  }
  return paths;
}

// Answers every queued request of the selected device, one reply after each write.
void AnswerAll(Rig& rig, StubDevice* device) {
  // Each reply finishes the request at the front and makes the exchange write the next one, so the
  // initial batch takes five rounds. The guard ends the loop if replies stop shortening the queue,
  // and the test then fails on its comparison instead of hanging.
  for (int guard = 0; guard < 16 && !rig.exchange.Requests().empty(); ++guard) device->Reply();
}

QStringList Captions(const std::vector<DeviceMenuItem>& menu) {
  QStringList captions;
  for (const DeviceMenuItem& item : menu) captions.append(item.Caption);
  return captions;
}

QList<bool> Checks(const std::vector<DeviceMenuItem>& menu) {
  QList<bool> checks;
  for (const DeviceMenuItem& item : menu) checks.append(item.Checked);
  return checks;
}

// What a newly selected device is asked, in this order. Tests compare whole lists with it, so a
// missing, repeated or reordered request fails them.
const QStringList kInitialBatch = {"set.val", "isrdy", "dat.t.1", "dat.t.2", "pid.1.pwr"};
const QString kNoThermostat = QString::fromUtf8(Strings::kNoThermostat);
const QString kCaptionPrefix = QString::fromUtf8(Strings::kThermostatCaption);
const QString kAdapterSuffix = QString::fromUtf8(Strings::kAdapterSuffix);

}  // namespace

class TestDiscovery : public QObject {
  Q_OBJECT

 private slots:
  void TwoThermostatsAtStart();
  void VendorName_data();
  void VendorName();
  void ProductName_data();
  void ProductName();
  void PayloadRoom_data();
  void PayloadRoom();
  void ReservationRefusedIsIgnored();
  void ChoosingSelectedDeviceChangesNothing();
  void SwitchingDevices();
  void AdapterSetupBeforeFirstCommand();
  void UnplugSelectedWhileRecording();
  void UnplugOtherDevice();
  void IgnoredRemoval();
  void ForeignDeviceOfSameName_data();
  void ForeignDeviceOfSameName();
  void RemovalOfHeldDeviceWhateverItSays();
  void PlugWhileNoneSelected_data();
  void PlugWhileNoneSelected();
  void DeviceDataError();
  void ClickOutsideMenuIsIgnored();
  void BadPattern_data();
  void BadPattern();
  void PatternIsLowerCased();
  void PatternAtMatchLimit();
  void SimulatedThermostats();
  void SimulatedReadError();
  void DeviceHandlersTakeEveryDevice();
  void BusyDeviceListedUntilFree_data();
  void BusyDeviceListedUntilFree();
  void BusyDeviceOnlyRecognisedAndOnce();
};

void TestDiscovery::TwoThermostatsAtStart() {
  Rig rig;
  QCOMPARE(rig.host.panels[0], kNoThermostat);
  QVERIFY(!rig.host.recordEnabled);
  QVERIFY(!rig.host.consoleActive);
  StubDevice* first = rig.controller.Add("Kalvor", "Lab Thermostat", "A-1");
  StubDevice* second = rig.controller.Add("Kalvor", "Velquin 5", "B-2");
  rig.controller.Start();

  // Both devices are reserved and listed in order of arrival, yet the first alone is selected; the
  // second stays quiet until the user picks it.
  QCOMPARE(rig.discovery.Devices(), (std::vector<HidDevice*>{first, second}));
  QCOMPARE(rig.discovery.CurDevice(), first);
  QCOMPARE(Captions(rig.host.menu), (QStringList{"A-1", "B-2"}));
  QCOMPARE(Checks(rig.host.menu), (QList<bool>{true, false}));
  // The tag is the device's index in Devices(), the same number a menu click passes to
  // DevPopupItemClick.
  QCOMPARE(rig.host.menu[1].Tag, 1);
  QVERIFY(rig.host.menu[0].RadioItem);
  QCOMPARE(rig.host.panels[0], kCaptionPrefix + "A-1");
  QVERIFY(rig.host.recordEnabled);
  QVERIFY(rig.host.consoleActive);
  QVERIFY(rig.exchange.DataTimer().Enabled());
  QVERIFY(!rig.discovery.AdapterMode());
  QCOMPARE(rig.exchange.OutReport().size(), 65);
  QVERIFY(first->HasOnData());
  QVERIFY(!second->HasOnData());

  AnswerAll(rig, first);
  // The clock has not moved, so no poll can add to the five requests of the batch.
  QCOMPARE(Paths(first->writes), kInitialBatch);
  QVERIFY(second->writes.isEmpty());
}

void TestDiscovery::VendorName_data() {
  QTest::addColumn<QString>("vendor");
  QTest::addColumn<bool>("listed");
  QTest::newRow("Kalvor") << "Kalvor" << true;
  QTest::newRow("KALVOR") << "KALVOR" << true;
  QTest::newRow("kalvor") << "kalvor" << true;
  QTest::newRow("trailing space") << "Kalvor " << false;
  QTest::newRow("leading space") << " Kalvor" << false;
  QTest::newRow("extra words") << "Kalvor GmbH" << false;
  QTest::newRow("empty") << "" << false;
  // The second letter looks like a Latin A but is a different character, so the comparison may
  // ignore case but not replace similar letters.
  QTest::newRow("Cyrillic A") << QStringLiteral("KАLVOR") << false;
  // The explicit length keeps the nul in the string; without it the text would end before it and
  // be equal to the accepted name.
  QTest::newRow("embedded nul") << QString::fromLatin1("Kalvor\0", 7) << false;
  QTest::newRow("replacement character") << QStringLiteral("Kalvor\uFFFD") << false;
}

void TestDiscovery::VendorName() {
  QFETCH(QString, vendor);
  QFETCH(bool, listed);
  Rig rig;
  rig.controller.Plug(vendor, "Lab Thermostat", "S");
  QCOMPARE(rig.discovery.Devices().size(), std::size_t(listed ? 1 : 0));
  // An unlisted device is not even reserved.
  QCOMPARE(rig.controller.reserved.size(), listed ? 1 : 0);
}

void TestDiscovery::ProductName_data() {
  QTest::addColumn<QString>("product");
  QTest::addColumn<bool>("listed");
  QTest::addColumn<bool>("adapter");
  QTest::newRow("Velquin 5") << "Velquin 5" << true << false;
  QTest::newRow("Lab Thermostat") << "Lab Thermostat" << true << false;
  QTest::newRow("USB Serial Adapter") << "USB Serial Adapter" << true << true;
  QTest::newRow("Adapter alone") << "Adapter" << false << false;
  QTest::newRow("upper case") << "LAB THERMOSTAT" << true << false;
  QTest::newRow("Cyrillic is not lower-cased") << QStringLiteral("ТЕРМОСТАТ") << false << false;
  QTest::newRow("empty") << "" << false << false;
  QTest::newRow("control characters") << QStringLiteral("\x01Lab\tThermostat\x7f") << true << false;
  // With the odd characters in between and no "Serial" in it, the name still counts as an adapter,
  // while "Adapter" alone above is not even listed.
  QTest::newRow("replacement characters")
      << QStringLiteral("\uFFFDUSB\uFFFD Adapter\uFFFD") << true << true;
  QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "thermostat" << true << false;
  // The 245 letters and the 10 of "Thermostat" make 255, with the match at the very end, so a name
  // cut short before matching would be missed.
  QTest::newRow("255 characters") << QString(245, u'x') + "Thermostat" << true << false;
  QTest::newRow("255 Cyrillic characters") << QString(255, u'ж') << false << false;
}

void TestDiscovery::ProductName() {
  QFETCH(QString, product);
  QFETCH(bool, listed);
  QFETCH(bool, adapter);
  Rig rig;
  StubDevice* device = rig.controller.Plug("Kalvor", product, "SN7");
  QCOMPARE(rig.discovery.Devices().size(), std::size_t(listed ? 1 : 0));
  if (!listed) return;
  QCOMPARE(rig.discovery.IsAdapter(device), adapter);
  QCOMPARE(rig.discovery.AdapterMode(), adapter);
  // The suffix shows the user which devices are reached through an adapter. The same caption is
  // used in the menu and, after its prefix, in the status panel.
  const QString caption = adapter ? "SN7" + kAdapterSuffix : QStringLiteral("SN7");
  QCOMPARE(Captions(rig.host.menu), QStringList{caption});
  QCOMPARE(rig.host.panels[0], kCaptionPrefix + caption);
}

void TestDiscovery::PayloadRoom_data() {
  QTest::addColumn<QString>("product");
  QTest::addColumn<int>("length");
  QTest::addColumn<bool>("listed");
  QTest::newRow("direct, negative") << "Lab Thermostat" << -1 << false;
  QTest::newRow("direct, 0") << "Lab Thermostat" << 0 << false;
  QTest::newRow("direct, 1") << "Lab Thermostat" << 1 << false;
  // The smallest lengths accepted leave one byte for data: 1 byte of ID plus 1 makes 2 for a
  // direct device, and 5 bytes of header plus 1 makes 6 for an adapter.
  QTest::newRow("direct, 2") << "Lab Thermostat" << 2 << true;
  QTest::newRow("adapter, 5") << "USB Serial Adapter" << 5 << false;
  QTest::newRow("adapter, 6") << "USB Serial Adapter" << 6 << true;
}

void TestDiscovery::PayloadRoom() {
  QFETCH(QString, product);
  QFETCH(int, length);
  QFETCH(bool, listed);
  Rig rig;
  StubDevice* device = rig.controller.Plug("Kalvor", product, "S", length);
  QCOMPARE(rig.discovery.Devices().size(), std::size_t(listed ? 1 : 0));
  // The length is judged on a device already in hand, so refusing one must also end its
  // reservation, or other programs could not use it.
  QCOMPARE(rig.controller.reserved.isEmpty(), !listed);
  if (!listed) {
    QVERIFY(device->writes.isEmpty());
    return;
  }
  // Even one payload byte per report carries the whole first command.
  QVERIFY(!device->writes.isEmpty());
  // Each report has the full length the device asks for, however few bytes of text it carries.
  QCOMPARE(device->writes.last().size(), length);
}

void TestDiscovery::ReservationRefusedIsIgnored() {
  Rig rig;
  // No busy signal comes with this refusal, so there is nothing to list, not even as a disabled
  // item.
  rig.controller.refuseCheckOut = true;
  rig.controller.Plug("Kalvor", "Lab Thermostat", "S");
  QVERIFY(rig.discovery.Devices().empty());
  QCOMPARE(rig.discovery.CurDevice(), nullptr);
  QCOMPARE(rig.host.panels[0], kNoThermostat);
}

void TestDiscovery::ChoosingSelectedDeviceChangesNothing() {
  Rig rig;
  StubDevice* device = rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  rig.controller.Plug("Kalvor", "Velquin 5", "B");
  device->Reply();  // set.val answered, isrdy in flight
  // Four requests are left at this point. Selecting the device anew would empty the queue and
  // start the batch again, giving five with set.val in front, which the checks below would notice.
  const auto before = rig.exchange.Requests().size();
  const auto writes = device->writes.size();

  rig.discovery.DevPopupItemClick(0);
  QCOMPARE(rig.exchange.Requests().size(), before);
  QCOMPARE(rig.exchange.Requests().front().Kind, ReqReady);
  QCOMPARE(device->writes.size(), writes);
  QCOMPARE(Checks(rig.host.menu), (QList<bool>{true, false}));
  QCOMPARE(rig.discovery.CurDevice(), device);
}

void TestDiscovery::SwitchingDevices() {
  Rig rig;
  StubDevice* first = rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  // The shorter report length shows whether the exchange sizes its report buffer again for the new
  // device or keeps the 65 bytes of the first.
  StubDevice* second = rig.controller.Plug("Kalvor", "Velquin 5", "B", 33);
  first->Reply();
  // Two writes by now, set.val and, after the reply, isrdy; the number must not grow once the
  // other device is selected.
  const auto firstWrites = first->writes.size();

  const int rebuilds = rig.host.menuRebuilds;
  rig.discovery.DevPopupItemClick(1);
  QCOMPARE(rig.discovery.CurDevice(), second);
  // Only the check marks change: the clicked item stays in place while its click is handled.
  QCOMPARE(rig.host.menuRebuilds, rebuilds);
  QCOMPARE(rig.host.checkedIndex, 1);
  QVERIFY(!first->HasOnData());
  QVERIFY(second->HasOnData());
  QCOMPARE(Checks(rig.host.menu), (QList<bool>{false, true}));
  QCOMPARE(rig.host.panels[0], kCaptionPrefix + "B");
  QCOMPARE(rig.exchange.OutReport().size(), 33);
  // The old device's outstanding requests are gone; the new one starts from its initial batch.
  QCOMPARE(rig.exchange.Requests().size(), std::size_t(5));
  QCOMPARE(rig.exchange.Requests().front().Kind, ReqSetRead);
  // A late reply from the old device reaches nobody.
  first->Reply();
  // Still five: the first device's data handler was detached, so its reply cannot be mistaken for
  // the second device's answer to set.val.
  QCOMPARE(rig.exchange.Requests().size(), std::size_t(5));
  AnswerAll(rig, second);
  QCOMPARE(Paths(second->writes), kInitialBatch);
  QCOMPARE(first->writes.size(), firstWrites);
}

void TestDiscovery::AdapterSetupBeforeFirstCommand() {
  Rig rig;
  StubDevice* adapter = rig.controller.Plug("Kalvor", "USB Serial Adapter", "AD");
  QVERIFY(rig.discovery.AdapterMode());
  QVERIFY(adapter->writes.size() >= 2);
  // The whole report is compared, zeros included, so a stray byte left over in the buffer fails
  // the test.
  QByteArray setup(65, '\0');
  setup[3] = 'b';
  setup[4] = 'w';
  setup[5] = char(0x80);
  setup[6] = 0x25;
  QCOMPARE(adapter->writes[0], setup);
  const QByteArray command(":00000000 set.val rd\r");
  // The second byte is the count of text bytes: the command has 21 characters, which is 0x15. The
  // array needs its length given because it begins with a zero.
  QCOMPARE(adapter->writes[1].mid(0, 5), QByteArray("\0\x15\0\0\0", 5));
  QCOMPARE(adapter->writes[1].mid(5, command.size()), command);

  // Back to a direct device: no set-up report, direct framing.
  StubDevice* direct = rig.controller.Plug("Kalvor", "Lab Thermostat", "D");
  rig.discovery.DevPopupItemClick(1);
  QVERIFY(!rig.discovery.AdapterMode());
  // The device was listed but not selected before the click, so this single write is the first
  // command, in direct framing with the text right after the ID byte.
  QCOMPARE(direct->writes.size(), 1);
  QCOMPARE(direct->writes[0].mid(1, command.size()), command);
}

void TestDiscovery::UnplugSelectedWhileRecording() {
  Rig rig;
  StubDevice* first = rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  StubDevice* second = rig.controller.Plug("Kalvor", "Velquin 5", "B");
  // Recording and a text in the second panel are set up by hand, so that the removal has something
  // to stop and something to clear.
  rig.host.recording = true;
  rig.host.panels[1] = QString::fromUtf8(Strings::kThermostatOff);
  const int clears = rig.host.panelClears;
  // The first command is unanswered, so its timeout is running. If it outlived the device, it
  // would act on a request nobody can answer.
  QVERIFY(rig.exchange.Timeout().Enabled());

  rig.controller.Unplug(first);
  QCOMPARE(rig.host.recordClicks, 1);
  QVERIFY(!rig.host.recording);
  QCOMPARE(rig.host.panels[0], kNoThermostat);
  QCOMPARE(rig.host.panels[1], QString());
  QVERIFY(!rig.host.recordEnabled);
  QVERIFY(!rig.host.consoleActive);
  QCOMPARE(rig.host.panelClears, clears + 1);
  QCOMPARE(rig.discovery.CurDevice(), nullptr);
  QVERIFY(!rig.exchange.DataTimer().Enabled());
  QVERIFY(!rig.exchange.Timeout().Enabled());
  QVERIFY(!first->HasOnData());
  // The queue waits for the next selection.
  QCOMPARE(rig.exchange.Requests().size(), std::size_t(5));
  // The device was selected and held, so it is given back exactly once.
  QCOMPARE(rig.controller.checkIns, QList<HidDevice*>{first});
  // The other device stays listed, unmarked and unselected.
  QCOMPARE(rig.discovery.Devices(), std::vector<HidDevice*>{second});
  QCOMPARE(Captions(rig.host.menu), QStringList{"B"});
  QCOMPARE(Checks(rig.host.menu), QList<bool>{false});
  QCOMPARE(rig.host.menu[0].Tag, 0);
  QVERIFY(second->writes.isEmpty());
  // Long enough for a poll or a timeout to fire if a timer were still running; nothing may reach a
  // device the user has not chosen.
  rig.time.Advance(10000);
  QVERIFY(second->writes.isEmpty());

  // The user picks it: the first command it gets opens the initial batch.
  rig.discovery.DevPopupItemClick(0);
  QCOMPARE(Paths(second->writes), QStringList{"set.val"});
  // Five and not ten: the requests kept from the removed device are dropped before the new batch
  // is queued.
  QCOMPARE(rig.exchange.Requests().size(), std::size_t(5));
}

void TestDiscovery::UnplugOtherDevice() {
  Rig rig;
  StubDevice* first = rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  StubDevice* second = rig.controller.Plug("Kalvor", "Velquin 5", "B");
  StubDevice* third = rig.controller.Plug("Kalvor", "Velquin 5", "C");
  // Second and third have the same product name, so the right entry must be found by the device
  // itself and not by its name.
  rig.controller.Unplug(second);
  QCOMPARE(rig.discovery.CurDevice(), first);
  QCOMPARE(rig.discovery.Devices(), (std::vector<HidDevice*>{first, third}));
  QCOMPARE(Captions(rig.host.menu), (QStringList{"A", "C"}));
  QCOMPARE(Checks(rig.host.menu), (QList<bool>{true, false}));
  // The third device moved up from index 2 to 1, and its tag has to follow, or a click would
  // choose a wrong entry or none.
  QCOMPARE(rig.host.menu[1].Tag, 1);
  QVERIFY(rig.exchange.DataTimer().Enabled());
  QCOMPARE(rig.host.recordClicks, 0);
  rig.discovery.DevPopupItemClick(1);
  QCOMPARE(rig.discovery.CurDevice(), third);
}

void TestDiscovery::IgnoredRemoval() {
  Rig rig;
  StubDevice* keyboard = rig.controller.Plug("Acme", "Keyboard", "K");
  // A length of 1 leaves no room for data, so this device is reserved, measured and given back,
  // but remains present and free.
  StubDevice* narrow = rig.controller.Plug("Kalvor", "Lab Thermostat", "T", 1);
  // Reserving by name may first hand out the narrow device of the same name.
  StubDevice* usable = rig.controller.Plug("Kalvor", "Lab Thermostat", "U");
  QCOMPARE(rig.discovery.CurDevice(), usable);
  QCOMPARE(rig.controller.reserved, QList<HidDevice*>{usable});
  // Counted after the search for the usable device, which may have taken the narrow one and given
  // it back once more.
  const auto checkIns = rig.controller.checkIns.size();
  rig.controller.Unplug(keyboard);
  // Refused for its report length, so not held and not given back again.
  rig.controller.Unplug(narrow);
  QCOMPARE(rig.controller.checkIns.size(), checkIns);
  QCOMPARE(rig.discovery.Devices(), std::vector<HidDevice*>{usable});
  QCOMPARE(rig.discovery.CurDevice(), usable);
}

void TestDiscovery::ForeignDeviceOfSameName_data() {
  QTest::addColumn<QString>("product");
  QTest::newRow("thermostat name") << "Lab Thermostat";
  QTest::newRow("adapter name") << "USB Serial Adapter";
}

// Reserving by name may hand out another maker's device of that name, which arrived first and
// was ignored: it is given back, and the thermostat is taken in its place.
void TestDiscovery::ForeignDeviceOfSameName() {
  QFETCH(QString, product);
  Rig rig;
  StubDevice* foreign = rig.controller.Plug("Acme", product, "F");
  // The stub offers the foreign device first, as it was added first. Discovery must keep it
  // reserved while it asks again, then give it back and hold the thermostat alone.
  StubDevice* thermostat = rig.controller.Plug("Kalvor", product, "T");
  QCOMPARE(rig.discovery.Devices(), std::vector<HidDevice*>{thermostat});
  QCOMPARE(rig.discovery.CurDevice(), thermostat);
  QCOMPARE(rig.controller.reserved, QList<HidDevice*>{thermostat});
  QCOMPARE(rig.controller.checkIns, QList<HidDevice*>{foreign});
  QVERIFY(!foreign->HasOnData());
  QVERIFY(foreign->writes.isEmpty());
  QCOMPARE(Captions(rig.host.menu).size(), 1);
  // Only the first letter is compared, because the adapter row adds a suffix to the caption.
  QVERIFY(Captions(rig.host.menu).front().startsWith('T'));

  rig.controller.Unplug(foreign);
  QCOMPARE(rig.discovery.CurDevice(), thermostat);
  rig.controller.Unplug(thermostat);
  QCOMPARE(rig.discovery.CurDevice(), nullptr);
  QCOMPARE(rig.host.panels[0], kNoThermostat);
  QVERIFY(rig.host.menu.empty());
}

// The controller may free a device once its removal has been reported: a device the program holds
// is let go of whatever its strings say by then.
void TestDiscovery::RemovalOfHeldDeviceWhateverItSays() {
  Rig rig;
  StubDevice* selected = rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  StubDevice* listed = rig.controller.Plug("Kalvor", "Velquin 5", "B");
  // From here on neither device would be recognised as a thermostat, so a removal that checked the
  // vendor again would leave both listed and reserved.
  for (StubDevice* d : {selected, listed}) d->SetVendorName("Acme");
  rig.controller.Unplug(listed);
  rig.controller.Unplug(selected);
  QVERIFY(rig.discovery.Devices().empty());
  QCOMPARE(rig.discovery.CurDevice(), nullptr);
  QCOMPARE(rig.host.panels[0], kNoThermostat);
  // Order of removal, one entry for each device; the clock then runs to show that no timer still
  // writes to the selected one.
  QCOMPARE(rig.controller.checkIns, (QList<HidDevice*>{listed, selected}));
  QVERIFY(!selected->HasOnData());
  const auto writes = selected->writes.size();
  rig.time.Advance(10000);
  QCOMPARE(selected->writes.size(), writes);
}

void TestDiscovery::PlugWhileNoneSelected_data() {
  QTest::addColumn<bool>("otherListed");
  QTest::newRow("list empty: the new device") << false;
  QTest::newRow("list holds one: the oldest") << true;
}

void TestDiscovery::PlugWhileNoneSelected() {
  QFETCH(bool, otherListed);
  Rig rig;
  StubDevice* first = rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  StubDevice* older = otherListed ? rig.controller.Plug("Kalvor", "Velquin 5", "B") : nullptr;
  rig.controller.Unplug(first);
  QCOMPARE(rig.discovery.CurDevice(), nullptr);

  StubDevice* plugged = rig.controller.Plug("Kalvor", "USB Serial Adapter", "C");
  // An arrival with nothing selected triggers a selection, but the first entry of the list gets
  // it. With "B" left over from before, the new adapter is listed and not selected.
  StubDevice* expected = otherListed ? older : plugged;
  QCOMPARE(rig.discovery.CurDevice(), expected);
  QCOMPARE(rig.discovery.AdapterMode(), !otherListed);
  QVERIFY(rig.host.recordEnabled);
  QVERIFY(rig.exchange.DataTimer().Enabled());
  QCOMPARE(Checks(rig.host.menu).first(), true);
  // The last path is taken because an adapter's first write is its set-up report, which has an
  // empty path.
  QCOMPARE(Paths(expected->writes, !otherListed).last(), QStringLiteral("set.val"));
}

void TestDiscovery::DeviceDataError() {
  Rig rig;
  StubDevice* device = rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  const auto requests = rig.exchange.Requests().size();
  emit rig.controller.DeviceDataError(device, 5);
  // A read error is shown in the third panel alone. The device stays selected and its requests
  // stay queued, without a box that the user would have to close.
  QCOMPARE(rig.host.panels[2], QStringLiteral("Device data error"));
  QCOMPARE(rig.discovery.CurDevice(), device);
  QCOMPARE(rig.exchange.Requests().size(), requests);
  QVERIFY(rig.host.errors.isEmpty());
}

void TestDiscovery::ClickOutsideMenuIsIgnored() {
  Rig rig;
  StubDevice* device = rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  const auto writes = device->writes.size();
  // One device is listed, so index 0 is the sole valid one; 1 is just past the end, and -1 is the
  // tag that busy entries carry.
  for (int index : {-1, 1, 1000}) rig.discovery.DevPopupItemClick(index);
  QCOMPARE(device->writes.size(), writes);
  QCOMPARE(Checks(rig.host.menu), QList<bool>{true});
}

void TestDiscovery::BadPattern_data() {
  QTest::addColumn<QString>("pname");
  QTest::addColumn<QString>("reason");
  // The position is the end of the pattern: 7 letters, the bar, the parenthesis and 10 letters
  // make 19.
  QTest::newRow("unclosed group") << "velquin|(thermostat"
                                  << "missing closing parenthesis (позиция 19)";
  // The five Cyrillic letters take ten bytes in UTF-8, so a position counted in bytes would read
  // 10 here.
  QTest::newRow("position in characters") << QStringLiteral("термо)") << "(позиция 5)";
  QTest::newRow("empty") << "" << QString::fromUtf8(Strings::kDevicePatternEmpty);
}

void TestDiscovery::BadPattern() {
  QFETCH(QString, pname);
  QFETCH(QString, reason);
  Rig rig(pname);
  // Not reported before a device is checked against it.
  QVERIFY(rig.host.errors.isEmpty());
  // A device of another vendor is turned away before its name is matched, so the bad pattern is
  // not noticed yet.
  rig.controller.Plug("Acme", "Keyboard", "K");
  QVERIFY(rig.host.errors.isEmpty());

  rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  QCOMPARE(rig.host.errors.size(), 1);
  const QString& text = rig.host.errors[0];
  // The message names the setting and its section and quotes the pattern, so the user can find
  // what to correct.
  QVERIFY2(text.contains("\"pname\"") && text.contains("[usb]"), qPrintable(text));
  QVERIFY2(text.contains('"' + pname + '"'), qPrintable(text));
  QVERIFY2(text.contains(reason), qPrintable(text));
  // The default pattern takes its place, and the box is not shown again.
  QCOMPARE(rig.discovery.Devices().size(), std::size_t(1));
  rig.controller.Plug("Kalvor", "USB Serial Adapter", "B");
  rig.controller.Plug("Kalvor", "Adapter", "C");
  // The adapter is listed and "Adapter" is not, which shows that the default pattern is really in
  // use and not one that accepts any name.
  QCOMPARE(rig.discovery.Devices().size(), std::size_t(2));
  QCOMPARE(rig.host.errors.size(), 1);
}

void TestDiscovery::PatternIsLowerCased() {
  // Latin letters are lowered in both pattern and name, so "^LAB" finds "Lab Thermostat". Lowering
  // the Cyrillic part on one side alone would lose the third device.
  Rig rig(QStringLiteral("^LAB|ТЕРМО"));
  rig.controller.Plug("Kalvor", "Lab Thermostat", "A");
  rig.controller.Plug("Kalvor", "Velquin 5", "B");
  // Cyrillic stays upper case in both the pattern and the name.
  rig.controller.Plug("Kalvor", QStringLiteral("ТЕРМОСТАТ"), "C");
  QVERIFY(rig.host.errors.isEmpty());
  QCOMPARE(Captions(rig.host.menu), (QStringList{"A", "C"}));
}

void TestDiscovery::PatternAtMatchLimit() {
  // The nested repetition can divide a run of 60 letters in about 2 to the power of 59 ways, and
  // the final "!" makes each of them fail. A backtracking matcher has to give up at its limit;
  // that counts as no match, without an error box, and the next device is matched as usual.
  Rig rig(QStringLiteral("^(\\w+\\s?)*$"));
  rig.controller.Plug("Kalvor", QString(60, u'a') + '!', "A");
  rig.controller.Plug("Kalvor", "Lab Thermostat", "B");
  QCOMPARE(Captions(rig.host.menu), QStringList{"B"});
  QVERIFY(rig.host.errors.isEmpty());
}

void TestDiscovery::SimulatedThermostats() {
  SimRig rig;
  SimHidDevice* direct = rig.Plug("Lab Thermostat", "KV-1", SimFraming::Direct);
  SimHidDevice* adapter = rig.Plug("USB Serial Adapter", "KV-2", SimFraming::Adapter);
  rig.controller.Start();
  QCOMPARE(Captions(rig.host.menu), (QStringList{"KV-1", "KV-2" + kAdapterSuffix}));
  QCOMPARE(rig.discovery.CurDevice(), direct);

  rig.time.Advance(1000);
  // The batch is finished and the queue empty, with no poll yet; the adapter, though listed, has
  // received nothing.
  QCOMPARE(Executed(direct), kInitialBatch);
  QVERIFY(adapter->Commands().empty());
  QVERIFY(rig.exchange.Requests().empty());

  // The adapter relays nothing before its set-up report, so its first relayed command shows the
  // set-up came first.
  rig.discovery.DevPopupItemClick(1);
  rig.time.Advance(500);
  QVERIFY(adapter->AdapterReady());
  QCOMPARE(adapter->AdapterBaudRate(), SimHidDevice::kSetupBaudRate);
  QCOMPARE(Executed(adapter), kInitialBatch);
  // The poll period runs on from the first selection.
  rig.time.Advance(1500);
  // Skips the five commands of the initial batch. The clock stands at 3000 since the first
  // selection, and exactly one round of polling has reached the adapter.
  QCOMPARE(Executed(adapter).mid(5),
           (QStringList{"dat.t.1", "dat.t.2", "pid.1.pwr", "alm.status", "isrdy"}));
  QCOMPARE(direct->Commands().size(), std::size_t(5));

  // Unplugged while recording: back to no device, and the poll stops.
  rig.host.recording = true;
  rig.controller.Unplug(adapter);
  QCOMPARE(rig.host.recordClicks, 1);
  QCOMPARE(rig.host.panels[0], kNoThermostat);
  QCOMPARE(Captions(rig.host.menu), QStringList{"KV-1"});
  QCOMPARE(Checks(rig.host.menu), QList<bool>{false});
  rig.time.Advance(5000);
  // The remaining device is listed but not selected, so its count stays at the five commands of
  // its own first batch.
  QCOMPARE(direct->Commands().size(), std::size_t(5));

  // The next arrival selects the oldest listed device.
  rig.Plug("Velquin 5", "KV-3", SimFraming::Direct);
  QCOMPARE(rig.discovery.CurDevice(), direct);
  rig.time.Advance(1000);
  // Selecting the device a second time runs the whole initial batch again, after the five commands
  // it had executed before.
  QCOMPARE(Executed(direct).mid(5), kInitialBatch);
}

void TestDiscovery::SimulatedReadError() {
  SimRig rig;
  SimHidDevice* device = rig.Plug("Lab Thermostat", "KV-1", SimFraming::Direct);
  rig.controller.Start();
  // Set after the device was selected, so the error hits a device in use, and arrives through the
  // controller as the clock runs.
  device->SetFault(SimFault::ReadError);
  rig.time.Advance(1000);
  QCOMPARE(rig.host.panels[2], QStringLiteral("Device data error"));
  QCOMPARE(rig.discovery.CurDevice(), device);
  QVERIFY(rig.host.errors.isEmpty());
}

// An owner of every device (the recorder): each reserved device is handed over, none is selected,
// and a held device is handed back before it is checked in; other vendors' devices never are.
void TestDiscovery::DeviceHandlersTakeEveryDevice() {
  Rig rig;
  QStringList events;
  // Must be set before Start, since with these handlers an arrival is handed to the owner instead
  // of being selected. The release handler notes whether the device is still reserved at that
  // moment.
  rig.discovery.SetDeviceHandlers(
      [&](HidDevice* d) { events.append("reserved " + d->SerialNumber()); },
      [&](HidDevice* d) {
        events.append(QStringLiteral("released %1 %2")
                          .arg(d->SerialNumber())
                          .arg(rig.controller.reserved.contains(d) ? "held" : "free"));
      });
  rig.controller.Add("Kalvor", "Lab Thermostat", "A");
  rig.controller.Add("Other", "Lab Thermostat", "X");
  rig.controller.Add("Kalvor", "USB Serial Adapter", "B");
  rig.controller.Start();
  QCOMPARE(events, (QStringList{"reserved A", "reserved B"}));
  // No device, no requests and, below, no writes: the exchange is left unused, because the owner
  // does the talking itself.
  QCOMPARE(rig.exchange.CurDevice(), nullptr);
  QVERIFY(rig.exchange.Requests().empty());
  QCOMPARE(rig.discovery.Devices().size(), size_t(2));

  StubDevice* a = static_cast<StubDevice*>(rig.discovery.Devices()[0]);
  QVERIFY(a->writes.isEmpty());
  rig.controller.Unplug(a);
  // "held" proves the order: the owner is told first and can still finish with the device, then
  // the reservation ends.
  QCOMPARE(events.last(), QString("released A held"));
  QVERIFY(!rig.controller.reserved.contains(a));
  QCOMPARE(rig.discovery.Devices().size(), size_t(1));
}
void TestDiscovery::BusyDeviceListedUntilFree_data() {
  QTest::addColumn<bool>("otherSelected");
  QTest::newRow("nothing else selected") << false;
  QTest::newRow("another thermostat selected") << true;
}

// A thermostat another program holds is listed, cannot be chosen and gets no request; once it is
// let go it is reserved like any arrival, and selected only when nothing else is.
void TestDiscovery::BusyDeviceListedUntilFree() {
  QFETCH(bool, otherSelected);
  Rig rig;
  StubDevice* other = otherSelected ? rig.controller.Plug("Kalvor", "Velquin 5", "A") : nullptr;
  StubDevice* held = rig.controller.Add("Kalvor", "USB Serial Adapter", "B");
  // Marked before Start, so the first attempt to reserve it already fails with a busy signal.
  rig.controller.heldElsewhere.append(held);
  rig.controller.Start();
  rig.controller.Start();  // told busy once more: listed once

  // Busy devices come after the listed ones in the menu, so the entry is at 1 when another
  // thermostat is listed and at 0 otherwise.
  const std::size_t at = otherSelected ? 1 : 0;
  QCOMPARE(rig.discovery.BusyDevices(), std::vector<HidDevice*>{held});
  QCOMPARE(rig.host.menu.size(), at + 1);
  const DeviceMenuItem item = rig.host.menu.back();
  QCOMPARE(item.Caption, "B" + kAdapterSuffix + QString::fromUtf8(Strings::kDeviceBusySuffix));
  QVERIFY(!item.Enabled);
  QVERIFY(!item.Checked);
  // It has no index in Devices(), so its tag cannot point to a device.
  QCOMPARE(item.Tag, -1);
  rig.discovery.DevPopupItemClick(int(at));
  QCOMPARE(rig.discovery.CurDevice(), other);
  QCOMPARE(rig.host.panels[0], otherSelected ? kCaptionPrefix + "A" : kNoThermostat);
  QVERIFY(held->writes.isEmpty());

  rig.controller.LetGo(held);
  QVERIFY(rig.discovery.BusyDevices().empty());
  QCOMPARE(Captions(rig.host.menu).last(), "B" + kAdapterSuffix);
  QVERIFY(rig.host.menu.back().Enabled);
  // Once reserved, it joins the end of Devices(), so the tag becomes its index there, the same
  // number as its place in the menu.
  QCOMPARE(rig.host.menu.back().Tag, int(at));
  QCOMPARE(rig.discovery.CurDevice(), otherSelected ? other : held);
  // A write shows that it was selected; next to a thermostat already in use it must stay silent.
  QCOMPARE(held->writes.isEmpty(), otherSelected);
}

// Only recognised devices are listed as busy, an owner with device handlers hears of each once,
// and a busy device unplugged leaves the menu without being given back.
void TestDiscovery::BusyDeviceOnlyRecognisedAndOnce() {
  Rig rig;
  QList<HidDevice*> told;
  rig.discovery.SetBusyHandler([&](HidDevice* d) { told.append(d); });
  StubDevice* foreign = rig.controller.Add("Acme", "Lab Thermostat", "F");
  StubDevice* held = rig.controller.Add("Kalvor", "Lab Thermostat", "H");
  // Both have the same name, so reserving the recognised one also signals the foreign one as busy.
  // The vendor has to be checked on that path too, not just on arrival.
  rig.controller.heldElsewhere = {foreign, held};
  rig.controller.Start();
  rig.controller.Start();
  QCOMPARE(told, QList<HidDevice*>{held});
  QCOMPARE(Captions(rig.host.menu),
           QStringList{"H" + QString::fromUtf8(Strings::kDeviceBusySuffix)});

  rig.controller.Unplug(held);
  QVERIFY(rig.discovery.BusyDevices().empty());
  QVERIFY(rig.host.menu.empty());
  // It was never reserved by this program, so giving it back would end a reservation that does not
  // exist.
  QVERIFY(!rig.controller.checkIns.contains(held));
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
