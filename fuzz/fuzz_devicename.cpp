// Device-name matching: the "pname" setting compiled as a pattern, and a device's vendor and
// product strings checked against it, then the device arriving and going away.
//
// Checked: a pattern that backtracks without end gives up instead of hanging (the run's time-out
// catches a hang); a device counts as a thermostat exactly when its vendor is the expected one and
// the pattern in use matches its lower-cased product name; an empty or broken setting leaves the
// default pattern in use and is reported once; a recognised device is selected on arrival and let
// go on removal.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "hid/HidController.h"
#include "link/Discovery.h"
#include "link/DiscoveryHost.h"
#include "link/Exchange.h"
#include "link/RegexPattern.h"
#include "testing/ManualTime.h"

namespace {

class OneDeviceController : public HidController {
 public:
  explicit OneDeviceController(HidDevice& device) : device_(device) {}
  void Start() override { emit Arrival(&device_); }
  HidDevice* CheckOutByProductName(const QString& productName) override {
    if (reserved || productName != device_.ProductName()) return nullptr;
    reserved = true;
    return &device_;
  }
  void CheckIn(HidDevice* device) override {
    FUZZ_CHECK(device == &device_ && reserved);
    reserved = false;
  }
  bool reserved = false;

 private:
  HidDevice& device_;
};

class QuietHost : public DiscoveryHost {
 public:
  QuietHost() {
    ShowDeviceMenu = [this](const std::vector<DeviceMenuItem>& items) { menu = items.size(); };
    SetStatusPanelText = [](StatusPanel panel, const QString&) {
      FUZZ_CHECK(panel == StatusPanel::Device || panel == StatusPanel::Power ||
                 panel == StatusPanel::Message);
    };
    ShowErrorBox = [this](const QString&) { ++boxes; };
  }
  QuietHost(const QuietHost&) = delete;
  QuietHost& operator=(const QuietHost&) = delete;
  std::size_t menu = 0;
  int boxes = 0;
};

QString Text(FuzzedDataProvider& in, std::size_t maxBytes) {
  const std::string s = in.ConsumeRandomLengthString(maxBytes);
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string rawPattern = in.ConsumeRandomLengthString(200);
  const std::string rawSubject = in.ConsumeRandomLengthString(400);
  // The pattern and the subject as they come, broken UTF-8 included.
  const RegexPattern pattern(QString::fromUtf8(rawPattern.data(), qsizetype(rawPattern.size())));
  FUZZ_CHECK(pattern.IsValid() == pattern.ErrorMessage().isEmpty());
  (void)pattern.Match(QByteArrayView(rawSubject.data(), qsizetype(rawSubject.size())));

  const QString pname = QString::fromUtf8(rawPattern.data(), qsizetype(rawPattern.size()));
  const bool knownVendor = in.ConsumeBool();
  const QString vendor = knownVendor ? QStringLiteral("KaLvOr") : Text(in, 20);
  const QString product = Text(in, 126);
  const int length = in.ConsumeIntegralInRange<int>(0, 70);

  ManualTime time;
  CountingHost exchangeHost;
  QuietHost host;
  FuzzDevice device(length, vendor, product);
  OneDeviceController controller(device);
  Exchange exchange(exchangeHost, time);
  Discovery discovery(controller, exchange, host);
  discovery.CreatePatterns(pname);

  const RegexPattern configured(LowerCaseAZ(pname));
  const bool fallBack = pname.isEmpty() || !configured.IsValid();
  FUZZ_CHECK(
      discovery.DevicePattern().Pattern() ==
      (fallBack ? QString::fromLatin1(Discovery::kDefaultDevicePattern) : LowerCaseAZ(pname)));

  const bool vendorOk = LowerCaseAZ(vendor) == QLatin1String(Discovery::kExpectedVendorName);
  const bool thermostat = discovery.IsThermostat(&device);
  FUZZ_CHECK(thermostat == (vendorOk && discovery.DevicePattern().IsMatch(
                                            QByteArrayView(LowerCaseAZ(product).toUtf8()))));
  // The setting's fault is told when the first device of the vendor is checked against it.
  FUZZ_CHECK(host.boxes == (fallBack && vendorOk ? 1 : 0));
  (void)discovery.IsThermostat(&device);
  FUZZ_CHECK(host.boxes <= 1);

  controller.Start();
  const int header = discovery.IsAdapter(&device) ? 5 : 1;
  const bool selected = thermostat && length > header;
  FUZZ_CHECK(controller.reserved == selected);
  FUZZ_CHECK((exchange.CurDevice() == &device) == selected);
  FUZZ_CHECK(discovery.Devices().size() == (selected ? 1u : 0u));
  if (selected) FUZZ_CHECK(exchange.Timeout().Enabled() && exchange.Requests().size() == 5);

  emit controller.Removal(&device);
  FUZZ_CHECK(!controller.reserved);
  FUZZ_CHECK(exchange.CurDevice() == nullptr);
  FUZZ_CHECK(!device.HasOnData());
  FUZZ_CHECK(discovery.Devices().empty());
  return 0;
}
