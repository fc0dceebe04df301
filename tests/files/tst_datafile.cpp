#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "core/Clock.h"
#include "core/Helper.h"
#include "core/Strings.h"
#include "files/DataFileReader.h"
#include "files/DataFileSink.h"
#include "files/DataFileWriter.h"
#include "files/DataLine.h"
#include "files/LineStore.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

namespace {

const QString kStamp = QStringLiteral("dd/mm/yyyy hh:nn:ss");

FormatSettings Format(QChar separator) {
  FormatSettings fs;
  fs.DecimalSeparator = separator;
  return fs;
}

struct Point {
  double x;
  double y;
};

// Collects what a reader hands out, as the main window's Values text and chart would.
class RecordingSink : public DataFileSink {
 public:
  void AddLine(QByteArrayView utf8) override { lines.AppendUtf8(utf8); }
  void AddPoint(int seriesNumber, double x, double y) override {
    QVERIFY(seriesNumber >= 1 && seriesNumber <= 3);
    if (room[seriesNumber - 1].capacity() > 0) {
      // Behind the points written into room, in their order.
      room[seriesNumber - 1].push_back({x, y});
      Tally(seriesNumber, x, x);
      return;
    }
    points[seriesNumber - 1].append({x, y});
  }
  void ShowProgress(qsizetype maximum) override {
    progressMaximum = maximum;
    progressVisible = true;
  }
  void SetProgress(qsizetype position) override {
    QVERIFY(progressVisible);
    QVERIFY(position <= progressMaximum);
    lastProgress = position;
  }
  void HideProgress() override { progressVisible = false; }
  // Series are kept apart, so their points may come on threads of their own.
  bool TakesPointsFromAnyThread() const override { return pointsFromAnyThread; }
  // With runSize above 0: points in runs of that many, and lines written into room in the text.
  struct Run : PointRun {
    QList<Point> points;
  };
  qsizetype PointRunSize() const override { return runSize; }
  std::unique_ptr<PointRun> BuildPointRun(
      int seriesNumber, std::span<const std::span<const DataPoint>> parts) override {
    Q_UNUSED(seriesNumber);
    auto run = std::make_unique<Run>();
    for (const auto& part : parts)
      for (const DataPoint& p : part) run->points.append({p.x, p.y});
    return run;
  }
  void AddPointRun(int seriesNumber, std::unique_ptr<PointRun> run) override {
    QVERIFY(seriesNumber >= 1 && seriesNumber <= 3);
    const auto& built = static_cast<const Run&>(*run).points;
    QVERIFY(built.size() <= runSize);
    points[seriesNumber - 1] += built;
  }
  void ExpectLines(qsizetype count, qsizetype bytes, bool exact) override {
    Q_UNUSED(exact);
    if (runSize > 0) lines.Reserve(count, bytes);
  }
  char* LineRoom(qsizetype bytes) override { return runSize > 0 ? lines.GrowText(bytes) : nullptr; }
  void AddWrittenLines(qsizetype at, std::span<const qsizetype> ends) override {
    lines.CountWrittenLines(at, ends);
  }
  // With runSize above 0 also the points of a file of the previous version written into room,
  // which with runSize 7 is given only two times in three (the points then come by AddPoint).
  bool GivesPointRoom() const override { return runSize > 0; }
  void ExpectPointRoom(qsizetype count) override {
    for (auto& r : room) r.reserve(size_t(count));
  }
  DataPoint* PointRoom(int seriesNumber, qsizetype count) override {
    if (roomBeforeFailing >= 0 && roomBeforeFailing-- == 0) throw std::bad_alloc();
    std::vector<DataPoint>& r = room[seriesNumber - 1];
    if ((runSize == 7 && ++roomAsked % 3 == 0) || r.size() + size_t(count) > r.capacity())
      return nullptr;
    r.resize(r.size() + size_t(count));
    return r.data() + r.size() - count;
  }
  void AddWrittenPoints(int seriesNumber, qsizetype count, double minX, double maxX) override {
    QVERIFY(count > 0);
    Tally(seriesNumber, minX, maxX);
  }
  void PointsComplete(int seriesNumber) override {
    for (const DataPoint& p : room[seriesNumber - 1]) points[seriesNumber - 1].append({p.x, p.y});
  }
  // The extremes of the finite X of the points written into room or added behind them.
  void Tally(int seriesNumber, double minX, double maxX) {
    if (!std::isfinite(minX) || !std::isfinite(maxX)) return;
    Extremes& e = tally[seriesNumber - 1];
    e.min = std::min(e.min, minX);
    e.max = std::max(e.max, maxX);
  }

  QStringList Lines() const {
    QStringList out;
    for (qsizetype i = 0; i < lines.Count(); ++i) out << lines.Line(i);
    return out;
  }
  // "1: 5=25.31 7=nan | 2: ... | 3: ...", X in whole seconds from `base`.
  QString Points(double base) const {
    QStringList series;
    for (int s = 0; s < 3; ++s) {
      QStringList ps;
      for (const Point& p : points[s])
        ps << QStringLiteral("%1=%2").arg(qRound64((p.x - base) * 86400)).arg(p.y, 0, 'g', 10);
      series << QStringLiteral("%1:%2").arg(s + 1).arg(ps.isEmpty() ? "" : " " + ps.join(' '));
    }
    return series.join(" | ");
  }

  LineStore lines;
  QList<Point> points[3];
  qsizetype progressMaximum = -1;
  qsizetype lastProgress = -1;
  bool progressVisible = false;
  bool pointsFromAnyThread = false;
  qsizetype runSize = 0;
  std::vector<DataPoint> room[3];
  int roomAsked = 0;
  int roomBeforeFailing = -1;  // the room given before the next ask runs out of memory
  struct Extremes {
    double min = INFINITY, max = -INFINITY;
  };
  Extremes tally[3];
};

// The same bytes read from a file in blocks of every size from 1 to 7 bytes give the same lines
// and points as read in memory: no line is split or joined at a block's edge (CR LF, UTF-16).
void CompareReadInBlocks(const QByteArray& file, const FormatSettings& format,
                         const RecordingSink& inMemory, const DataFileReader::Result& expected,
                         double openingMoment) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("blocks.csv"));
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(file), file.size());
  }
  for (qsizetype block = 1; block <= 7; ++block) {
    RecordingSink sink;
    ScriptedDialogs dialogs;
    if (expected.previousVersion) dialogs.ExpectInformation();
    ManualTime clock(openingMoment);
    DataFileReader reader(sink, dialogs, clock, format);
    reader.SetBlockSize(block);
    const DataFileReader::Result result = reader.Read(path);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.lines, expected.lines);
    QCOMPARE(result.previousVersion, expected.previousVersion);
    QCOMPARE(result.timeBase, expected.timeBase);
    QCOMPARE(sink.Lines(), inMemory.Lines());
    QCOMPARE(sink.Points(0), inMemory.Points(0));
  }
}

QByteArray Utf16(const QString& text, bool littleEndian) {
  QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
  for (const QChar c : text) {
    const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
    out.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
  }
  return out;
}

// The points of two reads are the same doubles, bit for bit (NaN and -0 included), in the same
// order.
bool SamePoints(const RecordingSink& a, const RecordingSink& b) {
  for (int s = 0; s < 3; ++s) {
    if (a.points[s].size() != b.points[s].size()) return false;
    if (!a.points[s].isEmpty() && std::memcmp(a.points[s].constData(), b.points[s].constData(),
                                              size_t(a.points[s].size()) * sizeof(Point)) != 0)
      return false;
  }
  return true;
}

