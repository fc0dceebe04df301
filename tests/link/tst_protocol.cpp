/*
 * Checks the pure functions that turn request kinds and texts into command bytes and a status
 * field into a number, then the path of one reply line through Exchange. Each _data method fills a
 * table, and Qt Test runs the method of the same name once per row. For replies the outcome is
 * read from the fake host's log, compared whole, so an extra call fails a row just as a missing
 * one does. Most error rows build their text from the Strings constants, while a few spell it out
 * and so also catch a changed constant.
 */
#include <QtTest>

#include "LinkFakes.h"
#include "core/Strings.h"
#include "link/Exchange.h"
#include "link/Protocol.h"
#include "link/Request.h"
#include "testing/ManualTime.h"

// The command vocabulary and the judging of reply lines.
class TestProtocol : public QObject {
  Q_OBJECT

 private slots:
  void commands_data();
  void commands();
  void readStatus_data();
  void readStatus();
  void statusTexts();
  void handleReply_data();
  void handleReply();
  void thermostatOffPanelIsLeftAlone();
};

void TestProtocol::commands_data() {
  QTest::addColumn<QByteArray>("command");
  QTest::addColumn<QByteArray>("expected");
  QTest::newRow("inner") << ReadCommand(ReqTempInner) << QByteArray(":00000000 dat.t.1 rd\r");
  QTest::newRow("outer") << ReadCommand(ReqTempOuter) << QByteArray(":00000000 dat.t.2 rd\r");
  QTest::newRow("set read") << ReadCommand(ReqSetRead) << QByteArray(":00000000 set.val rd\r");
  QTest::newRow("ready") << ReadCommand(ReqReady) << QByteArray(":00000000 isrdy rd\r");
  QTest::newRow("alarm") << ReadCommand(ReqAlarm) << QByteArray(":00000000 alm.status rd\r");
  QTest::newRow("power") << ReadCommand(ReqPower) << QByteArray(":00000000 pid.1.pwr rd\r");
  // A kind with no read command yields an empty array. An empty and a null QByteArray compare
  // equal, so the row accepts either.
  QTest::newRow("no read for set write") << ReadCommand(ReqSetWrite) << QByteArray();
  QTest::newRow("no read for console") << ReadCommand(ReqConsole) << QByteArray();
  QTest::newRow("set write") << SetWriteCommand("25.5")
                             << QByteArray(":00000000 set.val wr 25.5\r");
  QTest::newRow("console") << ConsoleCommand(":00000000 dat.t.1 rd")
                           << QByteArray(":00000000 dat.t.1 rd\n");
  // Console text goes out in one byte per character: ж is E6 in Windows-1251, whereas UTF-8 would
  // give the two bytes D0 B6.
  QTest::newRow("console 8-bit") << ConsoleCommand(QStringLiteral("ж")) << QByteArray("\xE6\n");
}

void TestProtocol::commands() {
  QFETCH(QByteArray, command);
  QFETCH(QByteArray, expected);
  QCOMPARE(command, expected);
}

void TestProtocol::readStatus_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("status");
  QTest::newRow("0") << "0" << 0;
  QTest::newRow("00") << "00" << 0;
  QTest::newRow("+0") << "+0" << 0;
  QTest::newRow("$0") << "$0" << 0;
  QTest::newRow("0x0") << "0x0" << 0;
  QTest::newRow("6") << "6" << 6;
  // Negative numbers pass through unchanged, so a result below zero does not by itself mean
  // unreadable text.
  QTest::newRow("negative") << "-3" << -3;
  // The $ prefix marks hexadecimal, as 0x does: 1f is 1 * 16 + 15 = 31.
  QTest::newRow("hex") << "$1f" << 31;
  QTest::newRow("1.0") << "1.0" << -1;
  QTest::newRow("0A") << "0A" << -1;
  QTest::newRow("empty") << "" << -1;
  // 2147483648 is 2^31, one more than a signed 32-bit int holds; it has to read as -1, not wrap
  // round.
  QTest::newRow("too large") << "2147483648" << -1;
}

void TestProtocol::readStatus() {
  QFETCH(QString, text);
  QFETCH(int, status);
  QCOMPARE(ReadStatus(text), status);
}

