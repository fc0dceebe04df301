#pragma once

#include <QString>

// What the exchange hands on to the rest of the program; the main window implements it.
class ExchangeHost {
 public:
  virtual ~ExchangeHost() = default;

  // A measured value as the thermostat sent it (decimal point); series 1 inner temperature,
  // 2 outer temperature, 3 heater power.
  virtual void AddValue(const QString& value, int series) = 0;
  virtual void ShowSetPoint(const QString& value) = 0;
  virtual void ShowReady(const QString& value) = 0;
  virtual void ShowAlarm(const QString& value) = 0;
  // The whole reply line to a console command.
  virtual void EchoReply(const QString& line) = 0;
  // The text of one status bar panel (0, 1 or 2).
  virtual void SetStatusPanelText(int panel, const QString& text) = 0;
  // A modal error box with an OK button; returns when the user has closed it.
  virtual void ShowErrorBox(const QString& text) = 0;
};