// A clock that moves on by `stepMs` every time it is read, as the clocks do during a read.
class SteppingClock : public Clock {
 public:
  SteppingClock(double start, std::int64_t stepMs) : start_(start), step_(stepMs) {}
  double Now() const override { return start_ + double(ms_ += step_) / 86400000.0; }
  std::int64_t ElapsedMs() const override { return ms_ += step_; }
  std::int64_t UnixMs() const override { return 0; }
  double Current() const { return start_ + double(ms_) / 86400000.0; }

 private:
  double start_;
  std::int64_t step_;
  mutable std::int64_t ms_ = 0;
};

// A file of several thousand lines with a bit of everything a reader must keep apart: the three
// line ends and empty lines, start lines of resumed stretches, quoted and empty fields, INF and
// NAN, lines that do not fit, a day that passes the month and a time that passes midnight.
QByteArray VariedFile(bool previousVersion, char separator) {
  QByteArray out;
  const char* ends[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\n"};
  if (!previousVersion) out += ">15/03/2024 10:00:00\r\n>16/03/2024 10:00:00\r\n";
  for (int i = 0; i < 5000; ++i) {
    const int seconds = 80000 + i * 7;  // passes midnight after about 920 lines
    QByteArray line;
    if (!previousVersion) line += QByteArray::number(1 + seconds / 86400 + (i / 1500) * 12) + ';';
    line += QStringLiteral("%1:%2:%3")
                .arg(seconds / 3600 % 24, 2, 10, QChar('0'))
                .arg(seconds / 60 % 60, 2, 10, QChar('0'))
                .arg(seconds % 60, 2, 10, QChar('0'))
                .toLatin1();
    QByteArray value = QByteArray::number(20 + (i % 997) * 0.013, 'f', 2);
    value.replace('.', separator);
    switch (i % 11) {
      case 3:
        line += "; INF;  -INF ;NAN";
        break;
      case 5:
        line += ";;\"" + value + "\";";
        break;
      case 7:
        line += " ; " + value;
        break;
      case 8:
        line = "not a line; " + value;
        break;
      default:
        line += "; " + value + "; " + value + "; " + QByteArray::number(i % 100);
    }
    if (!previousVersion && i % 1234 == 1000) line = ">17/03/2024 12:00:00";
    out += line + ends[i % 5];
  }
  return out;
}

}  // namespace

class TestDataFile : public QObject {
  Q_OBJECT
 private slots:
  void splitFields_data();
  void splitFields();
  void timeOfDay_data();
  void timeOfDay();
  void startStamp_data();
  void startStamp();
  void dataValue_data();
  void dataValue();
  void readFile_data();
  void readFile();
  void encodings_data();
  void encodings();
  void outsideInput_data();
  void outsideInput();
  void longLineIsLookedAtOnce_data();
  void longLineIsLookedAtOnce();
  void missingFile();
  void roundTrip_data();
  void roundTrip();
  void writerBytes();
  void failedSaveKeepsOldFile();
  void savesInAFolderClosedToNewFiles();
  void refusedBeforeReading_data();
  void refusedBeforeReading();
  void quickLinesAreExactLines_data();
  void quickLinesAreExactLines();
  void parallelReadIsSerialRead_data();
  void parallelReadIsSerialRead();
  void fileCutShortKeepsBlocksRead();
  void pointRoomFilledWhenMemoryRunsOut();
  void progressAtMostThirtyTimesASecond();
};

void TestDataFile::splitFields_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QStringList>("fields");
  QTest::newRow("written line") << QByteArray("1;00:00:05; 25.37; 24.10; 12.00")
                                << QStringList{"1", "00:00:05", "25.37", "24.10", "12.00"};
  QTest::newRow("blanks around ;") << QByteArray("  a \t;\t b  ") << QStringList{"a", "b"};
  QTest::newRow("space splits a field") << QByteArray("a b;c") << QStringList{"a", "b", "c"};
  QTest::newRow(";; gives an empty field") << QByteArray("a;;b") << QStringList{"a", "", "b"};
  QTest::newRow("trailing ; adds one") << QByteArray("a;") << QStringList{"a", ""};
  QTest::newRow("trailing ; and blank adds none") << QByteArray("a; ") << QStringList{"a"};
  QTest::newRow("leading ;") << QByteArray(";a") << QStringList{"", "a"};
  QTest::newRow("quoted") << QByteArray("\"a; b\";\"x\"\"y\"") << QStringList{"a; b", "x\"y"};
  QTest::newRow("quoted empty") << QByteArray("1;\"\"") << QStringList{"1", ""};
  QTest::newRow("unclosed quote") << QByteArray("\"abc;d") << QStringList{"abc;d"};
  QTest::newRow("text behind a quote") << QByteArray("\"a\"b;c") << QStringList{"a", "b", "c"};
  QTest::newRow("blanks only") << QByteArray(" \t ") << QStringList{};
  QTest::newRow("empty") << QByteArray() << QStringList{};
  QTest::newRow("only ;") << QByteArray(";") << QStringList{"", ""};
}

void TestDataFile::splitFields() {
  QFETCH(QByteArray, line);
  QFETCH(QStringList, fields);
  QStringList all;
  for (const QByteArray& f : SplitDataFields(line)) all << QString::fromUtf8(f);
  QCOMPARE(all, fields);
  // The kept-fields form agrees with the full one.
  DataFields kept;
  SplitDataFields(line, kept);
  QCOMPARE(kept.count, fields.size());
  for (int i = 0; i < std::min<int>(fields.size(), DataFields::kKept); ++i)
    QCOMPARE(QString::fromUtf8(kept.field[i]), fields[i]);
}

void TestDataFile::timeOfDay_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<int>("seconds");  // -1: not a time
  QTest::newRow("written") << QByteArray("10:15:30") << 36930;
  QTest::newRow("hour alone") << QByteArray("1") << 3600;
  QTest::newRow("hour:minute") << QByteArray("1:02") << 3720;
  QTest::newRow("last second") << QByteArray("23:59:59") << 86399;
  QTest::newRow("long zero run") << QByteArray("0000000000000000000007") << 7 * 3600;
  QTest::newRow("hour 24") << QByteArray("24:00:00") << -1;
  QTest::newRow("minute 60") << QByteArray("0:60") << -1;
  QTest::newRow("huge hour") << QByteArray("99999999999999999999") << -1;
  QTest::newRow("milliseconds") << QByteArray("10:00:00.5") << -1;
  QTest::newRow("trailing colon") << QByteArray("10:") << -1;
  QTest::newRow("empty") << QByteArray() << -1;
  QTest::newRow("sign") << QByteArray("-1") << -1;
}

void TestDataFile::timeOfDay() {
  QFETCH(QByteArray, text);
  QFETCH(int, seconds);
  const std::optional<double> t = ReadTimeOfDay(text);
  QCOMPARE(t.has_value(), seconds >= 0);
  if (t) QCOMPARE(qRound(*t * 86400), seconds);
}

void TestDataFile::startStamp_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("stamp");  // empty: not a date-time
  QTest::newRow("written") << QByteArray(" 15/03/2024 10:00:00") << "15/03/2024 10:00:00";
  QTest::newRow("hour only") << QByteArray(" 15/03/2024 7") << "15/03/2024 07:00:00";
  QTest::newRow("date only") << QByteArray(" 29/02/2024") << "29/02/2024 00:00:00";
  QTest::newRow("text before the date")
      << QByteArray("start 01/01/2000 00:00:01") << "01/01/2000 00:00:01";
  QTest::newRow("no leap day") << QByteArray(" 29/02/2023 10:00:00") << "";
  QTest::newRow("two-digit year") << QByteArray(" 15/03/24 10:00:00") << "";
  QTest::newRow("bad time") << QByteArray(" 15/03/2024 25:00:00") << "";
  QTest::newRow("garbage behind") << QByteArray(" 15/03/2024 10:00:00x") << "";
  QTest::newRow("no digits") << QByteArray(" abc") << "";
}

