/*
 * Sits between the exchange's replies and the program runner. Each answered request updates what
 * is known of the thermostat, and when the queue has emptied after an inner temperature reply, the
 * runner gets its cycle. The runner's writes go out through the same queue, and their replies are
 * told from others only by counting the requests queued before them.
 */
#include "program/ProgramLink.h"

#include "core/Helper.h"
#include "core/Strings.h"
#include "link/Exchange.h"
#include "link/Request.h"
#include "program/ProgramRunner.h"

// The order of the texts is the order of the alarm bits from the right: a reply of "000100" has
// its first 1 at index 2 and gives the pump text.
ProgramLink::ProgramLink(Exchange& exchange, ProgramRunner& runner)
    : exchange_(exchange), runner_(runner), alarmTexts_{QString::fromUtf8(Strings::kAlarmOverheat),
                                                        QString::fromUtf8(Strings::kAlarmLevel),
                                                        QString::fromUtf8(Strings::kAlarmPump),
                                                        QString::fromUtf8(Strings::kAlarmHeaters),
                                                        QString::fromUtf8(Strings::kAlarmAdc),
                                                        QString::fromUtf8(Strings::kAlarmSensor)} {}

void ProgramLink::Answered(qint32 kind, int status, const QString& value) {
  static const FormatSettings kDot = MakeDotFormat(FormatSettings{});
  const double number = status == 0 ? ReadNumber(value, kDot) : NAN;
  switch (kind) {
    case ReqTempInner:
      inner_ = number;
      cycleSeen_ = true;
      break;
    case ReqAlarm:
      // Read from the right-hand end, as the panel shows it: the first condition raised.
      protection_.clear();
      if (status == 0)
        for (qsizetype i = 0; i < std::min<qsizetype>(value.size(), alarmTexts_.size()); ++i)
          if (value[value.size() - 1 - i] == u'1') {
            protection_ = alarmTexts_[i];
            break;
          }
      break;
    case ReqSetWrite:
      // This reply belongs to a write queued before the program's own, so it is only counted off.
      if (writesAhead_ > 0) {
        --writesAhead_;
      } else if (awaitWrite_) {
        awaitWrite_ = false;
        // After a refused write the read that follows proves nothing, so its answer is not handed
        // on.
        if (status != 0) awaitRead_ = false;
        runner_.WriteAnswered(status == 0);
      }
      break;
    case ReqSetRead:
      // A failed read keeps the last known setpoint, while the runner below is given NaN.
      if (status == 0) setPoint_ = number;
      if (readsAhead_ > 0) {
        --readsAhead_;
      } else if (awaitRead_) {
        awaitRead_ = false;
        runner_.ReadBack(number);
      }
      break;
    default:
      break;
  }
  // The reply that empties the queue ends the poll cycle: a write queued now delays no poll.
  if (cycleSeen_ && exchange_.Requests().empty()) {
    cycleSeen_ = false;
    runner_.Cycle(inner_, protection_, setPoint_);
  }
}

void ProgramLink::WriteSetPoint(double setPoint) {
  // Count before queueing, or the program's own two requests would be taken for earlier ones.
  // Requests queued later need no count, as replies come in queue order.
  writesAhead_ = readsAhead_ = 0;
  for (const Request& r : exchange_.Requests()) {
    if (r.Kind == ReqSetWrite) ++writesAhead_;
    if (r.Kind == ReqSetRead) ++readsAhead_;
  }
  awaitWrite_ = awaitRead_ = true;
  exchange_.QueueRequest(ReqSetWrite, SetWriteCommand(QString::number(setPoint, 'f', 2)));
  exchange_.QueueRequest(ReqSetRead, ReadCommand(ReqSetRead));
}

void ProgramLink::Reset() {
  inner_ = setPoint_ = NAN;
  protection_.clear();
  cycleSeen_ = false;
  writesAhead_ = readsAhead_ = 0;
  awaitWrite_ = awaitRead_ = false;
}
