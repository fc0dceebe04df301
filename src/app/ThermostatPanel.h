#pragma once

#include <QChar>
#include <QStringList>
#include <QWidget>

#include "core/Helper.h"
#include "core/Hook.h"

class Exchange;
class StabilityMeter;
class QLabel;
class QLineEdit;
class QPushButton;

// The left panel of the main window ("LeftPanel"): the selected thermostat's inner temperature,
// coloured by its ready state, the setpoint with the buttons that change and read it, and the
// protection state. The replies fill it; the buttons queue setpoint requests on the exchange.
class ThermostatPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 200;

  // `dotFormat` reads the thermostat's numbers, `dateFormat` shows them.
  ThermostatPanel(Exchange& exchange, const FormatSettings& dotFormat,
                  const FormatSettings& dateFormat, QWidget* parent = nullptr);

  void ShowSetPoint(const QString& value);
  void ShowReady(const QString& value);
  void ShowAlarm(const QString& value);
  // The inner temperature as the chart page formatted it.
  void ShowTemperature(const QString& text);
  // The stability of the bath and, after a setpoint change, its settling.
  void ShowStability(const StabilityMeter& meter);
  // Empties the texts of stTemp, edSet and stAlarm; the temperature colour stays.
  void ClearPanelTexts();
  void ChangeSetBtnClick();
  void ReadSetBtnClick();
  // Lets digits, "-", ",", ".", Backspace, Ctrl+C, Ctrl+V and Ctrl+X through.
  static void edSetKeyPress(QChar& key);

  // --- fields ---------------------------------------------------------------------------------
  QStringList AlarmTexts;
  double SetPoint = 0;

  // --- controls, from the top -----------------------------------------------------------------
  QLineEdit* stTemp;
  QLineEdit* edSet;
  QPushButton* ChangeSetBtn;
  QPushButton* ReadSetBtn;
  QLabel* StaticText1;
  QLabel* stAlarm;
  // Below the protection state.
  QLabel* stStability;
  QLabel* stSettling;

  // The user picked the stability window's length in minutes (the label's context menu).
  Hook<void(int minutes)> StabilityWindowPicked;

 private:
  void ShowStabilityMenu(const QPoint& at);
  QString Number(double value, int decimals) const;

  Exchange& exchange_;
  FormatSettings dotFormat_;
  FormatSettings dateFormat_;
  int windowMinutes_ = 0;
};