void TestProtocol::statusTexts() {
  const QStringList texts = BuildStatusTexts();
  // The index is the status code, 0 to 6, and status 0 has no text because it reports success.
  // Each text brings its own leading ": ", so it can be appended straight after the code.
  QCOMPARE(texts.size(), 7);
  QVERIFY(texts[0].isEmpty());
  QCOMPARE(texts[2], QStringLiteral(": неверный формат значения"));
  QCOMPARE(texts[6], QStringLiteral(": команда недоступна в состоянии \"выключено\""));
}

void TestProtocol::handleReply_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("line");
  // The host calls expected in order; an empty list means the reply must leave the host untouched.
  QTest::addColumn<QStringList>("calls");

  const QString unexpected = "Error " + QString(Strings::kUnexpectedReply);
  const QString bad = "Error " + QString(Strings::kBadRequestStatus);

  // A line holds an addressee, a status and a value. The number that ends an AddValue entry tells
  // the readings apart: 1 inner, 2 outer, 3 power.
  QTest::newRow("inner") << int(ReqTempInner) << "X 0 25.31" << QStringList{"AddValue 25.31 1"};
  QTest::newRow("outer") << int(ReqTempOuter) << "X 0 19.5" << QStringList{"AddValue 19.5 2"};
  QTest::newRow("power") << int(ReqPower) << "X 0 25.31" << QStringList{"AddValue 25.31 3"};
  QTest::newRow("set read") << int(ReqSetRead) << "X 0 37.0" << QStringList{"ShowSetPoint 37.0"};
  QTest::newRow("ready") << int(ReqReady) << "X 0 1" << QStringList{"ShowReady 1"};
  QTest::newRow("alarm") << int(ReqAlarm) << "X 0 000100" << QStringList{"ShowAlarm 000100"};
  // The value is handed on as text, so whether it is a number is not judged on this path.
  QTest::newRow("not a number passed on")
      << int(ReqTempInner) << "X 0 abc" << QStringList{"AddValue abc 1"};
  QTest::newRow("several spaces") << int(ReqTempInner) << "X    0   25.31"
                                  << QStringList{"AddValue 25.31 1"};
  // Control characters separate fields as spaces do. The literal is cut into pieces because a hex
  // escape takes in every hex digit after it: written in one piece, \x0E followed by 0 would be
  // read as one longer escape.
  QTest::newRow("control characters") << int(ReqTempInner)
                                      << "X\x0E"
                                         "0\x1F"
                                         "25.31"
                                      << QStringList{"AddValue 25.31 1"};
  QTest::newRow("leading and trailing blanks")
      << int(ReqTempInner) << "  X 0 25.31  " << QStringList{"AddValue 25.31 1"};
  // Quotes keep the space inside the value, the outer pair is dropped, and a doubled quote stands
  // for one.
  QTest::newRow("quoted value") << int(ReqAlarm) << "X 0 \"a \"\"b\""
                                << QStringList{"ShowAlarm a \"b"};

  // Fewer than two fields is an unexpected reply for a console request too, although a console
  // line is otherwise not judged.
  QTest::newRow("one field") << int(ReqTempInner) << "X" << QStringList{unexpected};
  QTest::newRow("empty line") << int(ReqSetRead) << "" << QStringList{unexpected};
  QTest::newRow("console one field") << int(ReqConsole) << "X" << QStringList{unexpected};
  QTest::newRow("console empty line") << int(ReqConsole) << "" << QStringList{unexpected};
  // Status 0 promises a value to the reading kinds, so two fields are too few here; a set write
  // accepts the same line further down.
  QTest::newRow("status 0 without value") << int(ReqTempInner) << "X 0" << QStringList{unexpected};
  QTest::newRow("ready status 0 without value")
      << int(ReqReady) << "X 0" << QStringList{unexpected};

  QTest::newRow("console echoed whole")
      << int(ReqConsole) << " X  5 what ever" << QStringList{"EchoReply  X  5 what ever"};
  QTest::newRow("console status not a number")
      << int(ReqConsole) << "X zz" << QStringList{"EchoReply X zz"};

  // A successful write reports nothing to the host, and a value that comes with it is ignored.
  QTest::newRow("set write ok") << int(ReqSetWrite) << "X 0 999" << QStringList{};
  QTest::newRow("set write ok without value") << int(ReqSetWrite) << "X 0" << QStringList{};

  // The status is compared as a number, so each spelling of zero counts as success.
  for (const char* s : {"00", "+0", "$0", "0x0"})
    QTest::newRow(qPrintable(QStringLiteral("status %1").arg(s)))
        << int(ReqTempInner) << QStringLiteral("X %1 1.5").arg(s) << QStringList{"AddValue 1.5 1"};

  const QString off = "Panel 1 " + QString(Strings::kThermostatOff);
  // Status 6 goes to the panel and not to an error, whatever the kind and whether or not a value
  // follows.
  QTest::newRow("off inner") << int(ReqTempInner) << "X 6 0" << QStringList{off};
  QTest::newRow("off set write") << int(ReqSetWrite) << "X 6" << QStringList{off};
  QTest::newRow("off ready") << int(ReqReady) << "X 6 1" << QStringList{off};

  // For the ready request, status 3 is an answer in itself, shown as state 2; the same status on a
  // set read is an error.
  QTest::newRow("ready unknown addressee") << int(ReqReady) << "X 3" << QStringList{"ShowReady 2"};
  QTest::newRow("set read unknown addressee")
      << int(ReqSetRead) << "X 3"
      << QStringList{"Error Ошибочный запрос. Код статуса 3: неизвестный адресат"};
  QTest::newRow("status 1") << int(ReqAlarm) << "X 1"
                            << QStringList{bad + "1" + QString(Strings::kStatus1)};
  QTest::newRow("status 2") << int(ReqSetWrite) << "X 2 abc"
                            << QStringList{
                                   "Error Ошибочный запрос. Код статуса 2: неверный формат "
                                   "значения"};
  QTest::newRow("status 4") << int(ReqPower) << "X 4"
                            << QStringList{bad + "4" + QString(Strings::kStatus4)};
  QTest::newRow("status 5") << int(ReqSetWrite) << "X 5"
                            << QStringList{bad + "5" + QString(Strings::kStatus5)};
  // The texts end at index 6, so for status 7 the message stops after the code.
  QTest::newRow("status 7") << int(ReqTempInner) << "X 7 1" << QStringList{bad + "7"};
  // A status that cannot be read becomes -1 and is reported under that number, without a text.
  QTest::newRow("status 1.0") << int(ReqTempInner) << "X 1.0 1" << QStringList{bad + "-1"};
  QTest::newRow("status 0A") << int(ReqTempInner) << "X 0A 1" << QStringList{bad + "-1"};
  QTest::newRow("status negative") << int(ReqTempInner) << "X -2 1" << QStringList{bad + "-2"};
}

