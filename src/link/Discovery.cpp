#include "link/Discovery.h"

#include <algorithm>
#include <utility>

#include "core/Strings.h"
#include "core/Timer.h"
#include "hid/HidController.h"
#include "hid/HidDevice.h"
#include "link/Exchange.h"
#include "link/Request.h"

namespace {

QByteArray LowerCaseUtf8(const QString& text) {
  return LowerCaseAZ(text).toUtf8();
}

}  // namespace

QString LowerCaseAZ(const QString& text) {
  QString lower = text;
  for (QChar& c : lower) {
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  }
  return lower;
}

Discovery::Discovery(HidController& controller, Exchange& exchange, DiscoveryHost& host,
                     QObject* parent)
    : QObject(parent), controller_(controller), exchange_(exchange), host_(host) {
  connect(&controller_, &HidController::Arrival, this, &Discovery::HidControllerArrival);
  connect(&controller_, &HidController::Removal, this, &Discovery::HidControllerRemoval);
  connect(&controller_, &HidController::DeviceDataError, this,
          &Discovery::HidControllerDeviceDataError);
  connect(&controller_, &HidController::Busy, this, &Discovery::HidControllerBusy);
}

Discovery::~Discovery() = default;

HidDevice* Discovery::CurDevice() const {
  return exchange_.CurDevice();
}

bool Discovery::AdapterMode() const {
  return exchange_.AdapterMode();
}

void Discovery::CreatePatterns(const QString& pname) {
  adapterPattern_ = RegexPattern(QString::fromLatin1(kAdapterPatternText));
  pendingPatternError_.clear();
  const QString lowered = LowerCaseAZ(pname);
  RegexPattern configured(lowered);
  QString reason;
  // An empty pattern compiles, but it would list every device of the vendor, which nobody who
  // wrote the setting can have meant.
  if (pname.isEmpty()) {
    reason = QString::fromUtf8(Strings::kDevicePatternEmpty);
  } else if (!configured.IsValid()) {
    // PCRE2 counts UTF-8 bytes; the user counts characters.
    const qsizetype position =
        QString::fromUtf8(lowered.toUtf8().left(configured.ErrorOffset())).size();
    reason = QString::fromUtf8(Strings::kDevicePatternErrorAt)
                 .arg(configured.ErrorMessage(), QString::number(position));
  }
  if (reason.isEmpty()) {
    devicePattern_ = std::move(configured);
    return;
  }
  devicePattern_ = RegexPattern(QString::fromLatin1(kDefaultDevicePattern));
  pendingPatternError_ = QString::fromUtf8(Strings::kDevicePatternInvalid).arg(pname, reason);
}

void Discovery::ReportPatternErrorOnce() {
  if (pendingPatternError_.isEmpty()) return;
  // Cleared before the box opens: its nested event loop may deliver the next arrival.
  const QString text = std::exchange(pendingPatternError_, QString());
  host_.ShowErrorBox(text);
}

bool Discovery::VendorMatches(HidDevice* device) const {
  return LowerCaseAZ(device->VendorName()) == QLatin1String(kExpectedVendorName);
}

bool Discovery::IsThermostat(HidDevice* device) {
  if (device == nullptr || !VendorMatches(device)) return false;
  ReportPatternErrorOnce();
  return devicePattern_.IsMatch(QByteArrayView(LowerCaseUtf8(device->ProductName())));
}

bool Discovery::IsAdapter(HidDevice* device) {
  if (device == nullptr || !VendorMatches(device)) return false;
  return adapterPattern_.IsMatch(QByteArrayView(LowerCaseUtf8(device->ProductName())));
}

QString Discovery::DeviceCaption(HidDevice* device) {
  QString caption = device->SerialNumber();
  if (IsAdapter(device)) caption += QString::fromUtf8(Strings::kAdapterSuffix);
  return caption;
}

bool Discovery::HasPayloadRoom(HidDevice* device) {
  const int header = IsAdapter(device) ? Exchange::kAdapterHeader : Exchange::kDirectHeader;
  return device->OutputReportByteLength() > header;
}

void Discovery::HidControllerArrival(HidDevice* hidDev) {
  if (!IsThermostat(hidDev)) return;
  // A device that cannot carry a single command byte per report is of no use to the exchange.
  if (!HasPayloadRoom(hidDev)) return;
  // The controller hands out any free device of that name, which need not be the arriving one:
  // another maker's device of the same name, or one without payload room, is held aside until a
  // usable thermostat is found, then given back.
  std::vector<HidDevice*> refused;
  HidDevice* device = nullptr;
  while ((device = controller_.CheckOutByProductName(hidDev->ProductName())) != nullptr &&
         (!IsThermostat(device) || !HasPayloadRoom(device))) {
    refused.push_back(device);
  }
  for (HidDevice* r : refused) controller_.CheckIn(r);
  if (device == nullptr) return;
  if (Held(device)) return;
  ForgetBusy(device);
  device->SetOnData(nullptr);
  devices_.push_back(device);
  RebuildDeviceMenu();
  if (onReserved_)
    onReserved_(device);
  else if (CurDevice() == nullptr)
    DevPopupItemClick(0);
}

bool Discovery::Held(HidDevice* device) const {
  return std::find(devices_.begin(), devices_.end(), device) != devices_.end();
}

