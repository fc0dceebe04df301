#pragma once

#include <QString>

#include "core/Hook.h"
#include "core/StatusPanel.h"

// What the exchange hands on to the rest of the program. Its owner connects each call to the
// component that acts on it (the main window: the chart page, the thermostat panel, the console,
// the status bar and the dialogs) and keeps this record as long as the exchange.
struct ExchangeHost {
  // A measured value as the thermostat sent it (decimal point); series 1 inner temperature,
  // 2 outer temperature, 3 heater power.
  Hook<void(const QString& value, int series)> AddValue;
  Hook<void(const QString& value)> ShowSetPoint;
  Hook<void(const QString& value)> ShowReady;
  Hook<void(const QString& value)> ShowAlarm;
  // The whole reply line to a console command.
  Hook<void(const QString& line)> EchoReply;
  Hook<void(StatusPanel panel, const QString& text)> SetStatusPanelText;
  // Every reply line that consumed a request, before anything else is made of it: the request's
  // kind, the reply's status (-1 when the line has no status field) and its value field (empty
  // when it has none). A temperature program follows its writes and the poll cycle by it.
  Hook<void(qint32 kind, int status, const QString& value)> RequestAnswered;
  // A modal error box with an OK button; returns when the user has closed it.
  Hook<void(const QString& text)> ShowErrorBox;
};