// Every line consumes exactly the head request, whatever it holds, and only the head.
void TestProtocol::handleReply() {
  QFETCH(int, kind);
  QFETCH(QString, line);
  QFETCH(QStringList, calls);

  ManualTime time;
  FakeHost host;
  FakeDevice device;
  Exchange exchange(host, time);
  exchange.SetCurDevice(&device);
  exchange.SizeOutReport(device.OutputReportByteLength());
  exchange.QueueRequest(kind, "first\r");
  // A second request with its own command text shows afterwards which of the two was taken off the
  // queue.
  exchange.QueueRequest(ReqSetRead, "second\r");

  exchange.HandleReply(line);

  QCOMPARE(host.log, calls);
  // This holds for the error rows as well: a request left behind by a bad reply would have the
  // next line judged by the wrong kind.
  QCOMPARE(exchange.Requests().size(), size_t(1));
  QCOMPARE(exchange.Requests().front().Command, QByteArray("second\r"));
}

// Nothing but a selection (elsewhere) clears the switched-off notice.
void TestProtocol::thermostatOffPanelIsLeftAlone() {
  ManualTime time;
  FakeHost host;
  FakeDevice device;
  Exchange exchange(host, time);
  exchange.SetCurDevice(&device);
  exchange.QueueRequest(ReqTempInner, ReadCommand(ReqTempInner));
  exchange.QueueRequest(ReqTempOuter, ReadCommand(ReqTempOuter));
  exchange.HandleReply("X 6");
  exchange.HandleReply("X 0 20.0");
  // The second reply succeeds, yet the log gains only its value: no further Panel call follows the
  // notice.
  QCOMPARE(host.log,
           (QStringList{"Panel 1 " + QString(Strings::kThermostatOff), "AddValue 20.0 2"}));
}

// No window is needed, so a QCoreApplication is enough. The .moc include has to follow because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