void TestDataFile::startStamp() {
  QFETCH(QByteArray, text);
  QFETCH(QString, stamp);
  const std::optional<StartStamp> s = ReadStartStamp(text);
  QCOMPARE(s.has_value(), !stamp.isEmpty());
  if (!s) return;
  QCOMPARE(FormatDateTime(kStamp, s->dateTime, Format(u'.')), stamp);
  QCOMPARE(FormatDateTime(kStamp, s->monthStart, Format(u'.')),
           "01" + stamp.mid(2, 8) + " 00:00:00");
}

void TestDataFile::dataValue_data() {
  QTest::addColumn<QByteArray>("field");
  QTest::addColumn<QChar>("separator");
  for (const char* f : {"25.31",
                        "-3.14",
                        "-0.00",
                        "0.125",
                        "2.675",
                        "12",
                        "5.",
                        ".5",
                        "-.5",
                        "123456789012345",
                        "1234567890123456",
                        "0.000000000000001",
                        "99999999.995",
                        "1e5",
                        "1.5E-3",
                        " 5",
                        "5 ",
                        "-",
                        "+5",
                        ".",
                        "",
                        "1.2.3",
                        "1,5",
                        "--1",
                        "NAN",
                        "INF",
                        "-INF",
                        "x"}) {
    QTest::newRow(qPrintable(QStringLiteral("'%1' point").arg(f))) << QByteArray(f) << QChar(u'.');
    QByteArray comma(f);
    comma.replace('.', ',');
    QTest::newRow(qPrintable(QStringLiteral("'%1' comma").arg(QString(comma))))
        << comma << QChar(u',');
  }
}

// The quick path for plain numbers gives exactly what the number reader gives.
void TestDataFile::dataValue() {
  QFETCH(QByteArray, field);
  QFETCH(QChar, separator);
  const double quick = ReadDataValue(field, Format(separator));
  const double reader = ReadNumber(QString::fromUtf8(field), Format(separator));
  if (std::isnan(reader)) {
    QVERIFY(std::isnan(quick));
  } else {
    QCOMPARE(quick, reader);
    QCOMPARE(std::signbit(quick), std::signbit(reader));
  }
}

// The moment of opening for files of the previous version.
static double OpeningMoment() {
  return EncodeDateTime(2024, 5, 20, 14, 3, 0);
}

// How a test reads a file's bytes: from memory when blockSize is 0, otherwise from a file on disk
// in blocks of that size; every line by the general rules when exact.
struct ReadOptions {
  bool exact = false;
  int threads = 0;  // 0, 0: the reader's own choice
  qsizetype pieceSize = 0;
  qsizetype blockSize = 0;
};

static DataFileReader::Result ReadAs(const QByteArray& file, const FormatSettings& format,
                                     bool previous, const ReadOptions& how, RecordingSink& sink) {
  ScriptedDialogs dialogs;
  if (previous) dialogs.ExpectInformation();
  ManualTime clock(OpeningMoment());
  DataFileReader reader(sink, dialogs, clock, format);
  reader.SetExactLines(how.exact);
  reader.SetThreads(how.threads);
  reader.SetPieceSize(how.pieceSize);
  if (how.blockSize == 0) return reader.ReadBytes(file);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("read.csv"));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
    return DataFileReader::Result{};
  f.close();
  reader.SetBlockSize(how.blockSize);
  return reader.Read(path);
}