void Discovery::HidControllerRemoval(HidDevice* hidDev) {
  // The controller may free the device once this returns, so what decides is whether the program
  // holds it, not what its strings say: other makers' devices are never held and so ignored.
  const bool selected = hidDev != nullptr && hidDev == CurDevice();
  if (!selected && !Held(hidDev)) {
    if (ForgetBusy(hidDev)) RebuildDeviceMenu();
    return;
  }
  if (selected) {
    // The device is going away; no handler of ours may stay on it.
    hidDev->SetOnData(nullptr);
    exchange_.SetCurDevice(nullptr);
    ShowNoDevice();
    exchange_.DataTimer().SetEnabled(false);
    exchange_.Timeout().SetEnabled(false);
  }
  const auto held = std::remove(devices_.begin(), devices_.end(), hidDev);
  const bool wasHeld = held != devices_.end();
  devices_.erase(held, devices_.end());
  if (wasHeld && onReleased_) onReleased_(hidDev);
  if (wasHeld) controller_.CheckIn(hidDev);
  RebuildDeviceMenu();
}

void Discovery::SetDeviceHandlers(DeviceHandler reserved, DeviceHandler released) {
  onReserved_ = std::move(reserved);
  onReleased_ = std::move(released);
}

bool Discovery::ForgetBusy(HidDevice* device) {
  const auto it = std::find(busy_.begin(), busy_.end(), device);
  if (it == busy_.end()) return false;
  busy_.erase(it);
  return true;
}

void Discovery::HidControllerBusy(HidDevice* hidDev) {
  if (hidDev == nullptr || Held(hidDev) ||
      std::find(busy_.begin(), busy_.end(), hidDev) != busy_.end())
    return;
  if (!IsThermostat(hidDev) || !HasPayloadRoom(hidDev)) return;
  busy_.push_back(hidDev);
  RebuildDeviceMenu();
  if (onBusy_) onBusy_(hidDev);
}

void Discovery::HidControllerDeviceDataError(HidDevice* /*hidDev*/, int /*error*/) {
  host_.SetStatusPanelText(StatusPanel::Message, QString::fromUtf8(Strings::kDeviceDataError));
}

void Discovery::RebuildDeviceMenu() {
  devPopup_.clear();
  HidDevice* current = CurDevice();
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    DeviceMenuItem item;
    item.Caption = DeviceCaption(devices_[i]);
    item.RadioItem = true;
    item.Checked = devices_[i] == current;
    item.Tag = int(i);
    devPopup_.push_back(std::move(item));
  }
  for (HidDevice* device : busy_) {
    DeviceMenuItem item;
    item.Caption = DeviceCaption(device) + QString::fromUtf8(Strings::kDeviceBusySuffix);
    item.Tag = -1;
    item.Enabled = false;
    devPopup_.push_back(std::move(item));
  }
  host_.ShowDeviceMenu(devPopup_);
}

void Discovery::DevPopupItemClick(int itemIndex) {
  if (itemIndex < 0 || std::size_t(itemIndex) >= devPopup_.size()) return;
  // A busy device is chosen only once it is free, by its arrival.
  if (!devPopup_[std::size_t(itemIndex)].Enabled) return;
  for (std::size_t i = 0; i < devPopup_.size(); ++i) devPopup_[i].Checked = int(i) == itemIndex;
  if (host_.CheckDeviceMenuItem)
    host_.CheckDeviceMenuItem(itemIndex, devPopup_);
  else
    host_.ShowDeviceMenu(devPopup_);
  const int tag = devPopup_[std::size_t(itemIndex)].Tag;
  if (tag < 0 || std::size_t(tag) >= devices_.size()) return;
  HidDevice* device = devices_[std::size_t(tag)];
  HidDevice* previous = CurDevice();
  if (device == previous) return;
  // Detached first, so that a late reply of the old device is never taken for one of the new.
  if (previous != nullptr) previous->SetOnData(nullptr);
  exchange_.SetCurDevice(device);
  device->SetOnData(exchange_.DataHandler());
  exchange_.SizeOutReport(device->OutputReportByteLength());
  exchange_.RemoveEveryRequest();
  ShowDevice();
  const bool adapter = IsAdapter(device);
  exchange_.SetAdapterMode(adapter);
  if (adapter) exchange_.SendAdapterSetup();
  for (const qint32 kind : {ReqSetRead, ReqReady, ReqTempInner, ReqTempOuter, ReqPower}) {
    exchange_.QueueRequest(kind, ReadCommand(kind));
  }
  exchange_.DataTimer().SetEnabled(true);
}

void Discovery::ShowDevice() {
  host_.SetStatusPanelText(StatusPanel::Device, QString::fromUtf8(Strings::kThermostatCaption) +
                                                    DeviceCaption(CurDevice()));
  host_.SetStatusPanelText(StatusPanel::Power, QString());
  host_.SetRecordBtnEnabled(true);
  host_.SetConsoleActive(true);
}

void Discovery::ShowNoDevice() {
  host_.SetStatusPanelText(StatusPanel::Device, QString::fromUtf8(Strings::kNoThermostat));
  host_.SetStatusPanelText(StatusPanel::Power, QString());
  if (host_.Recording()) host_.RecordBtnClick();
  host_.SetRecordBtnEnabled(false);
  host_.SetConsoleActive(false);
  host_.ClearPanelTexts();
}
