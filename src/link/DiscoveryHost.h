#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

#include "core/Hook.h"
#include "core/StatusPanel.h"

// One item of the thermostat menu: a radio item whose Tag is its position, which is also the
// position of its device in the device list. A device another program holds follows the listed
// ones as a disabled item with Tag -1: it cannot be chosen until it is free.
struct DeviceMenuItem {
  QString Caption;
  bool RadioItem = true;
  bool Checked = false;
  int Tag = 0;
  bool Enabled = true;
};

// What device discovery and selection hand on to the rest of the program. Its owner connects each
// call to the component that acts on it and keeps this record as long as the discovery.
struct DiscoveryHost {
  // The thermostat menu changed (rebuilt, or another item checked). The host shows these items
  // and passes a click on item i back as DevPopupItemClick(i). Captions come from the device's
  // serial number and are to be shown literally (no accelerator characters).
  Hook<void(const std::vector<DeviceMenuItem>& items)> ShowDeviceMenu;
  // Only the check marks changed: item `index` is now the checked one. This happens inside a
  // click on that item, so a host whose menu items are objects should not delete them here;
  // when this is not connected, ShowDeviceMenu rebuilds the menu.
  Hook<void(int index, const std::vector<DeviceMenuItem>& items)> CheckDeviceMenuItem;
  Hook<void(StatusPanel panel, const QString& text)> SetStatusPanelText;
  Hook<void(bool enabled)> SetRecordBtnEnabled;
  // Active: the console accepts input, text in lime; inactive: read-only, text in grey.
  Hook<void(bool active)> SetConsoleActive;
  Hook<bool()> Recording;
  // Exactly what a click on the record button does.
  Hook<void()> RecordBtnClick;
  // Empties the texts of stTemp, edSet and stAlarm; the temperature colour stays.
  Hook<void()> ClearPanelTexts;
  // A modal error box with an OK button; returns when the user has closed it.
  Hook<void(const QString& text)> ShowErrorBox;
};
