/*
 * Builds the byte strings sent to the thermostat. The program's own commands carry the address and
 * end in CR, while a console line goes out as typed and ends in LF.
 */
#include "link/Request.h"

#include "core/TextCodec.h"

namespace {

// Every command the program builds addresses the thermostat as ":00000000".
constexpr char kAddress[] = ":00000000 ";
constexpr char kCommandEnd = '\r';
constexpr char kConsoleEnd = '\n';

// The address constant already ends in a space, so "dat.t.1" becomes ":00000000 dat.t.1 rd" and
// CR.
QByteArray Read(const char* path) {
  return QByteArray(kAddress) + path + " rd" + kCommandEnd;
}

}  // namespace

QByteArray ReadCommand(qint32 kind) {
  switch (kind) {
    case ReqTempInner:
      return Read("dat.t.1");
    case ReqTempOuter:
      return Read("dat.t.2");
    case ReqSetRead:
      return Read("set.val");
    case ReqReady:
      return Read("isrdy");
    case ReqAlarm:
      return Read("alm.status");
    case ReqPower:
      return Read("pid.1.pwr");
    default:
      return {};
  }
}

QByteArray SetWriteCommand(const QString& value) {
  return QByteArray(kAddress) + "set.val wr " + ToAnsi(value) + kCommandEnd;
}

QByteArray ConsoleCommand(const QString& typed) {
  return ToAnsi(typed) + kConsoleEnd;
}