void TestDataFile::readFile_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QChar>("separator");
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QString>("points");  // X in seconds from the time base
  QTest::addColumn<QString>("start");   // the start time read, empty when none
  QTest::addColumn<bool>("previous");

  const QByteArray commaFile =
      ">15/03/2024 10:00:00\r\n1;00:00:00; 25,31; 24,90; 12,50\r\n"
      "1;00:00:02; 25,32; 24,91; 12,40\r\n>15/03/2024 11:30:00\r\n"
      "1;00:00:04; 25,40; 25,00; 10,00\r\n";
  const QStringList commaLines{">15/03/2024 10:00:00", "1;00:00:00; 25,31; 24,90; 12,50",
                               "1;00:00:02; 25,32; 24,91; 12,40", ">15/03/2024 11:30:00",
                               "1;00:00:04; 25,40; 25,00; 10,00"};
  // Day 15 from the 1st of March.
  const QString commaPoints =
      "1: 0=25.31 2=25.32 4=25.4 | 2: 0=24.9 2=24.91 4=25 | 3: 0=12.5 2=12.4 4=10";
  QTest::newRow("comma file, comma locale")
      << commaFile << QChar(u',') << commaLines << commaPoints << "15/03/2024 10:00:00" << false;
  QStringList dotLines = commaLines;
  dotLines.replaceInStrings(",", ".");
  QTest::newRow("comma file, point locale")
      << commaFile << QChar(u'.') << dotLines << commaPoints << "15/03/2024 10:00:00" << false;
  QByteArray dotFile = commaFile;
  dotFile.replace(',', '.');
  QTest::newRow("point file, comma locale")
      << dotFile << QChar(u',') << commaLines << commaPoints << "15/03/2024 10:00:00" << false;

  const QByteArray nanFirst =
      ">01/02/2024 00:00:00\n1;00:00:00; NAN; NAN; NAN\n1;00:00:02; 25.50; 1.25; 3.00\n";
  const QStringList nanLines{">01/02/2024 00:00:00", "1;00:00:00; NAN; NAN; NAN",
                             "1;00:00:02; 25.50; 1.25; 3.00"};
  QTest::newRow("NAN first line, point locale")
      << nanFirst << QChar(u'.') << nanLines << "1: 0=nan 2=25.5 | 2: 0=nan 2=1.25 | 3: 0=nan 2=3"
      << "01/02/2024 00:00:00" << false;
  QTest::newRow("NAN first line, comma locale")
      << nanFirst << QChar(u',') << nanLines << "1: 0=nan 2=nan | 2: 0=nan 2=nan | 3: 0=nan 2=nan"
      << "01/02/2024 00:00:00" << false;

  QTest::newRow("previous version")
      << QByteArray("10:15:30; 25,31; 24,90; 12,50\r\nbad; 1,00\r\n10:15:32; 25,32\r\n")
      << QChar(u',')
      << QStringList{">20/05/2024 14:03:00", "1; 10:15:30; 25,31; 24,90; 12,50", "1; bad; 1,00",
                     "1; 10:15:32; 25,32"}
      << "1: 36930=25.31 36932=25.32 | 2: 36930=24.9 | 3: 36930=12.5"
      << "20/05/2024 14:03:00" << true;
  // Saved after a clear during a recording: no start line, so the day reads as an hour and
  // every value lands one series further on.
  QTest::newRow("current text without a start line")
      << QByteArray("1;00:00:05; 25.37; 24.10; 12.00\r\n") << QChar(u'.')
      << QStringList{">20/05/2024 14:03:00", "1; 1;00:00:05; 25.37; 24.10; 12.00"}
      << "1: 3600=nan | 2: 3600=25.37 | 3: 3600=24.1"
      << "20/05/2024 14:03:00" << true;

  QTest::newRow("two leading start lines")
      << QByteArray(">01/01/2024 10:00:00\n>15/03/2024 10:00:00\n1;00:00:01; 1.00\n") << QChar(u'.')
      << QStringList{">01/01/2024 10:00:00", ">15/03/2024 10:00:00", "1;00:00:01; 1.00"}
      << "1: 1=1 | 2: | 3:"
      << "15/03/2024 10:00:00" << false;
  QTest::newRow("more than five fields, exactly three")
      << QByteArray(
             ">01/03/2024 00:00:00\n1;00:00:01; 1.00; 2.00; 3.00; 4.00; 5.00\n"
             "1;00:00:02; 7.00\n")
      << QChar(u'.')
      << QStringList{">01/03/2024 00:00:00", "1;00:00:01; 1.00; 2.00; 3.00; 4.00; 5.00",
                     "1;00:00:02; 7.00"}
      << "1: 1=1 2=7 | 2: 1=2 | 3: 1=3"
      << "01/03/2024 00:00:00" << false;
  QTest::newRow("empty and quoted empty fields")
      << QByteArray(">01/03/2024 00:00:00\n1;00:00:01;; 2.00; \"\"\n") << QChar(u'.')
      << QStringList{">01/03/2024 00:00:00", "1;00:00:01;; 2.00; \"\""}
      << "1: 1=nan | 2: 1=2 | 3: 1=nan"
      << "01/03/2024 00:00:00" << false;
  QTest::newRow("INF, -INF, NAN")
      << QByteArray(">01/03/2024 00:00:00\n1;00:00:01; INF; -INF; NAN\n") << QChar(u'.')
      << QStringList{">01/03/2024 00:00:00", "1;00:00:01; INF; -INF; NAN"}
      << "1: 1=inf | 2: 1=-inf | 3: 1=nan"
      << "01/03/2024 00:00:00" << false;
  // Days count on from the 1st without wrapping at the month's end.
  QTest::newRow("day 0 and day 40")
      << QByteArray(">10/02/2024 08:00:00\n0;00:00:01; 1.00\n40;12:00:00; 2.00\n") << QChar(u'.')
      << QStringList{">10/02/2024 08:00:00", "0;00:00:01; 1.00", "40;12:00:00; 2.00"}
      << "1: -86399=1 3412800=2 | 2: | 3:"
      << "10/02/2024 08:00:00" << false;
  QTest::newRow("lines passed over")
      << QByteArray(
             ">01/03/2024 00:00:00\nx;00:00:01; 1.00\n1;25:00:00; 2.00\n1;00:00:03\n"
             "\n1;00:00:04; 4.00 >\n99999999999;00:00:05; 5.00\n1;00:00:06; 6.00\n")
      << QChar(u'.') << QStringList{">01/03/2024 00:00:00",
                                    "x;00:00:01; 1.00",
                                    "1;25:00:00; 2.00",
                                    "1;00:00:03",
                                    "",
                                    "1;00:00:04; 4.00 >",
                                    "99999999999;00:00:05; 5.00",
                                    "1;00:00:06; 6.00"}
      << "1: 6=6 | 2: | 3:"
      << "01/03/2024 00:00:00" << false;
  QTest::newRow("start line not first")
      << QByteArray("1;00:00:01; 1.00\n>01/03/2024 00:00:00\n") << QChar(u'.')
      << QStringList{"1;00:00:01; 1.00", ">01/03/2024 00:00:00"} << "1: | 2: | 3:"
      << "" << false;
  QTest::newRow("first start line not a date-time")
      << QByteArray(">recording\n1;00:00:01; 1.00\n") << QChar(u'.')
      << QStringList{">recording", "1;00:00:01; 1.00"} << "1: | 2: | 3:"
      << "" << false;
  QTest::newRow("only start lines")
      << QByteArray(">15/03/2024 10:00:00\r\n>16/04/2024 11:00:00") << QChar(u',')
      << QStringList{">15/03/2024 10:00:00", ">16/04/2024 11:00:00"} << "1: | 2: | 3:"
      << "16/04/2024 11:00:00" << false;
  QTest::newRow("empty file") << QByteArray() << QChar(u'.') << QStringList{} << "1: | 2: | 3:"
                              << "" << false;
}

void TestDataFile::readFile() {
  QFETCH(QByteArray, file);
  QFETCH(QChar, separator);
  QFETCH(QStringList, lines);
  QFETCH(QString, points);
  QFETCH(QString, start);
  QFETCH(bool, previous);

  RecordingSink sink;
  ScriptedDialogs dialogs;
  if (previous) dialogs.ExpectInformation();
  ManualTime clock(OpeningMoment());
  const FormatSettings format = Format(separator);
  DataFileReader reader(sink, dialogs, clock, format);
  const DataFileReader::Result result = reader.ReadBytes(file);

  QVERIFY(result.ok);
  QCOMPARE(result.previousVersion, previous);
  QCOMPARE(dialogs.Pending(), 0);
  if (previous) QCOMPARE(dialogs.Texts(), QStringList{Strings::kPreviousVersionFile});
  QCOMPARE(sink.Lines(), lines);
  QCOMPARE(result.startTime.has_value(), !start.isEmpty());
  if (result.startTime) {
    QCOMPARE(FormatDateTime(kStamp, *result.startTime, format), start);
    QCOMPARE(*result.timeBase, StartOfTheMonth(*result.startTime));
  }
  QCOMPARE(sink.Points(result.timeBase.value_or(0)), points);
  QVERIFY(!sink.progressVisible);
  QCOMPARE(sink.progressMaximum, std::max<qsizetype>(result.lines - 1, 0));
  CompareReadInBlocks(file, format, sink, result, OpeningMoment());
}

void TestDataFile::encodings_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QStringList>("lines");
  const QString cyr = QStringLiteral(">01/03/2024 00:00:00 Ж");
  QTest::newRow("8-bit, CR LF") << QByteArray(">01/03/2024 00:00:00 \xC6\r\n1;00:00:01; 1.00\r\n")
                                << QStringList{cyr, "1;00:00:01; 1.00"};
  QTest::newRow("UTF-8 BOM, LF") << (QByteArray("\xEF\xBB\xBF") + cyr.toUtf8() + "\n1;0; 1.00")
                                 << QStringList{cyr, "1;0; 1.00"};
  QTest::newRow("UTF-16 LE, CR") << Utf16(cyr + "\r1;0; 1.00\r", true)
                                 << QStringList{cyr, "1;0; 1.00"};
  QTest::newRow("UTF-16 BE, CR LF")
      << Utf16(cyr + "\r\n1;0; 1.00", false) << QStringList{cyr, "1;0; 1.00"};
  QTest::newRow("UTF-16 odd byte count")
      << (Utf16(cyr + "\n1;0; 1.00", true) + "x") << QStringList{cyr, u"1;0; 1.00\uFFFD"_qs};
  QTest::newRow("mixed line ends, empty lines") << QByteArray(">01/03/2024 00:00:00\r\r\n\n\r")
                                                << QStringList{">01/03/2024 00:00:00", "", "", ""};
  QTest::newRow("BOM only") << QByteArray("\xFF\xFE") << QStringList{};
}

void TestDataFile::encodings() {
  QFETCH(QByteArray, file);
  QFETCH(QStringList, lines);
  RecordingSink sink;
  ScriptedDialogs dialogs;
  ManualTime clock(OpeningMoment());
  DataFileReader reader(sink, dialogs, clock, Format(u'.'));
  const DataFileReader::Result result = reader.ReadBytes(file);
  QVERIFY(result.ok);
  QCOMPARE(sink.Lines(), lines);
  CompareReadInBlocks(file, Format(u'.'), sink, result, OpeningMoment());
}

