/*
 * Checks how a simulated HID controller announces, reserves and frees its devices, with manual
 * time in place of a real clock. Ownership passes to the controller at Plug(), and the raw pointer
 * it returns then identifies the device in signals, reservations and Present(). Signal spies
 * record what is announced and in which order. Every test builds its own clock and controller, so
 * no state carries over between them.
 */
#include <QtTest>
#include <memory>

#include "sim/SimDemo.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "testing/ManualTime.h"

namespace {

std::unique_ptr<SimHidDevice> MakeDevice(ManualTime& time, const QString& product,
                                         const QString& serial) {
  SimDeviceConfig config;
  config.productName = product;
  config.serialNumber = serial;
  // Thermostat and device run on the same clock. The tests declare it before the controller, so it
  // is destroyed after the devices the controller owns.
  return std::make_unique<SimHidDevice>(config, std::make_unique<VirtualThermostat>(time), time);
}

// Keeps the order of emission, so comparing the result checks the sequence of signals as well as
// the devices.
QList<HidDevice*> Devices(const QSignalSpy& spy) {
  QList<HidDevice*> devices;
  for (const QList<QVariant>& args : spy) devices.append(args[0].value<HidDevice*>());
  return devices;
}

}  // namespace

class TestSimController : public QObject {
  Q_OBJECT

 private slots:
  void startReportsPresentDevicesThenHotPlug();
  void reservesByProductName();
  void unplugReportsRemovalAndFreesAfterCheckIn();
  void demoThermostats();
};

void TestSimController::startReportsPresentDevicesThenHotPlug() {
  ManualTime time;
  SimHidController controller;
  QSignalSpy arrivals(&controller, &HidController::Arrival);
  SimHidDevice* a = controller.Plug(MakeDevice(time, "Lab Thermostat", "1"));
  SimHidDevice* b = controller.Plug(MakeDevice(time, "Velquin 5", "2"));
  QCOMPARE(arrivals.count(), 0);
  controller.Start();
  QCOMPARE(Devices(arrivals), (QList<HidDevice*>{a, b}));
  // A second Start() must not announce the same devices again: the count stays at 2.
  controller.Start();
  QCOMPARE(arrivals.count(), 2);
  SimHidDevice* c = controller.Plug(MakeDevice(time, "Lab Thermostat", "3"));
  QCOMPARE(Devices(arrivals), (QList<HidDevice*>{a, b, c}));
  QCOMPARE(controller.Present(), (QList<SimHidDevice*>{a, b, c}));
}

void TestSimController::reservesByProductName() {
  ManualTime time;
  SimHidController controller;
  SimHidDevice* a = controller.Plug(MakeDevice(time, "Lab Thermostat", "1"));
  SimHidDevice* b = controller.Plug(MakeDevice(time, "Lab Thermostat", "2"));
  controller.Start();
  // Equal product names are told apart by reservation: each call gives the first plugged device
  // still free, so a, then b, then null.
  QCOMPARE(controller.CheckOutByProductName("Lab Thermostat"), a);
  QCOMPARE(controller.CheckOutByProductName("Lab Thermostat"), b);
  QCOMPARE(controller.CheckOutByProductName("Lab Thermostat"), nullptr);
  QCOMPARE(controller.CheckOutByProductName("lab thermostat"), nullptr);
  QCOMPARE(controller.CheckOutByProductName(""), nullptr);

  // The handler is set only so that CheckIn() can be seen to remove it.
  a->SetOnData([](HidDevice*, quint8, const QByteArray&) {});
  controller.CheckIn(a);
  QVERIFY(!controller.IsReserved(a));
  QVERIFY(!a->HasOnData());
  QCOMPARE(controller.CheckOutByProductName("Lab Thermostat"), a);
  // Checking in what is not reserved changes nothing.
  controller.CheckIn(nullptr);
  QVERIFY(controller.IsReserved(b));
}

void TestSimController::unplugReportsRemovalAndFreesAfterCheckIn() {
  ManualTime time;
  SimHidController controller;
  QSignalSpy removals(&controller, &HidController::Removal);
  // QPointer turns null when its object is destroyed, which lets the test watch for deletion
  // without touching freed memory.
  QPointer<SimHidDevice> reserved = controller.Plug(MakeDevice(time, "Lab Thermostat", "1"));
  QPointer<SimHidDevice> idle = controller.Plug(MakeDevice(time, "Velquin 5", "2"));
  controller.Start();
  QCOMPARE(controller.CheckOutByProductName("Lab Thermostat"), reserved.data());

  controller.Unplug(reserved);
  controller.Unplug(idle);
  // Unplugging a device twice reports one removal, so the list below holds two entries, not three.
  controller.Unplug(idle);
  QCOMPARE(Devices(removals), (QList<HidDevice*>{reserved.data(), idle.data()}));
  QVERIFY(controller.Present().isEmpty());
  QVERIFY(!reserved->Plugged());
  QCOMPARE(controller.CheckOutByProductName("Lab Thermostat"), nullptr);

  // A device the program still holds lives until it is given back.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(reserved);
  QVERIFY(!idle);
  controller.CheckIn(reserved);
  // No event loop runs here, so deferred deletions happen only when their events are delivered by
  // hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!reserved);
}

void TestSimController::demoThermostats() {
  ManualTime time;
  SimHidController controller;
  PlugDemoThermostats(controller, time, time);
  // Present() lists plugged devices without Start() having been called.
  const QList<SimHidDevice*> devices = controller.Present();
  QCOMPARE(devices.size(), 2);
  QCOMPARE(devices[0]->ProductName(), QString("Lab Thermostat"));
  QCOMPARE(devices[0]->Config().framing, SimFraming::Direct);
  QCOMPARE(devices[1]->ProductName(), QString("USB Serial Adapter"));
  QCOMPARE(devices[1]->Config().framing, SimFraming::Adapter);
  for (SimHidDevice* d : devices) {
    QCOMPARE(d->VendorName(), QString("Kalvor"));
    // The report ID byte and 64 bytes behind it.
    QCOMPARE(d->OutputReportByteLength(), 65);
    QVERIFY(!d->SerialNumber().isEmpty());
  }
  QVERIFY(devices[0]->SerialNumber() != devices[1]->SerialNumber());
}

QTEST_GUILESS_MAIN(TestSimController)
#include "tst_simcontroller.moc"
