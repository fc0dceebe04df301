#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cmath>

class Exchange;
class ProgramRunner;

// A program's side of a thermostat's exchange: it follows every reply the exchange consumes
// (ExchangeHost::RequestAnswered), tells the runner when a poll cycle is over with the cycle's
// inner temperature, protection condition and setpoint, queues the runner's writes (write, then
// read back, as the setpoint button does) and hands it their answers.
class ProgramLink {
 public:
  ProgramLink(Exchange& exchange, ProgramRunner& runner);

  void Answered(qint32 kind, int status, const QString& value);
  // ProgramRunnerHost::WriteSetPoint.
  void WriteSetPoint(double setPoint);
  // Another thermostat is selected, or none: what was read of the last one is forgotten and
  // writes in flight with it.
  void Reset();

  // The thermostat's setpoint as last read, NaN when not known.
  double SetPoint() const { return setPoint_; }

 private:
  Exchange& exchange_;
  ProgramRunner& runner_;
  QStringList alarmTexts_;
  double inner_ = NAN;
  double setPoint_ = NAN;
  QString protection_;
  bool cycleSeen_ = false;
  // The setpoint writes and reads queued before the program's own, answered first.
  int writesAhead_ = 0;
  int readsAhead_ = 0;
  bool awaitWrite_ = false;
  bool awaitRead_ = false;
};