void TestDataFile::outsideInput_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<qsizetype>("lineCount");  // Values text lines
  QTest::addColumn<qsizetype>("points");     // points of series 1

  QByteArray garbage(1 << 20, '\0');
  quint32 seed = 12345;
  for (char& c : garbage) {
    seed = seed * 1664525u + 1013904223u;
    c = char(seed >> 24);
  }
  garbage.prepend(">");  // read as the current format, whatever follows
  const qsizetype garbageLines = garbage.count('\n') + garbage.count('\r') - garbage.count("\r\n") -
                                 (garbage.endsWith('\r') || garbage.endsWith('\n'));
  QTest::newRow("binary garbage") << garbage << garbageLines + 1 << qsizetype(-1);
  QTest::newRow("100 MB line without line end")
      << (QByteArray(">01/03/2024 00:00:00\n1;00:00:01; ") + QByteArray(100 << 20, '7'))
      << qsizetype(2) << qsizetype(1);
  QTest::newRow("a million semicolons")
      << (QByteArray(">01/03/2024 00:00:00\n1;00:00:01") + QByteArray(1'000'000, ';') + "\n")
      << qsizetype(2) << qsizetype(1);
  QTest::newRow("a million semicolons, no day")
      << (QByteArray(">01/03/2024 00:00:00\n") + QByteArray(1'000'000, ';')) << qsizetype(2)
      << qsizetype(0);
  QTest::newRow("UTF-16 of one odd byte")
      << QByteArray("\xFE\xFF\x00", 3) << qsizetype(2) << qsizetype(0);
}

void TestDataFile::outsideInput() {
  QFETCH(QByteArray, file);
  QFETCH(qsizetype, lineCount);
  QFETCH(qsizetype, points);
  RecordingSink sink;
  ScriptedDialogs dialogs;
  if (!file.contains('>')) dialogs.ExpectInformation();
  ManualTime clock(OpeningMoment());
  DataFileReader reader(sink, dialogs, clock, Format(u'.'));
  QVERIFY(reader.ReadBytes(file).ok);
  QCOMPARE(sink.lines.Count(), lineCount);
  if (points >= 0) QCOMPARE(sink.points[0].size(), points);
  QVERIFY(!sink.progressVisible);
}

// A line that runs over many blocks is looked at once to find where the blocks are cut, not again
// with every block: each pass looks at each code unit about once, however long the line.
void TestDataFile::longLineIsLookedAtOnce_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<qsizetype>("lineCount");
  QTest::addColumn<qsizetype>("points");
  const QByteArray head(">01/03/2024 00:00:00\r\n1;00:00:01; ");
  const QByteArray run(2 << 20, '7');
  QTest::newRow("no line end") << (head + run) << qsizetype(2) << qsizetype(1);
  QTest::newRow("line end after the run")
      << (head + run + "\r\n2;00:00:02; 1\r\n") << qsizetype(3) << qsizetype(2);
  QTest::newRow("UTF-16") << Utf16(QString::fromLatin1(head + run), true) << qsizetype(2)
                          << qsizetype(1);
}

void TestDataFile::longLineIsLookedAtOnce() {
  QFETCH(QByteArray, file);
  QFETCH(qsizetype, lineCount);
  QFETCH(qsizetype, points);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("long.csv"));
  {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(file), file.size());
  }
  RecordingSink sink;
  ScriptedDialogs dialogs;
  ManualTime clock(OpeningMoment());
  DataFileReader reader(sink, dialogs, clock, Format(u'.'));
  constexpr qsizetype kBlock = 4096;
  reader.SetBlockSize(kBlock);
  const DataFileReader::Result result = reader.Read(path);
  QVERIFY2(result.ok, qPrintable(result.error));
  QCOMPARE(sink.lines.Count(), lineCount);
  QCOMPARE(sink.points[0].size(), points);
  const qint64 units = file.startsWith("\xFF\xFE") ? file.size() / 2 : file.size();
  const qint64 blocks = file.size() / kBlock + 1;
  QVERIFY2(reader.UnitsScanned() <= 2 * (units + blocks),
           qPrintable(QStringLiteral("%1 units looked at for a file of %2")
                          .arg(reader.UnitsScanned())
                          .arg(units)));
}

void TestDataFile::missingFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("gone.csv");
  RecordingSink sink;
  ScriptedDialogs dialogs;
  ManualTime clock(OpeningMoment());
  DataFileReader reader(sink, dialogs, clock, Format(u'.'));
  const DataFileReader::Result result = reader.Read(path);
  QVERIFY(!result.ok);
  QVERIFY2(result.error.contains(path), qPrintable(result.error));
  QVERIFY(result.error.contains(QFile(path).errorString()) ||
          result.error.size() > path.size() + 25);
  QCOMPARE(sink.lines.Count(), 0);
  QCOMPARE(dialogs.History().size(), size_t(0));

  // A folder, a device or a pipe is refused before anything is read from it.
  for (const QString& special : {dir.path(), QStringLiteral("/dev/zero")}) {
    const DataFileReader::Result refused = reader.Read(special);
    QVERIFY(!refused.ok);
    QVERIFY2(refused.error.contains(Strings::kNotARegularFile), qPrintable(refused.error));
  }
  QCOMPARE(sink.lines.Count(), 0);

  // A file of /sys says it is 4096 bytes long and holds a few: it is what it holds.
  const QString sysfs = QStringLiteral("/sys/devices/system/cpu/online");
  if (QFile::exists(sysfs)) {
    dialogs.ExpectInformation();
    const DataFileReader::Result read = reader.Read(sysfs);
    QVERIFY2(read.ok, qPrintable(read.error));
    QCOMPARE(sink.lines.Count(), 2);  // the start line put in front, and the file's one line
  }
}

void TestDataFile::roundTrip_data() {
  QTest::addColumn<QChar>("separator");
  QTest::newRow("decimal point") << QChar(u'.');
  QTest::newRow("decimal comma") << QChar(u',');
}

// A record as the recording writes it: saved, read back, the same text and the points to the
// whole second and two decimals.
void TestDataFile::roundTrip() {
  QFETCH(QChar, separator);
  const FormatSettings format = Format(separator);
  const double started = EncodeDateTime(2024, 3, 15, 10, 0, 0);
  const double base = StartOfTheMonth(started);
  LineStore record;
  record.Append(QString('>' + FormatDateTime(kStamp, started, format)));
  QList<Point> expected[3];
  for (int i = 0; i < 500; ++i) {
    // Past the end of March too: days count on.
    const double x = base + i * (2.0 / 24) + 0.3 / 86400;
    const double values[3] = {25.37 + i * 0.013, -3.141 * i, i % 7 == 0 ? qQNaN() : 12.0};
    const qint64 wholeSeconds = qint64(std::floor((x - base) * 86400 + 1e-6));
    QString line = QString::number(wholeSeconds / 86400 + 1) + ';' +
                   FormatDateTime(QStringLiteral("hh:nn:ss"), x, format);
    for (int k = 0; k < 3; ++k) {
      line += "; " + FloatToStrF(values[k], FloatFormat::Fixed, 8, 2, format);
      expected[k].append({base + wholeSeconds / 86400.0, values[k]});
    }
    record.Append(line);
  }

  QTemporaryDir dir;
  const QString path = dir.filePath("record.csv");
  QVERIFY(!DataFileWriter::Save(path, record).has_value());

  RecordingSink sink;
  ScriptedDialogs dialogs;
  ManualTime clock(OpeningMoment());
  DataFileReader reader(sink, dialogs, clock, format);
  const DataFileReader::Result result = reader.Read(path);
  QVERIFY(result.ok);
  QCOMPARE(sink.lines.Count(), record.Count());
  for (qsizetype i = 0; i < record.Count(); ++i) QCOMPARE(sink.lines.Line(i), record.Line(i));
  QCOMPARE(*result.timeBase, base);
  for (int k = 0; k < 3; ++k) {
    QCOMPARE(sink.points[k].size(), expected[k].size());
    for (qsizetype i = 0; i < expected[k].size(); ++i) {
      QCOMPARE(qRound64(sink.points[k][i].x * 86400), qRound64(expected[k][i].x * 86400));
      const double y = sink.points[k][i].y, want = expected[k][i].y;
      QVERIFY2(std::isnan(want) ? std::isnan(y) : std::abs(y - want) <= 0.005 + 1e-9,
               qPrintable(QStringLiteral("series %1 point %2: %3").arg(k + 1).arg(i).arg(y)));
    }
  }
}

