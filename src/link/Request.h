#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What a request asks the thermostat for; decides how its reply is used.
enum RequestKind : qint32 {
  ReqTempInner = 0,
  ReqTempOuter = 1,
  ReqSetRead = 2,
  ReqSetWrite = 3,
  ReqReady = 4,
  ReqAlarm = 5,
  ReqPower = 6,
  ReqConsole = 7,
};

// One request of the exchange: the exact bytes sent, terminator included, and what they ask for.
// Replies carry no identifier, so a reply belongs to whichever request heads the queue.
struct Request {
  qint32 Kind = ReqTempInner;
  QByteArray Command;
};

// The program's own read commands (":00000000 <path> rd" + CR) for ReqTempInner, ReqTempOuter,
// ReqSetRead, ReqReady, ReqAlarm and ReqPower; empty for the other kinds.
QByteArray ReadCommand(qint32 kind);

// ":00000000 set.val wr " + value + CR; the value is the user's entry with "," already turned
// into ".", in the program's 8-bit code page.
QByteArray SetWriteCommand(const QString& value);

// What the user typed in the console, in the program's 8-bit code page, followed by LF.
QByteArray ConsoleCommand(const QString& typed);
