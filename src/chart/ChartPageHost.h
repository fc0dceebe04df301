#pragma once

#include <QString>

// What the chart page needs from the window around it.
class ChartPageHost {
 public:
  virtual ~ChartPageHost() = default;
  // The text of the temperature field of the thermostat panel.
  virtual void ShowTemperature(const QString& text) = 0;
  virtual void SetModified(bool modified) = 0;
  // The open and save tool buttons, which are disabled while recording.
  virtual void SetFileButtonsEnabled(bool enabled) = 0;
  // Status bar panel 2 holds the point read-out.
  virtual void SetStatusPanelText(int panel, const QString& text) = 0;
};
