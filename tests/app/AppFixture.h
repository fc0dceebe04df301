#pragma once

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <memory>

#include "app/TMainFrm.h"
#include "chart/ChartPage.h"
#include "core/Clock.h"
#include "link/Exchange.h"
#include "record/ValuesModel.h"
#include "sim/SimHidController.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

// A main window on the simulator backend with manual time, scripted dialogs and a settings file
// in a temporary folder. Members are destroyed in reverse order: the window first, then the
// devices, then the time they run on.
struct AppFixture {
  QTemporaryDir dir;
  ManualTime time{EncodeDateTime(2026, 12, 15, 10, 0, 0)};
  ScriptedDialogs dialogs;
  SimHidController controller;
  std::unique_ptr<TMainFrm> frm;

  QString IniPath() const { return dir.filePath(QStringLiteral("Vestaplot.ini")); }

  void WriteIni(const QByteArray& text) const {
    QFile f(IniPath());
    if (f.open(QIODevice::WriteOnly)) f.write(text);
  }

  QByteArray ReadIni() const {
    QFile f(IniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  TMainFrm& Create(const FormatSettings* regional = nullptr,
                   const QString& settingsPath = QString()) {
    frm = std::make_unique<TMainFrm>(&controller, &dialogs, &time, &time,
                                     settingsPath.isEmpty() ? IniPath() : settingsPath, regional);
    return *frm;
  }

  // A direct thermostat of the expected vendor; plugged before Start it arrives with it.
  SimHidDevice* PlugThermostat(double setPoint = 25.0,
                               const QString& serial = QStringLiteral("KV-1")) {
    SimDeviceConfig config;
    config.productName = QStringLiteral("Lab Thermostat");
    config.serialNumber = serial;
    return controller.Plug(std::make_unique<SimHidDevice>(
        config, std::make_unique<VirtualThermostat>(time, 20.0, setPoint), time, &controller));
  }
};

// The user's regional settings with a decimal comma.
inline FormatSettings CommaRegion() {
  FormatSettings fs;
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u' ';
  return fs;
}