void TestDataFile::writerBytes() {
  LineStore lines;
  lines.Append(u">15/03/2024 10:00:00");
  lines.Append(u"1;00:00:00; 25,31");
  lines.Append(u"Ж €");  // Windows-1251 has both; a character it lacks becomes "?"
  lines.Append(u"日");
  lines.Append(u"a\nb");  // a pasted break still ends in CR LF
  QTemporaryDir dir;
  const QString path = dir.filePath("bytes.csv");
  QVERIFY(!DataFileWriter::Save(path, lines));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), QByteArray(">15/03/2024 10:00:00\r\n1;00:00:00; 25,31\r\n\xC6 \x88\r\n"
                                      "?\r\na\r\nb\r\n"));
  // An empty text gives an empty file, also over an earlier one.
  QVERIFY(!DataFileWriter::Save(path, LineStore()));
  QCOMPARE(QFileInfo(path).size(), 0);

  // Thousands of lines: the few that need converting or splitting keep their rules wherever they
  // lie among the plain ones, empty lines included.
  LineStore many;
  QByteArray expected;
  for (int i = 0; i < 5000; ++i) {
    if (i == 1023 || i == 3001) {
      many.Append(u"Ж");
      expected += "\xC6\r\n";
    } else if (i == 2048) {
      many.Append(u"a\r\nb\rc");
      expected += "a\r\nb\r\nc\r\n";
    } else {
      const QByteArray line = i % 700 == 0 ? QByteArray() : "1;10:00:00; " + QByteArray::number(i);
      many.AppendUtf8(line);
      expected += line + "\r\n";
    }
  }
  QVERIFY(!DataFileWriter::Save(path, many));
  file.close();
  QVERIFY(file.open(QIODevice::ReadOnly));
  QVERIFY(file.readAll() == expected);
}

void TestDataFile::failedSaveKeepsOldFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath("old.csv");
  {
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier content\r\n");
  }
  LineStore lines;
  for (int i = 0; i < 100'000; ++i) lines.Append(u"1;00:00:00; 25.31; 24.90; 12.50");

  // A file size limit makes the write fail part of the way, even for a privileged user.
  rlimit saved{};
  QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::optional<QString> error = DataFileWriter::Save(path, lines);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  QVERIFY(error.has_value());
  QVERIFY2(error->contains(path), qPrintable(*error));
  // The reason in Russian, the system's text after it.
  QVERIFY2(error->contains(Strings::kErrFileTooBig), qPrintable(*error));
  QFile old(path);
  QVERIFY(old.open(QIODevice::ReadOnly));
  QCOMPARE(old.readAll(), QByteArray("earlier content\r\n"));
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.csv"});

  const std::optional<QString> noFolder =
      DataFileWriter::Save(dir.filePath("missing/folder/x.csv"), lines);
  QVERIFY(noFolder.has_value());
  QVERIFY2(noFolder->contains(Strings::kErrNotFound), qPrintable(*noFolder));
}

// A writable file in a folder where the user may not create files is saved in place; where the
// folder allows it, the save still replaces the file when complete (a new file, the old one whole
// until then). Run as an ordinary user: a privileged one may create files anywhere.
void TestDataFile::savesInAFolderClosedToNewFiles() {
  QTemporaryDir dir;
  const QString closed = dir.filePath("closed");
  const QString open = dir.filePath("open");
  QVERIFY(QDir().mkpath(closed) && QDir().mkpath(open));
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();  // "nobody" for a privileged run
  for (const QString& folder : {closed, open}) {
    QFile old(folder + "/record.csv");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier content, longer than the new one\r\n");
    old.close();
    QCOMPARE(::chown(QFile::encodeName(old.fileName()).constData(), user, user), 0);
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), folder == open ? user : 0, 0), 0);
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup));
  }
  QVERIFY(QFile::setPermissions(
      dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther));
  auto inode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const ino_t closedInode = inode(closed + "/record.csv");
  const ino_t openInode = inode(open + "/record.csv");

  LineStore lines;
  lines.Append(u">15/03/2024 10:00:00");
  lines.Append(u"1;00:00:00; 25.31");
  const pid_t child = ::fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(3);
    const bool closedSaved = !DataFileWriter::Save(closed + "/record.csv", lines).has_value();
    const bool openSaved = !DataFileWriter::Save(open + "/record.csv", lines).has_value();
    // A new file in the closed folder is refused with the reason in Russian.
    const std::optional<QString> refused = DataFileWriter::Save(closed + "/new.csv", lines);
    const bool reasoned = refused && refused->contains(QString::fromUtf8(Strings::kErrAccess));
    ::_exit(closedSaved ? (openSaved ? (reasoned ? 0 : 4) : 2) : 1);
  }
  int status = 0;
  QCOMPARE(::waitpid(child, &status, 0), child);
  QVERIFY(WIFEXITED(status));
  QCOMPARE(WEXITSTATUS(status), 0);
  const QByteArray expected(">15/03/2024 10:00:00\r\n1;00:00:00; 25.31\r\n");
  for (const QString& folder : {closed, open}) {
    QFile saved(folder + "/record.csv");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), expected);
  }
  QCOMPARE(inode(closed + "/record.csv"), closedInode);
  QVERIFY(inode(open + "/record.csv") != openInode);
  QCOMPARE(QDir(closed).entryList(QDir::Files), QStringList{"record.csv"});
}

// Refused with its reason in Russian before any line is read: a file whose text and points would
// not fit into the memory available, and a path that cannot be opened.
void TestDataFile::refusedBeforeReading_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<qint64>("available");  // memory taken as available; -1 unknown
  QTest::addColumn<QString>("path");      // relative to a temporary folder
  QTest::addColumn<QString>("reason");    // empty: read
  const QByteArray record =
      ">15/03/2024 10:00:00\r\n" + QByteArray("1;00:00:00;1;2;3\r\n").repeated(1000);
  QTest::newRow("larger than the memory")
      << record << qint64(record.size() - 1) << "r.csv" << Strings::kFileTooLarge;
  QTest::newRow("its points do not fit")
      << record << qint64(record.size() * 2) << "r.csv" << Strings::kFileTooLarge;
  QTest::newRow("text and points fit") << record << qint64(record.size() * 5) << "r.csv"
                                       << "";
  QTest::newRow("memory unknown") << record << qint64(-1) << "r.csv"
                                  << "";
  QTest::newRow("a file in the path")
      << record << qint64(-1) << "r.csv/x.csv" << Strings::kErrNotFolder;
  QTest::newRow("missing") << record << qint64(-1) << "gone/x.csv" << Strings::kErrNotFound;
}

