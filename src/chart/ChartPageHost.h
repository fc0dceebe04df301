#pragma once

#include <QString>

#include "app/Hook.h"
#include "app/StatusPanel.h"

// What the chart page hands on to the window around it; the window connects each call to what
// acts on it and keeps this record as long as the page.
struct ChartPageHost {
  // The text of the temperature field of the thermostat panel.
  Hook<void(const QString& text)> ShowTemperature;
  Hook<void(bool modified)> SetModified;
  // The open and save tool buttons, which are disabled while recording.
  Hook<void(bool enabled)> SetFileButtonsEnabled;
  // The status bar's message panel holds the point read-out.
  Hook<void(StatusPanel panel, const QString& text)> SetStatusPanelText;
};
