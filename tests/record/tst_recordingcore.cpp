#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "files/RecoveryLog.h"
#include "record/RecordObserver.h"
#include "record/RecordingCore.h"
#include "testing/ManualTime.h"

// The recording core without a chart, as a recorder program uses it: what an observer is told,
// the Values text and the recovery file. The chart page's own tests cover it behind its view.

namespace {

FormatSettings DotFormat() {
  return MakeDotFormat(FormatSettings{});
}

struct Point {
  int series;
  double x;
  double y;
  bool operator==(const Point&) const = default;
};

class Listener : public RecordObserver {
 public:
  void TemperatureRead(const QString& text) override { temperatures << text; }
  void PointRecorded(int series, double x, double y) override {
    recorded.push_back({series, x, y});
  }
  void PointRead(int series, double x, double y) override { read.push_back({series, x, y}); }
  void DataCleared() override { ++cleared; }
  void TimeBaseRestarted() override { ++restarts; }
  void RecordingChanged(bool recording) override { states.push_back(recording); }

  QStringList temperatures;
  std::vector<Point> recorded;
  std::vector<Point> read;
  int cleared = 0;
  int restarts = 0;
  std::vector<bool> states;
};

struct Fixture {
  Fixture() : time(EncodeDateTime(2024, 3, 17, 14, 3)), core(time, DotFormat(), DotFormat()) {
    core.AddObserver(listener);
  }
  ManualTime time;
  RecordingCore core;
  Listener listener;
};

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestRecordingCore : public QObject {
  Q_OBJECT
 private slots:
  void observersSeeEveryRecordedPoint() {
    Fixture f;
    f.core.AddValue(QStringLiteral("20.5"), 1);  // not recording: the temperature only
    QCOMPARE(f.listener.temperatures, QStringList{QStringLiteral("20.50")});
    QVERIFY(f.listener.recorded.empty());
    QVERIFY(!f.core.Modified());

    f.core.SetRecording(true);
    QCOMPARE(f.listener.states, std::vector<bool>{true});
    QCOMPARE(f.listener.restarts, 1);  // an empty record begins the month
    QCOMPARE(f.core.TimeBase(), EncodeDateTime(2024, 3, 1));
    f.time.Advance(2000);
    f.core.AddValue(QStringLiteral("21"), 1);
    f.core.AddValue(QStringLiteral("19"), 2);
    f.core.AddValue(QStringLiteral("4x"), 4);  // no such series: nothing at all
    const double x = EncodeDateTime(2024, 3, 1) + 2.0 / 86400;
    QCOMPARE(f.listener.recorded.size(), size_t(2));
    QCOMPARE(f.listener.recorded[1], (Point{2, x, 19.0}));
    QCOMPARE(f.core.Values().LastLine(), QStringLiteral("1;00:00:02; 21.00; 19.00"));
    QCOMPARE(f.core.MaxX(), x);
    QVERIFY(f.core.Modified());

    // A stop and a start resume from the last X, so the time base does not restart.
    f.core.SetRecording(false);
    f.time.Advance(600000);
    f.core.SetRecording(true);
    QCOMPARE(f.core.TimeBase(), x);
    QCOMPARE(f.listener.restarts, 1);
  }

  // Points of a file count for the time base like recorded ones, and only series 1 decides
  // whether a start resumes.
  void readPointsDecideTheTimeBase() {
    Fixture f;
    const double x = EncodeDateTime(2024, 2, 3, 5);
    f.core.ReadPoint(2, x, 1);
    f.core.ReadPoint(0, x + 1, 1);
    QCOMPARE(f.listener.read, std::vector<Point>{(Point{2, x, 1.0})});
    QCOMPARE(f.core.MaxX(), x);
    f.core.StartTimeBase();
    QCOMPARE(f.core.TimeBase(), EncodeDateTime(2024, 3, 1));
    f.core.ReadPoint(1, x - 1, 2);
    f.core.StartTimeBase();
    QCOMPARE(f.core.TimeBase(), x);
    QCOMPARE(f.core.MinX(), x - 1);

    f.core.ClearData();
    QCOMPARE(f.listener.cleared, 1);
    QCOMPARE(f.core.PointCount(1), 0);
    QCOMPARE(f.core.MaxX(), 0.0);
    QCOMPARE(f.core.TimeBase(), EncodeDateTime(2024, 3, 1));
  }

  // Record time is elapsed time: the wall clock set back or ahead by an hour (a clock change or
  // NTP) or a move to another time zone leaves X running on, in the points and in the data
  // lines. A stretch begun after the change shows the wall clock as it then reads.
  void clockChangesLeaveRecordTimeRunning_data() {
    QTest::addColumn<int>("stepMinutes");
    QTest::addColumn<QString>("restartLine");
    QTest::newRow("set back an hour") << -60 << ">17/03/2024 13:03:07";
    QTest::newRow("set ahead an hour") << 60 << ">17/03/2024 15:03:07";
    QTest::newRow("another time zone") << -7 * 60 << ">17/03/2024 07:03:07";
  }
  void clockChangesLeaveRecordTimeRunning() {
    QFETCH(int, stepMinutes);
    QFETCH(QString, restartLine);
    Fixture f;
    f.core.SetRecording(true);
    f.time.Advance(5000);
    f.core.AddValue(QStringLiteral("21"), 1);
    f.time.SetNow(f.time.Now() + stepMinutes / 1440.0);
    f.time.Advance(2000);
    f.core.AddValue(QStringLiteral("22"), 1);
    f.core.SetRecording(false);
    f.core.SetRecording(true);
    f.time.Advance(1000);
    f.core.AddValue(QStringLiteral("23"), 1);

    const QStringList expected = {">17/03/2024 14:03:00", "1;00:00:05; 21.00", "1;00:00:07; 22.00",
                                  restartLine, "1;00:00:08; 23.00"};
    QStringList lines;
    for (qsizetype i = 0; i < f.core.Values().Count(); ++i)
      lines << f.core.Values().Lines().Line(i);
    QCOMPARE(lines, expected);
    const double start = EncodeDateTime(2024, 3, 1);
    QCOMPARE(f.listener.recorded.size(), size_t(3));
    for (size_t i = 0; i < 3; ++i)
      QCOMPARE(std::llround((f.listener.recorded[i].x - start) * 86400000.0),
               std::int64_t(5000 + 2000 * (i > 0) + 1000 * (i > 1)));

    // A file's time base goes on from the wall clock's reading at the open, then by elapsed time.
    f.core.SetTimeBase(f.time.Now() - 1.0 / 24, start);
    f.time.SetNow(f.time.Now() + stepMinutes / 1440.0);
    f.time.Advance(1000);
    f.core.AddValue(QStringLiteral("24"), 1);
    QCOMPARE(f.core.Values().LastLine(), QStringLiteral("1;01:00:01; 24.00"));
  }

  // The recovery file follows the Values text; a confirmed clear leaves nothing to recover.
  void recoveryFileMirrorsTheText() {
    QTemporaryDir dir;
    Fixture f;
    f.core.MirrorTo(std::make_unique<RecoveryLog>(dir.path(), f.time));
    RecoveryLog& log = *f.core.Recovery();
    f.core.SetRecording(true);
    f.time.Advance(1000);
    f.core.AddValue(QStringLiteral("21"), 1);
    f.core.AddValue(QStringLiteral("19"), 2);
    log.WaitForWriter();
    QVERIFY(log.IsOpen());
    QCOMPARE(ReadAll(log.FilePath()),
             QByteArray(">17/03/2024 14:03:00\r\n1;00:00:01; 21.00; 19.00\r\n"));

    const QString path = log.FilePath();
    f.core.ClearRecord();
    log.WaitForWriter();
    QVERIFY(!f.core.Modified());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(f.core.Values().Count(), 1);  // the fresh start line of the recording that goes on
  }
};

QTEST_GUILESS_MAIN(TestRecordingCore)
#include "tst_recordingcore.moc"