void TestDataFile::refusedBeforeReading() {
  QFETCH(QByteArray, file);
  QFETCH(qint64, available);
  QFETCH(QString, path);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  {
    QFile f(dir.filePath("r.csv"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(file), file.size());
  }
  RecordingSink sink;
  ScriptedDialogs dialogs;
  ManualTime clock(OpeningMoment());
  DataFileReader reader(sink, dialogs, clock, Format(u'.'));
  reader.SetAvailableMemory(available);
  const DataFileReader::Result result = reader.Read(dir.filePath(path));
  if (reason.isEmpty()) {
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(sink.lines.Count(), 1001);
    return;
  }
  QVERIFY(!result.ok);
  QVERIFY2(result.error.contains(reason), qPrintable(result.error));
  QVERIFY2(result.error.contains(QDir::toNativeSeparators(dir.filePath(path))),
           qPrintable(result.error));
  QCOMPARE(sink.lines.Count(), 0);
  QCOMPARE(sink.progressMaximum, -1);  // not even the progress bar was shown
}

// Lines at the edges of the usual shape, which the reader takes the quick way or leaves to the
// general rules: each file read both ways gives the same lines and the same points, bit for bit.
void TestDataFile::quickLinesAreExactLines_data() {
  QTest::addColumn<QByteArray>("lines");  // the data lines, behind a start line unless previous
  QTest::addColumn<QChar>("separator");   // the Values text's
  QTest::addColumn<bool>("previous");

  const QByteArray usual = "1;00:00:02; 25,01; 23,99; 1,00\r\n";
  QTest::newRow("the usual shape") << usual << QChar(u',') << false;
  QTest::newRow("commas read with points") << usual << QChar(u'.') << false;
  QTest::newRow("values") << QByteArray(
                                 "1;00:00:01; -0,00; 0; -5\n1;00:00:02; ,5; 5,; 1234567,12345678\n"
                                 "1;00:00:03; 1234567890123456; 99999999999999,9; -\n"
                                 "1;00:00:04; 1,2,3; +1; 1e3\n1;00:00:05; 00000000000000001,5\n"
                                 "1;00:00:06; INF; NAN; -INF\n1;00:00:07; \"1,5\"; 2,5 ;3,5\n")
                          << QChar(u',') << false;
  QTest::newRow("fields and blanks")
      << QByteArray(
             "1;00:00:01\n1;00:00:02;\n1;00:00:03; \n1;00:00:04;; 1,0\n1;00:00:05; 1,0;\n"
             "1;00:00:06; 1,0; 2,0; 3,0;\n1;00:00:07; 1,0; 2,0; 3,0; 4,0 >\n"
             "1;00:00:08; 1,0; 2,0; 3,0; \"x;y\n1;00:00:09;\t1,0\t;\x01 2,0\n"
             " 1;00:00:10; 1,0\n1 ;00:00:11; 1,0\n1;00:00:12 ; 1,0\n1;00:00:13; 1,0 2,0\n"
             "1;00:00:14; 1,0@; 2,0\n1;00:00:15; 1,0; 2,0; 3,0; 4,0; 5,0; 6,0\n")
             .replace('@', '\0')  // a NUL byte, which is no blank
      << QChar(u',') << false;
  QTest::newRow("days and times")
      << QByteArray(
             "0;00:00:01; 1,0\n999999999;00:00:01; 1,0\n1234567890;00:00:01; 1,0\n"
             "-1;00:00:01; 1,0\n+1;00:00:01; 1,0\n1;23:59:59; 1,0\n1;24:00:00; 1,0\n"
             "1;00:60:00; 1,0\n1;00:00:60; 1,0\n1;0:00:01; 1,0\n1;00:00:001; 1,0\n1;00:01; 1,0\n"
             "1;00:00:01x; 1,0\n1;00;00;01; 1,0\nx;00:00:01; 1,0\n;00:00:01; 1,0\n")
      << QChar(u',') << false;
  QTest::newRow("start marks and line ends")
      << QByteArray(
             "1;00:00:01; 1,0\r>15/03/2024 11:00:00\r\n1;00:00:02; 1,0 >; 2,0\n"
             "1;00:00:03; 1,0\r\r\n1;00:00:04; 1\r,0\r\n\r\n\n1;00:00:05;\r1,0\n1;00:00:06; 1,0")
      << QChar(u',') << false;
  QTest::newRow("previous version")
      << QByteArray(
             "10:00:00; 25,01; 23,99; 1,00\r\n10:00:01\r\n10:00:02;\r\n10:00:03; 1,0; 2,0; 3,0; "
             "x\r\n"
             "10:00:04 ; 1,0\r\n 10:00:05; 1,0\r\n10:0:06; 1,0\r\n24:00:00; 1,0\r\n10:00:07; "
             "-,5\r\n")
      << QChar(u',') << true;
  QTest::newRow("previous version, points read with commas")
      << QByteArray("10:00:00; 25.01; 23.99; 1.00\r\n10:00:01; 1,5; 2.5\r\n") << QChar(u',')
      << true;
}

void TestDataFile::quickLinesAreExactLines() {
  QFETCH(QByteArray, lines);
  QFETCH(QChar, separator);
  QFETCH(bool, previous);
  const QByteArray file = previous ? lines : ">15/03/2024 10:00:00\r\n" + lines;
  const FormatSettings format = Format(separator);
  auto read = [&](bool exact, qsizetype blockSize, RecordingSink& sink) {
    return ReadAs(file, format, previous, {.exact = exact, .blockSize = blockSize}, sink);
  };
  RecordingSink exact;
  const DataFileReader::Result expected = read(true, 0, exact);
  QVERIFY(expected.ok);
  QCOMPARE(expected.previousVersion, previous);
  for (const qsizetype blockSize : {0, 1, 5, 64}) {
    RecordingSink quick;
    const DataFileReader::Result result = read(false, blockSize, quick);
    QVERIFY(result.ok);
    QCOMPARE(result.lines, expected.lines);
    QCOMPARE(quick.Lines(), exact.Lines());
    QVERIFY2(SamePoints(quick, exact), qPrintable(quick.Points(0) + " != " + exact.Points(0)));
  }
}

void TestDataFile::parallelReadIsSerialRead_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QChar>("separator");  // the Values text's
  const QByteArray current = VariedFile(false, ',');
  const QByteArray previous = VariedFile(true, ',');
  QTest::newRow("current format") << current << QChar(u',');
  QTest::newRow("current format, dots read with commas") << VariedFile(false, '.') << QChar(u',');
  QTest::newRow("previous version past midnight") << previous << QChar(u',');
  QTest::newRow("previous version, commas read with dots") << previous << QChar(u'.');
  // Past the two start lines: read as text only, since ">" comes later.
  QTest::newRow("no leading start line") << current.mid(44) << QChar(u',');
  QTest::newRow("8-bit Cyrillic") << (current + "1;00:00:01; \xC6\xE0\xF0\r\n" + current)
                                  << QChar(u',');
  const QString text = QString::fromLatin1(previous) + u"10:00:00; 1,5 Ж\r"_qs;
  QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF" + text.toUtf8()) << QChar(u'.');
  QTest::newRow("UTF-16 LE") << Utf16(QString::fromLatin1(current) + u"Ж"_qs, true) << QChar(u',');
  QTest::newRow("UTF-16 BE, odd byte count") << (Utf16(text, false) + "x") << QChar(u',');
}

