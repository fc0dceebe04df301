/*
 * Passes program texts through ProgramFile::Parse, whose Result either holds a program or explains
 * the refusal in Message(). Accepted programs go on to Write, whose output is compared byte for
 * byte, or to Plan, which lays the steps out as points of time and setpoint from a given start.
 * Refusals are compared by their full message, line number included, so rewording one in the
 * parser means changing its row here. The last test parses the example files on disk, in the
 * directory named by the VP_EXAMPLES_DIR macro, which the build has to define.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <cmath>

#include "core/TextCodec.h"
#include "program/ProgramFile.h"

// The program file: what it accepts, what it refuses and with which words, and that a program
// written reads back as itself.
class TestProgramFile : public QObject {
  Q_OBJECT

 private slots:
  void Accepts_data();
  void Accepts();
  void Refuses_data();
  void Refuses();
  void ReadsWindows1251();
  void WritesWhatItReads();
  void PlansTheRun();
  void ExamplesAreGoodPrograms();
};

void TestProgramFile::Accepts_data() {
  QTest::addColumn<QByteArray>("file");
  // The program as the program writes it, which shows every value as it was read.
  QTest::addColumn<QByteArray>("written");

  // Comments and blank lines are not kept, and a decimal comma comes back as a point: 0,2 is
  // written as 0.2.
  QTest::newRow("every step") << QByteArray(
                                     "# heat, hold, step, cool\n"
                                     "limits; 10; 80\n"
                                     "\n"
                                     "ramp; 37; 2\n"
                                     "band; 0,2; 0:10:00\n"
                                     "dwell; 0:30:00\n"
                                     "step; 60\n"
                                     "ramptime; 20,5; 1:00:00\n"
                                     "repeat; 1; 3\n"
                                     "end; 25.5\n")
                              << QByteArray(
                                     "limits; 10; 80\nramp; 37; 2\nband; 0.2; 0:10:00\n"
                                     "dwell; 0:30:00\nstep; 60\nramptime; 20.5; 1:00:00\n"
                                     "repeat; 1; 3\nend; 25.5\n");
  // The byte order mark, CRLF endings, letter case and stray spaces all vanish in the written
  // form. The rate of 100 is the highest allowed; 100,01 is refused below.
  QTest::newRow("spaces, CRLF, case, BOM")
      << QByteArray(
             "\xEF\xBB\xBF  LIMITS ;-10;  80  \r\n  Ramp ; -5 ; 100 \r\n   # note\r\nend\r\n")
      << QByteArray("limits; -10; 80\nramp; -5; 100\nend\n");
  // A band without a time waits one hour at most, and Write spells that default out. Zero is a
  // valid band, while a negative one is refused.
  QTest::newRow("band with its default wait, band off")
      << QByteArray("limits; 0; 50\nband; 0.5\nband; 0\n")
      << QByteArray("limits; 0; 50\nband; 0.5; 1:00:00\nband; 0; 1:00:00\n");
  // Tmin may equal Tmax and both limits belong to the range, so 40 fits into 40…40.
  QTest::newRow("equal limits, a limit itself")
      << QByteArray("limits; 40; 40\nstep; 40,0\n") << QByteArray("limits; 40; 40\nstep; 40\n");
  // The dwell comes to 359,999,999 s; in milliseconds that is far beyond 32 bits.
  QTest::newRow("a long dwell, a small rate")
      << QByteArray("limits; 0; 50\ndwell; 99999:59:59\nramp; 1; 0,001\n")
      << QByteArray("limits; 0; 50\ndwell; 99999:59:59\nramp; 1; 0.001\n");
  QTest::newRow("the most repeats") << QByteArray("limits; 0; 50\nstep; 1\nrepeat; 1; 10000\n")
                                    << QByteArray("limits; 0; 50\nstep; 1\nrepeat; 1; 10000\n");
}

void TestProgramFile::Accepts() {
  QFETCH(QByteArray, file);
  QFETCH(QByteArray, written);
  const ProgramFile::Result r = ProgramFile::Parse(file);
  // A failed check leaves the function here, so the program is not dereferenced when there is
  // none, and the parser's own message says why.
  QVERIFY2(r.program, qPrintable(r.Message()));
  QCOMPARE(ProgramFile::Write(*r.program), written);
  QCOMPARE(r.program->steps.front().line, file.startsWith("#") ? 4 : 2);
}

void TestProgramFile::Refuses_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("message");

  // With no line to point at, the message has no line number; the same goes for a program without
  // steps and for a file that is too large.
  QTest::newRow("empty") << QByteArray("")
                         << "первой строкой программы должна быть «limits; Tmin; Tmax»";
  QTest::newRow("no limits")
      << QByteArray("# x\nramp; 37; 2\n")
      << "строка 2: первой строкой программы должна быть «limits; Tmin; Tmax»";
  QTest::newRow("limits reversed")
      << QByteArray("limits; 80; 10\nstep; 20\n") << "строка 1: Tmin 80 больше Tmax 10";
  QTest::newRow("limits twice") << QByteArray("limits; 0; 80\nlimits; 0; 90\n")
                                << "строка 2: «limits» может быть только первой строкой";
  QTest::newRow("no steps") << QByteArray("limits; 0; 80\n") << "в программе нет шагов";
  // The limits are checked against each target, with the number shown with a decimal comma; the
  // next row shows that the setpoint of an end step is checked too.
  QTest::newRow("above the limits") << QByteArray("limits; 10; 80\nstep; 20\nramp; 80,5; 1\n")
                                    << "строка 3: температура 80,5 вне пределов программы 10…80";
  QTest::newRow("end below the limits") << QByteArray("limits; 10; 80\nstep; 20\nend; -1\n")
                                        << "строка 3: температура -1 вне пределов программы 10…80";
  // The second character is the letter O, not a zero.
  QTest::newRow("bad number") << QByteArray("limits; 10; 80\nstep; 2O\n")
                              << "строка 2: «2O» не является числом";
  QTest::newRow("two separators") << QByteArray("limits; 10; 80\nstep; 2.0,1\n")
                                  << "строка 2: «2.0,1» не является числом";
  // Both fields are wrong, and the message names only the first.
  QTest::newRow("no exponents, no inf")
      << QByteArray("limits; 1e1; inf\n") << "строка 1: «1e1» не является числом";
  QTest::newRow("rate zero") << QByteArray("limits; 10; 80\nramp; 20; 0\n")
                             << "строка 2: скорость 0 K/мин вне пределов: больше 0, не больше 100";
  QTest::newRow("rate too high")
      << QByteArray("limits; 10; 80\nramp; 20; 100,01\n")
      << "строка 2: скорость 100,01 K/мин вне пределов: больше 0, не больше 100";
  // Minutes stop at 59, so an hour has to be written as 1:00:00.
  QTest::newRow("bad time") << QByteArray("limits; 10; 80\ndwell; 0:60:00\n")
                            << "строка 2: «0:60:00» не является временем ч:мм:сс";
  QTest::newRow("time without hours") << QByteArray("limits; 10; 80\ndwell; 30:00\n")
                                      << "строка 2: «30:00» не является временем ч:мм:сс";
  QTest::newRow("ramp of no time") << QByteArray("limits; 10; 80\nramptime; 20; 0:00:00\n")
                                   << "строка 2: время «0:00:00» должно быть больше нуля";
  QTest::newRow("negative band") << QByteArray("limits; 10; 80\nband; -0,1\n")
                                 << "строка 2: полоса -0,1 K не может быть меньше нуля";
  // Steps count from 1 and the limits line is not one of them. This repeat is step 2, so it can
  // only return to step 1, and the message gives the range 1…1.
  QTest::newRow("repeat forward") << QByteArray(
                                         "limits; 10; 80\nstep; 20\nrepeat; 3; 1\nstep; 30\n")
                                  << "строка 3: повтор возвращается к шагу 3, а вернуться можно "
                                     "только к шагам 1…1";
  // As step 1, the repeat has nothing before it, which the message shows as the empty range 1…0.
  QTest::newRow("repeat first") << QByteArray("limits; 10; 80\nrepeat; 1; 1\n")
                                << "строка 2: повтор возвращается к шагу 1, а вернуться можно "
                                   "только к шагам 1…0";
  QTest::newRow("repeat zero times") << QByteArray("limits; 10; 80\nstep; 20\nrepeat; 1; 0\n")
                                     << "строка 3: число повторов 0 вне пределов 1…10000";
  QTest::newRow("repeat too often") << QByteArray("limits; 10; 80\nstep; 20\nrepeat; 1; 10001\n")
                                    << "строка 3: число повторов 10001 вне пределов 1…10000";
  QTest::newRow("repeats that never end in time")
      << QByteArray("limits; 10; 80\nstep; 20\nstep; 30\nrepeat; 2; 10000\nrepeat; 1; 10000\n")
      << "строка 4: с повторами программа проходит больше 1000000 шагов";
  QTest::newRow("unknown step") << QByteArray("limits; 10; 80\nhold; 1:00:00\n")
                                << "строка 2: неизвестный шаг «hold»";
  QTest::newRow("fields missing") << QByteArray("limits; 10; 80\nramp; 20\n")
                                  << "строка 2: у шага «ramp» должно быть два поля";
  // The setpoint of an end step is optional, so it takes no field or one, unlike ramp, which needs
  // exactly two.
  QTest::newRow("fields too many") << QByteArray("limits; 10; 80\nend; 20; 30\n")
                                   << "строка 2: у шага «end» должно быть не больше одного поля";
  // One byte over the limit. The content is a single long comment, so without the size check the
  // complaint would be about missing limits.
  QTest::newRow("too large") << QByteArray(ProgramFile::kMaxBytes + 1, '#')
                             << "файл программы длиннее 1048576 байт";
}

void TestProgramFile::Refuses() {
  QFETCH(QByteArray, file);
  QFETCH(QString, message);
  const ProgramFile::Result r = ProgramFile::Parse(file);
  QVERIFY(!r.program);
  QCOMPARE(r.Message(), message);
}

void TestProgramFile::ReadsWindows1251() {
  const ProgramFile::Result r =
      ProgramFile::Parse(ToAnsi(QStringLiteral("# нагрев\nlimits; 0; 50\nшаг; 20\n")));
  // The refusal makes the decoding visible: the message quotes the step name, which comes out as
  // шаг only if the bytes were read as Windows-1251.
  QCOMPARE(r.Message(), QStringLiteral("строка 3: неизвестный шаг «шаг»"));
}

void TestProgramFile::WritesWhatItReads() {
  // The values are ones that a careless number format would spoil: many digits, small fractions
  // and negatives. An exponent in the output would be fatal, since Parse refuses one.
  const ProgramFile::Result r = ProgramFile::Parse(
      "limits; -10.5; 123456789012\nramp; 0.1; 0.05\nramptime; -10.5; 12:34:56\nband; 0.25; "
      "0:00:01\nstep; 100000\ndwell; 0:00:01\nrepeat; 2; 7\nend\n");
  QVERIFY2(r.program, qPrintable(r.Message()));
  const QByteArray written = ProgramFile::Write(*r.program);
  const ProgramFile::Result again = ProgramFile::Parse(written);
  QVERIFY2(again.program, qPrintable(again.Message()));
  // Writing the reread program must give the same bytes again. The checks that follow compare with
  // the source values, because two equal texts could both have lost the same digits.
  QCOMPARE(ProgramFile::Write(*again.program), written);
  QCOMPARE(again.program->tMax, 123456789012.0);
  QCOMPARE(again.program->steps[0].rate, 0.05);
  // Steps are indexed from 0 without the limits line, so this is the ramptime: 12:34:56 is 45,296
  // s, or 45,296,000 ms.
  QCOMPARE(again.program->steps[1].ms, qint64(((12 * 60 + 34) * 60 + 56) * 1000));
}

void TestProgramFile::PlansTheRun() {
  // A repeat count of 1 means one extra pass, so steps 1 to 3 run twice.
  const ProgramFile::Result r = ProgramFile::Parse(
      "limits; 10; 80\nramp; 30; 2\ndwell; 0:10:00\nstep; 40\nrepeat; 1; 1\nend; 20\n");
  QVERIFY(r.program);
  // From 20 °C: 5 min up, 10 min hold, the step, then from 40 back down to 30 at 2 K/min again.
  const std::vector<PlanPoint> plan = r.program->Plan(20.0);
  // Only ramps and dwells take time; the step to 40 and the end at 20 are instant. The sum is 30
  // minutes, or 1,800,000 ms.
  QCOMPARE(r.program->PlannedMs(20.0), qint64((5 + 10 + 5 + 10) * 60000));
  QCOMPARE(plan.front().setPoint, 20.0);
  QCOMPARE(plan.back().setPoint, 20.0);
  // Without a known start, the first setpoint is the target of the first move, here the ramp to
  // 30.
  QCOMPARE(r.program->FirstSetPoint(), 30.0);
  // A start outside the range begins at its edge; an unknown one where the first move goes.
  QCOMPARE(r.program->Plan(100.0).front().setPoint, 80.0);
  QCOMPARE(r.program->Plan(NAN).front().setPoint, 30.0);

  // Limits as wide as a number may be written: a ramp from the middle of them still runs forward.
  const ProgramFile::Result wide =
      ProgramFile::Parse("limits; 10; 888888888888888888888880\nramp; 37; 2\n");
  QVERIFY(wide.program);
  // At 2 K/min the way down to 37 takes about 1.3e28 ms, while a signed 64-bit integer ends near
  // 9.2e18. The plan must still give a start and a later end, not a time that has wrapped round.
  const std::vector<PlanPoint> far = wide.program->Plan(444444444444444444444445.0);
  QCOMPARE(far.size(), size_t(2));
  QVERIFY(far[1].ms > far[0].ms);
}

void TestProgramFile::ExamplesAreGoodPrograms() {
  const QFileInfoList files =
      QDir(QStringLiteral(VP_EXAMPLES_DIR)).entryInfoList({QStringLiteral("*.vtp")}, QDir::Files);
  // A wrong or empty directory would leave the loop below with nothing to do and the test would
  // pass unnoticed.
  QVERIFY(!files.isEmpty());
  for (const QFileInfo& info : files) {
    QFile file(info.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const ProgramFile::Result r = ProgramFile::Parse(file.readAll());
    // The files are not table rows, so the name has to be put into the message. The first bad file
    // ends the test, and those after it are not tried.
    QVERIFY2(r.program, qPrintable(info.fileName() + u' ' + r.Message()));
  }
}

QTEST_GUILESS_MAIN(TestProgramFile)
#include "tst_programfile.moc"
