#pragma once

#include <QStringList>
#include <QTest>
#include <memory>
#include <vector>

#include "link/Exchange.h"
#include "link/ExchangeHost.h"
#include "program/ProgramFile.h"
#include "program/ProgramLink.h"
#include "program/ProgramRunner.h"
#include "sim/SimHidDevice.h"
#include "sim/VirtualThermostat.h"
#include "testing/ManualTime.h"

// A program run on manual time against a virtual thermostat through the program's own exchange,
// polled every two seconds as the window polls.
struct ProgramFixture {
  struct Write {
    std::int64_t ms;
    double value;
  };

  explicit ProgramFixture(double bath = 20.0, double setPoint = 20.0)
      : device(SimDeviceConfig{}, std::make_unique<VirtualThermostat>(time, bath, setPoint), time),
        exchange(host, time),
        runner(time, runnerHost),
        link(exchange, runner) {
    host.RequestAnswered = [this](qint32 kind, int status, const QString& value) {
      link.Answered(kind, status, value);
    };
    host.ShowErrorBox = [this](const QString& text) { errors.append(text); };
    runnerHost.WriteSetPoint = [this](double value, bool) {
      writes.push_back({time.ElapsedMs(), value});
      link.WriteSetPoint(value + writeOffset);
    };
    exchange.SetCurDevice(&device);
    device.SetOnData(exchange.DataHandler());
    exchange.SizeOutReport(device.OutputReportByteLength());
    exchange.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
    exchange.DataTimer().SetEnabled(true);
    time.Advance(100);
  }

  VirtualThermostat& Bath() { return device.Thermostat(); }

  void Start(const QByteArray& file) {
    const ProgramFile::Result r = ProgramFile::Parse(file);
    QVERIFY2(r.program, qPrintable(r.Message()));
    runner.Start(*r.program, link.SetPoint());
  }
  void RunMinutes(double minutes) { time.Advance(std::int64_t(minutes * 60000)); }
  // Runs until the runner is no longer active, at most `minutes`.
  void RunUntilDone(double minutes) {
    for (int i = 0; i < int(minutes * 30) && runner.Active(); ++i) time.Advance(2000);
  }
  std::vector<double> Values() const {
    std::vector<double> v;
    for (const Write& w : writes) v.push_back(w.value);
    return v;
  }

  ManualTime time{46000.0};
  ExchangeHost host;
  SimHidDevice device;
  Exchange exchange;
  ProgramRunnerHost runnerHost;
  ProgramRunner runner;
  ProgramLink link;
  std::vector<Write> writes;
  // A thermostat that keeps another value than it was sent.
  double writeOffset = 0;
  QStringList errors;
};