// However a file is cut into pieces and on however many threads they are read, the sink gets the
// lines and points of the serial read, bit for bit.
void TestDataFile::parallelReadIsSerialRead() {
  QFETCH(QByteArray, file);
  QFETCH(QChar, separator);
  const FormatSettings format = Format(separator);
  const bool previous = !file.contains('>');
  auto read = [&](int threads, qsizetype pieceSize, qsizetype blockSize, RecordingSink& sink,
                  bool exact = false) {
    return ReadAs(
        file, format, previous,
        {.exact = exact, .threads = threads, .pieceSize = pieceSize, .blockSize = blockSize}, sink);
  };
  // The serial read takes every line by the general rules; the others take the usual ones the
  // quick way.
  RecordingSink serial;
  const DataFileReader::Result expected = read(1, file.size() + 1, 0, serial, true);
  QVERIFY(expected.ok);
  QCOMPARE(expected.previousVersion, previous);
  QVERIFY(serial.lines.Count() > 5000);
  for (const int threads : {1, 2, 4, 8}) {
    for (const qsizetype pieceSize : {1, 97, 4096}) {
      for (const qsizetype blockSize : {0, 1001, 65536}) {
        RecordingSink sink;
        // With 8 threads the points of each series come on a thread of its own; with fewer, in
        // runs built on the threads (or, with 2 and 4, written into room in a file of the
        // previous version), the lines copied into the text there.
        sink.runSize = threads == 1 ? 3 : threads == 2 ? 4096 : threads == 4 ? 7 : 0;
        sink.pointsFromAnyThread = threads == 8 || sink.runSize > 0;
        const DataFileReader::Result result = read(threads, pieceSize, blockSize, sink);
        const QByteArray row = QByteArray::number(threads) + " threads, pieces of " +
                               QByteArray::number(pieceSize) + ", blocks of " +
                               QByteArray::number(blockSize);
        QVERIFY2(result.ok, row.constData());
        QVERIFY2(result.lines == expected.lines && result.timeBase == expected.timeBase,
                 row.constData());
        QVERIFY2(sink.Lines() == serial.Lines(), row.constData());
        QVERIFY2(SamePoints(sink, serial), row.constData());
        if (previous && sink.runSize > 0 && threads > 1) {
          // Written into room: what the sink is told of their times is what they hold.
          for (int k = 0; k < 3; ++k) {
            RecordingSink::Extremes e;
            for (const Point& p : sink.points[k])
              if (std::isfinite(p.x)) e = {std::min(e.min, p.x), std::max(e.max, p.x)};
            QVERIFY2(sink.tally[k].min == e.min && sink.tally[k].max == e.max, row.constData());
          }
        }
      }
    }
  }
}

// A file cut short between the two passes fails to read on, and keeps the lines and points of the
// blocks read whole before the cut, however many threads read them: the block whose pieces are
// still being read when the next fails to read goes out too.
void TestDataFile::fileCutShortKeepsBlocksRead() {
  const QByteArray file = VariedFile(false, ',');
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("cut.csv"));
  // Cuts the file to half its size once the first pass has counted its lines.
  class CuttingSink : public RecordingSink {
   public:
    explicit CuttingSink(const QString& path) : path_(path) {}
    void ExpectLines(qsizetype count, qsizetype bytes, bool exact) override {
      RecordingSink::ExpectLines(count, bytes, exact);
      QFile f(path_);
      QVERIFY(f.resize(f.size() / 2));
    }

   private:
    QString path_;
  };
  auto read = [&](int threads, CuttingSink& sink) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
    f.close();
    ScriptedDialogs dialogs;
    ManualTime clock(OpeningMoment());
    DataFileReader reader(sink, dialogs, clock, Format(u','));
    reader.SetThreads(threads);
    reader.SetPieceSize(97);
    reader.SetBlockSize(4096);
    sink.runSize = 7;
    sink.pointsFromAnyThread = true;
    QVERIFY(!reader.Read(path).ok);
  };
  CuttingSink serial(path);
  read(1, serial);
  QVERIFY(serial.lines.Count() > 1000 && serial.lines.Count() < 4000);
  for (const int threads : {2, 4}) {
    CuttingSink sink(path);
    read(threads, sink);
    QCOMPARE(sink.Lines(), serial.Lines());
    QVERIFY(SamePoints(sink, serial));
  }
}

// Memory that runs out while a file of the previous version is read fails the read as too large,
// and every point given room before is written there, as the serial read gives it.
void TestDataFile::pointRoomFilledWhenMemoryRunsOut() {
  const QByteArray file = VariedFile(true, ',');
  RecordingSink serial;
  QVERIFY(ReadAs(file, Format(u','), true, {.threads = 1}, serial).ok);
  for (const int threads : {2, 4}) {
    RecordingSink sink;
    sink.runSize = 4096;
    sink.pointsFromAnyThread = true;
    // Past the first pieces' rooms, inside a piece's asks for its series.
    sink.roomBeforeFailing = 7;
    const DataFileReader::Result result =
        ReadAs(file, Format(u','), true, {.threads = threads, .pieceSize = 4096}, sink);
    QVERIFY(!result.ok);
    QVERIFY(result.error.contains(QString(Strings::kFileTooLarge)));
    for (int k = 0; k < 3; ++k) {
      const std::vector<DataPoint>& written = sink.room[k];
      QVERIFY(!written.empty());
      QVERIFY(written.size() <= size_t(serial.points[k].size()));
      QVERIFY(std::memcmp(written.data(), serial.points[k].constData(),
                          written.size() * sizeof(DataPoint)) == 0);
    }
  }
}

// The bar is moved by the reader's clock, never more often than 30 times a second of it.
void TestDataFile::progressAtMostThirtyTimesASecond() {
  const QByteArray file = VariedFile(false, '.');
  class ProgressSink : public RecordingSink {
   public:
    explicit ProgressSink(const SteppingClock& clock) : clock_(clock) {}
    void SetProgress(qsizetype position) override {
      RecordingSink::SetProgress(position);
      moments.append(clock_.Current());
      positions.append(position);
    }
    QList<double> moments;
    QList<qsizetype> positions;

   private:
    const SteppingClock& clock_;
  };
  // 1 ms a reading: a piece of one line per reading, so 5000 lines take about 5 s of clock time.
  SteppingClock clock(OpeningMoment(), 1);
  ProgressSink sink(clock);
  ScriptedDialogs dialogs;
  DataFileReader reader(sink, dialogs, clock, Format(u'.'));
  reader.SetThreads(1);
  reader.SetPieceSize(1);
  const double started = clock.Current();
  QVERIFY(reader.ReadBytes(file).ok);
  const double elapsedSeconds = (clock.Current() - started) * 86400;
  QVERIFY(elapsedSeconds > 3);
  QCOMPARE(sink.positions.first(), 0);
  QVERIFY(sink.positions.size() > 30);
  QVERIFY(sink.positions.size() <= elapsedSeconds * 30 + 2);
  for (qsizetype i = 1; i < sink.moments.size(); ++i) {
    QVERIFY((sink.moments[i] - sink.moments[i - 1]) * 86400 >= 1.0 / 30 - 1e-6);
    QVERIFY(sink.positions[i] >= sink.positions[i - 1]);
  }

  // A clock that stands still never moves it past 0, however many lines there are.
  RecordingSink still;
  ManualTime fixed(OpeningMoment());
  DataFileReader stillReader(still, dialogs, fixed, Format(u'.'));
  stillReader.SetPieceSize(1);
  QVERIFY(stillReader.ReadBytes(file).ok);
  QCOMPARE(still.lastProgress, 0);
}

QTEST_GUILESS_MAIN(TestDataFile)
#include "tst_datafile.moc"
