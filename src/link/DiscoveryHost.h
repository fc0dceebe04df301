#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

// One item of the thermostat menu: a radio item whose Tag is its position, which is also the
// position of its device in the device list.
struct DeviceMenuItem {
  QString Caption;
  bool RadioItem = true;
  bool Checked = false;
  int Tag = 0;
};

// The window side of device discovery and selection; the main window implements it.
class DiscoveryHost {
 public:
  virtual ~DiscoveryHost() = default;

  // The thermostat menu changed (rebuilt, or another item checked). The host shows these items
  // and passes a click on item i back as DevPopupItemClick(i). Captions come from the device's
  // serial number and are to be shown literally (no accelerator characters).
  virtual void ShowDeviceMenu(const std::vector<DeviceMenuItem>& items) = 0;
  // Only the check marks changed: item `index` is now the checked one. This happens inside a
  // click on that item, so a host whose menu items are objects should not delete them here;
  // the default rebuilds the menu.
  virtual void CheckDeviceMenuItem(int index, const std::vector<DeviceMenuItem>& items) {
    Q_UNUSED(index);
    ShowDeviceMenu(items);
  }
  // The text of one status bar panel (0, 1 or 2).
  virtual void SetStatusPanelText(int panel, const QString& text) = 0;
  virtual void SetRecordBtnEnabled(bool enabled) = 0;
  // Active: the console accepts input, text in lime; inactive: read-only, text in grey.
  virtual void SetConsoleActive(bool active) = 0;
  virtual bool Recording() const = 0;
  // Exactly what a click on the record button does.
  virtual void RecordBtnClick() = 0;
  // Empties the texts of stTemp, edSet and stAlarm; the temperature colour stays.
  virtual void ClearPanelTexts() = 0;
  // A modal error box with an OK button; returns when the user has closed it.
  virtual void ShowErrorBox(const QString& text) = 0;
};
