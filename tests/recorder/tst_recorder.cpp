#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtTest>
#include <cerrno>

#include "RecorderFixture.h"
#include "recorder/DemoEvents.h"
#include "recorder/MetricsServer.h"
#include "recorder/ProcessMetrics.h"
#include "recorder/RecorderProgram.h"

namespace {

constexpr int kPeriod = 2000;

QString Inner() {
  return QStringLiteral("vestaplot_inner_temperature_celsius");
}

// A small file system of its own, in a mount namespace of this process only.
bool MountTmpfs(const QString& where, const QByteArray& size, QString* why) {
  if (::unshare(CLONE_NEWNS) != 0) {
    *why = QStringLiteral("no mount namespace (%1)").arg(qt_error_string(errno));
    return false;
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0,
              ("size=" + size).constData()) != 0) {
    *why = QStringLiteral("tmpfs cannot be mounted (%1)").arg(qt_error_string(errno));
    return false;
  }
  return true;
}

// Fills the file system holding `path` to the last byte.
void Fill(const QString& path) {
  QFile filler(path);
  QVERIFY(filler.open(QIODevice::WriteOnly));
  const QByteArray block(512, 'x');
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  // What is left is less than a block: fill it byte by byte.
  while (filler.write("x", 1) == 1 && filler.flush()) {
  }
}

bool EndsWithWholeLine(const QByteArray& bytes) {
  return bytes.isEmpty() || bytes.endsWith("\r\n");
}

}  // namespace

class TestRecorder : public QObject {
  Q_OBJECT

 private slots:
  void severalThermostatsAtOnce();
  void unplugAndReplug();
  void silentThermostatDoesNotStopOthers();
  void statusErrorsAndAlarms();
  void faultyRepliesKeepFilesWhole();
  void settledOnceReady();
  void fileNames_data();
  void fileNames();
  void sameSerialTwice();
  void sameSerialApartByPlace();
  void placeUnknownGetsNewFile();
  void notRegularFileRefused_data();
  void notRegularFileRefused();
  void writerThreads();
  void stopDropsCycleInProgress();
  void vanishedFolder();
  void fullDisk();
  void metricsFormats();
  void acceptHeader_data();
  void acceptHeader();
  void staleAtScrape();
  void processMetrics();
  void procStat_data();
  void procStat();
  void metricsEndpoint();
  void commandLine_data();
  void commandLine();
  void demoEventsParse_data();
  void demoEventsParse();
  void demoEventsFile();
  void journalPrefix_data();
  void journalPrefix();
};

// Three thermostats, direct and behind an adapter, each into its own file; the window's reader
// opens every file with the values the metrics reported; other devices are left alone.
void TestRecorder::severalThermostatsAtOnce() {
  RecorderRig rig;
  rig.Plug("KV-1", "Lab Thermostat", SimFraming::Direct, 37.0);
  rig.Plug("KV-2", "Velquin 5", SimFraming::Direct, 50.0);
  rig.Plug("KV-3", "USB Serial Adapter", SimFraming::Adapter, 60.0);
  rig.Plug("KV-4", "Mouse");
  rig.Plug("XX-5", "Lab Thermostat", SimFraming::Direct, 37.0, "Other");
  rig.Start();
  rig.time.Advance(60 * 1000);

  QCOMPARE(rig.recorder->Entries().size(), size_t(3));
  QCOMPARE(QDir(rig.folder).entryList(QDir::Files).size(), 3);
  const QByteArray scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, "vestaplot_setpoint_celsius", "KV-2"), std::optional(50.0));
  QCOMPARE(MetricValue(scrape, "vestaplot_thermostat_info", "KV-3", "adapter=\"1\""),
           std::optional(1.0));
  QVERIFY(!scrape.contains("KV-4") && !scrape.contains("XX-5"));
  for (const QString serial : {"KV-1", "KV-2", "KV-3"}) {
    const QString path = rig.PathOf(serial);
    QVERIFY2(QFileInfo(path).fileName().startsWith(serial + "_2026-12-15_10-00-00"),
             qPrintable(path));
    const ReadBack back = ReadRecord(path);
    QVERIFY(back.result.ok);
    QVERIFY(!back.result.previousVersion);
    QCOMPARE(back.lines.first(), QString(">15/12/2026 10:00:00"));
    // The initial batch and the ticks up to 58 s; the cycle of the tick at 60 s is in progress.
    QCOMPARE(back.DataLines().size(), 30);
    QCOMPARE(MetricValue(scrape, "vestaplot_poll_cycles_total", serial), std::optional(30.0));
    for (int series = 0; series < 3; ++series) QCOMPARE(back.ys[size_t(series)].size(), 30);
    QCOMPARE(MetricValue(scrape, Inner(), serial), std::optional(back.ys[0].last()));
    QCOMPARE(MetricValue(scrape, "vestaplot_outer_temperature_celsius", serial),
             std::optional(back.ys[1].last()));
    QCOMPARE(MetricValue(scrape, "vestaplot_heater_power_ratio", serial),
             std::optional(back.ys[2].last() / 100));
    // Record time from 00:00 on the first of the month, one line per poll period.
    QVERIFY(back.xs[0].first() - EncodeDateTime(2026, 12, 1) < 1.0 / 86400);
    QVERIFY(std::abs((back.xs[0][2] - back.xs[0][1]) * 86400 - 2.0) < 1.01);
  }
  QCOMPARE(rig.LogWith("подключён").size(), 3);
}

// Unplugged, a thermostat exports nothing and its file rests while the others go on; plugged in
// again it goes on into the same file behind a fresh start line, its record time continuing.
void TestRecorder::unplugAndReplug() {
  RecorderRig rig;
  SimHidDevice* a = rig.Plug("KV-1");
  rig.Plug("KV-2");
  rig.Start();
  rig.time.Advance(9000);
  const QString path = rig.PathOf("KV-1");
  rig.controller.Unplug(a);
  QVERIFY(!rig.Scrape().contains("KV-1"));
  QCOMPARE(rig.LogWith("KV-1 (Lab Thermostat) отключён").size(), 1);
  const QByteArray before = FileBytes(path);
  rig.time.Advance(20000);
  QCOMPARE(FileBytes(path), before);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_poll_cycles_total", "KV-2"), std::optional(15.0));

  rig.Plug("KV-1");
  QCOMPARE(rig.PathOf("KV-1"), path);
  QCOMPARE(rig.recorder->Entries().size(), size_t(2));
  // Only counters are known until its first cycle completes.
  QCOMPARE(MetricValue(rig.Scrape(), Inner(), "KV-1"), std::nullopt);
  rig.time.Advance(9000);
  const ReadBack back = ReadRecord(path);
  QVERIFY(back.result.ok);
  QCOMPARE(back.lines.size(), 1 + 5 + 1 + 5);
  QCOMPARE(back.lines[6], QString(">15/12/2026 10:00:29"));
  // The pause does not appear on the record-time axis.
  const double gap = (back.xs[0][5] - back.xs[0][4]) * 86400;
  QVERIFY2(gap >= 0 && gap < 2.5, qPrintable(QString::number(gap)));
  QCOMPARE(MetricValue(rig.Scrape(), Inner(), "KV-1"), std::optional(back.ys[0].last()));
}

// A thermostat that stops answering is logged once and counted; its values leave the metrics
// after three poll periods, and the other thermostat goes on.
void TestRecorder::silentThermostatDoesNotStopOthers() {
  RecorderRig rig;
  SimHidDevice* a = rig.Plug("KV-1");
  rig.Plug("KV-2");
  rig.Start();
  rig.time.Advance(5000);
  a->SetFault(SimFault::DropReply);
  const double lastCycle =
      *MetricValue(rig.Scrape(), "vestaplot_last_cycle_timestamp_seconds", "KV-1");
  rig.time.Advance(5000);
  QVERIFY(MetricValue(rig.Scrape(), Inner(), "KV-1"));  // two periods: still current
  rig.time.Advance(4000);
  QByteArray scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, Inner(), "KV-1"), std::nullopt);
  QCOMPARE(MetricValue(scrape, "vestaplot_last_cycle_timestamp_seconds", "KV-1"),
           std::optional(lastCycle));
  QVERIFY(*MetricValue(scrape, "vestaplot_timeouts_total", "KV-1") >= 5);
  QCOMPARE(MetricValue(scrape, "vestaplot_poll_cycles_total", "KV-2"), std::optional(7.0));
  QVERIFY(MetricValue(scrape, Inner(), "KV-2"));
  QCOMPARE(rig.LogWith("KV-1 не отвечает").size(), 1);

  a->ClearFaults();
  rig.time.Advance(6000);
  QCOMPARE(rig.LogWith("KV-1 снова отвечает").size(), 1);
  QVERIFY(MetricValue(rig.Scrape(), Inner(), "KV-1"));
  // Every line of the silent stretch's file is whole and reads back.
  const ReadBack back = ReadRecord(rig.PathOf("KV-1"));
  QCOMPARE(back.ys[0].size(), back.DataLines().size());
}

// Protection conditions become metrics and one log line per change; a switched-off thermostat's
// status 6 is counted at every reply but logged once, and writes no data lines.
void TestRecorder::statusErrorsAndAlarms() {
  RecorderRig rig;
  SimHidDevice* a = rig.Plug("KV-1");
  rig.Start();
  a->Thermostat().SetAlarmFlags("000100");
  rig.time.Advance(5000);
  QByteArray scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, "vestaplot_protection_active", "KV-1", "condition=\"pump\""),
           std::optional(1.0));
  QCOMPARE(MetricValue(scrape, "vestaplot_protection_active", "KV-1", "condition=\"overheat\""),
           std::optional(0.0));
  rig.time.Advance(4000);
  QCOMPARE(rig.LogWith("защита: насос").size(), 1);
  QVERIFY(rig.LogWith("защита: насос").first().startsWith("<4>"));
  a->Thermostat().SetAlarmFlags("000000");
  rig.time.Advance(2000);
  QCOMPARE(rig.LogWith("защита: норма").size(), 1);

  const qint64 lines = ReadRecord(rig.PathOf("KV-1")).DataLines().size();
  a->Thermostat().SetSwitchedOn(false);
  rig.time.Advance(10000);
  scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, "vestaplot_last_status", "KV-1"), std::optional(6.0));
  QCOMPARE(MetricValue(scrape, "vestaplot_error_replies_total", "KV-1"), std::optional(30.0));
  QCOMPARE(rig.LogWith("Термостат выключен").size(), 1);
  QVERIFY(rig.LogWith("Термостат выключен").first().startsWith("<3>"));
  QCOMPARE(ReadRecord(rig.PathOf("KV-1")).DataLines().size(), lines);

  a->Thermostat().SetSwitchedOn(true);
  rig.time.Advance(4000);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_last_status", "KV-1"), std::optional(0.0));
  QCOMPARE(ReadRecord(rig.PathOf("KV-1")).DataLines().size(), lines + 2);
}

// Settled: ready at least once since the setpoint was set; a new setpoint starts the way afresh.
void TestRecorder::settledOnceReady() {
  RecorderRig rig;
  SimHidDevice* a = rig.Plug("KV-1", "Lab Thermostat", SimFraming::Direct, 20.0);
  rig.Start();
  rig.time.Advance(10000);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_settled", "KV-1"), std::optional(0.0));
  rig.time.Advance(60000);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_ready", "KV-1"), std::optional(1.0));
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_settled", "KV-1"), std::optional(1.0));
  a->Thermostat().SetSetPoint(40.0);
  rig.time.Advance(4000);
  QByteArray scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, "vestaplot_setpoint_celsius", "KV-1"), std::optional(40.0));
  QCOMPARE(MetricValue(scrape, "vestaplot_settled", "KV-1"), std::optional(0.0));
  // Stopping when the folder has gone makes no file again.
  QVERIFY(QDir(rig.folder).removeRecursively());
  rig.recorder->Stop();
  QVERIFY(!QFileInfo::exists(rig.folder));
}

// Garbage, split, delayed and batched replies: the other thermostats are not held up, and every
// line of every file is a whole line of the current format.
void TestRecorder::faultyRepliesKeepFilesWhole() {
  RecorderRig rig;
  rig.Plug("KV-1")->SetFault(SimFault::Garbage, 3);
  rig.Plug("KV-2")->SetFault(SimFault::SplitReply, 2);
  rig.Plug("KV-3")->SetFault(SimFault::DelayReply, 7);
  SimHidDevice* batched = rig.Plug("KV-4", "USB Serial Adapter", SimFraming::Adapter);
  batched->SetFault(SimFault::BatchReplies);
  batched->SetGarbageSeed(7);
  rig.Plug("KV-5");
  rig.Start();
  rig.time.Advance(300 * 1000);
  const QByteArray scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, "vestaplot_poll_cycles_total", "KV-5"), std::optional(150.0));
  QVERIFY(*MetricValue(scrape, "vestaplot_error_replies_total", "KV-1") > 0);
  for (const QString serial : {"KV-1", "KV-2", "KV-3", "KV-4", "KV-5"}) {
    const QString path = rig.PathOf(serial);
    QVERIFY(FileBytes(path).endsWith("\r\n"));
    const ReadBack back = ReadRecord(path);
    QVERIFY(back.result.ok);
    QVERIFY2(back.DataLines().size() > 10, qPrintable(serial));
    // Every data line gives a point to each of the three series.
    for (int series = 0; series < 3; ++series)
      QCOMPARE(back.ys[size_t(series)].size(), back.DataLines().size());
    QCOMPARE(*MetricValue(scrape, "vestaplot_poll_cycles_total", serial) >= back.DataLines().size(),
             true);
  }
}

void TestRecorder::fileNames_data() {
  QTest::addColumn<QString>("serial");
  QTest::addColumn<int>("attempt");
  QTest::addColumn<QString>("name");
  QTest::newRow("plain") << "KV-104517" << 1 << "KV-104517_2026-12-15_10-00-00.csv";
  QTest::newRow("second") << "KV-1" << 2 << "KV-1_2026-12-15_10-00-00-2.csv";
  QTest::newRow("path") << "../../etc/x" << 1 << "thermostat.._.._etc_x_2026-12-15_10-00-00.csv";
  QTest::newRow("empty") << "" << 1 << "thermostat_2026-12-15_10-00-00.csv";
  QTest::newRow("cyrillic and blanks") << "ТС 1\n" << 1 << "___1__2026-12-15_10-00-00.csv";
}

// The serial number is outside text: it never leaves the folder or hides the file.
void TestRecorder::fileNames() {
  QFETCH(QString, serial);
  QFETCH(int, attempt);
  QFETCH(QString, name);
  QCOMPARE(Recorder::FileName(serial, EncodeDateTime(2026, 12, 15, 10, 0, 0), attempt), name);
}

void TestRecorder::sameSerialTwice() {
  RecorderRig rig;
  rig.Plug("KV-1");
  rig.Plug("KV-1");
  rig.Start();
  rig.time.Advance(3000);
  const QStringList files = QDir(rig.folder).entryList(QDir::Files, QDir::Name);
  QCOMPARE(files, (QStringList{"KV-1_2026-12-15_10-00-00-2.csv", "KV-1_2026-12-15_10-00-00.csv"}));
  for (const QString& f : files)
    QCOMPARE(ReadRecord(QDir(rig.folder).filePath(f)).DataLines().size(), 2);
}

// Two thermostats of one serial number and product (adapters without a serial of their own) are
// told apart by their place on the bus: unplugged and plugged back in the other order, each goes
// on in the file of its own place, and their metrics are two series.
void TestRecorder::sameSerialApartByPlace() {
  RecorderRig rig;
  const QString product = QStringLiteral("USB Serial Adapter");
  SimHidDevice* cool = rig.Plug("KV-1", product, SimFraming::Adapter, 30.0, "Kalvor", "1-2");
  SimHidDevice* hot = rig.Plug("KV-1", product, SimFraming::Adapter, 90.0, "Kalvor", "1-3");
  rig.Start();
  rig.time.Advance(5000);
  const QString coolFile = rig.PathAt("1-2");
  const QString hotFile = rig.PathAt("1-3");
  QVERIFY(!coolFile.isEmpty() && !hotFile.isEmpty() && coolFile != hotFile);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_setpoint_celsius", "KV-1", "path=\"1-3\""),
           std::optional(90.0));
  rig.controller.Unplug(hot);
  rig.controller.Unplug(cool);
  rig.time.Advance(4000);

  // The cool bath comes back first, the hot one after it.
  rig.Plug("KV-1", product, SimFraming::Adapter, 30.0, "Kalvor", "1-2");
  rig.Plug("KV-1", product, SimFraming::Adapter, 90.0, "Kalvor", "1-3");
  rig.time.Advance(5000);
  QCOMPARE(rig.recorder->Entries().size(), size_t(2));
  QCOMPARE(rig.PathAt("1-2"), coolFile);
  QCOMPARE(rig.PathAt("1-3"), hotFile);
  const QByteArray scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, "vestaplot_setpoint_celsius", "KV-1", "path=\"1-2\""),
           std::optional(30.0));
  QCOMPARE(MetricValue(scrape, "vestaplot_setpoint_celsius", "KV-1", "path=\"1-3\""),
           std::optional(90.0));
  QCOMPARE(scrape.count("vestaplot_thermostat_info{serial=\"KV-1\""), 2);
  for (const QString& file : {coolFile, hotFile}) {
    const ReadBack back = ReadRecord(file);
    QVERIFY(back.result.ok);
    QCOMPARE(back.lines.filter(QRegularExpression("^>")).size(), 2);
  }
}

// Where the place is unknown and two devices share serial and product, a device plugged back
// cannot be told from the other: it gets a file of its own. A device plugged in at another
// place is another thermostat too.
void TestRecorder::placeUnknownGetsNewFile() {
  RecorderRig rig;
  SimHidDevice* a = rig.Plug("KV-1");
  rig.Plug("KV-1");
  SimHidDevice* moved =
      rig.Plug("KV-2", "Lab Thermostat", SimFraming::Direct, 37.0, "Kalvor", "1-4");
  rig.Start();
  rig.time.Advance(3000);
  rig.controller.Unplug(a);
  rig.controller.Unplug(moved);
  rig.Plug("KV-1");
  rig.Plug("KV-2", "Lab Thermostat", SimFraming::Direct, 37.0, "Kalvor", "1-5");
  rig.time.Advance(3000);
  QCOMPARE(rig.recorder->Entries().size(), size_t(5));
  QCOMPARE(QDir(rig.folder).entryList(QDir::Files).size(), 5);
  for (const Recorder::Entry& e : rig.recorder->Entries())
    QCOMPARE(ReadRecord(e.path).lines.filter(QRegularExpression("^>")).size(), 1);
}

// Whatever is put in place of a data file that is not a regular file (a symlink to a file
// outside the folder, a FIFO, a folder) is neither followed nor written: the failure is logged
// once, the file's gauge is 0 and its lines wait; the other thermostat goes on. Once the name is
// free again the file is made afresh with every line that waited.
void TestRecorder::notRegularFileRefused_data() {
  QTest::addColumn<QString>("intruder");
  QTest::newRow("symlink to a file outside") << "symlink";
  QTest::newRow("dangling symlink") << "dangling";
  QTest::newRow("FIFO with a reader") << "fifo";
  QTest::newRow("folder") << "folder";
}

void TestRecorder::notRegularFileRefused() {
  QFETCH(QString, intruder);
  RecorderRig rig;
  rig.Plug("KV-1");
  rig.Plug("KV-2");
  rig.Start();
  rig.time.Advance(9000);
  const QString path = rig.PathOf("KV-1");
  const QByteArray native = QFile::encodeName(path);
  const QString outside = rig.dir.filePath("outside.txt");
  QVERIFY(QFile::rename(path, rig.dir.filePath("aside.csv")));
  int reader = -1;
  if (intruder == "symlink") {
    QFile out(outside);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write("keep\n") == 5);
    out.close();
    QVERIFY(QFile::link(outside, path));
  } else if (intruder == "dangling") {
    QVERIFY(QFile::link(outside, path));
  } else if (intruder == "fifo") {
    QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
  } else {
    QVERIFY(QDir().mkdir(path));
  }
  const double before = *MetricValue(rig.Scrape(), "vestaplot_poll_cycles_total", "KV-1");
  const qint64 otherSize = QFileInfo(rig.PathOf("KV-2")).size();
  rig.time.Advance(10 * kPeriod);

  QCOMPARE(rig.LogWith("не обычный файл").size(), 1);
  const QByteArray scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, "vestaplot_data_file_ok", "KV-1"), std::optional(0.0));
  QCOMPARE(MetricValue(scrape, "vestaplot_data_file_ok", "KV-2"), std::optional(1.0));
  QCOMPARE(MetricValue(scrape, "vestaplot_poll_cycles_total", "KV-1"), std::optional(before + 10));
  QVERIFY(QFileInfo(rig.PathOf("KV-2")).size() > otherSize);
  if (intruder == "symlink") QCOMPARE(FileBytes(outside), QByteArray("keep\n"));
  if (intruder == "dangling") QVERIFY(!QFileInfo::exists(outside));
  if (reader >= 0) {
    char byte = 0;
    const ssize_t n = ::read(reader, &byte, 1);
    ::close(reader);
    QVERIFY(n <= 0);  // nothing was written into it
  }

  QVERIFY(intruder == "folder" ? QDir().rmdir(path) : QFile::remove(path));
  rig.time.Advance(kPeriod);
  QCOMPARE(rig.LogWith("снова записывается").size(), 1);
  const ReadBack back = ReadRecord(path);
  QVERIFY(back.result.ok);
  QCOMPARE(back.lines.first(), QString(">15/12/2026 10:00:00"));
  const double cycles = *MetricValue(rig.Scrape(), "vestaplot_poll_cycles_total", "KV-1");
  QCOMPARE(back.DataLines().size(), int(cycles - before));
}

// On writer threads the files hold the same lines, in order, and what became of a write reaches
// the metrics from the event loop.
void TestRecorder::writerThreads() {
  RecorderRig rig;
  rig.writerThreads = 2;
  for (int i = 1; i <= 5; ++i) rig.Plug(QStringLiteral("KV-%1").arg(i));
  rig.Start();
  rig.time.Advance(19000);
  const QString refused = rig.PathOf("KV-3");
  rig.recorder->FlushFiles();
  QVERIFY(QFile::remove(refused));
  QVERIFY(QFile::link(rig.dir.filePath("outside.txt"), refused));
  rig.time.Advance(2000);
  rig.recorder->FlushFiles();
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_data_file_ok", "KV-3"), std::optional(0.0));
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_data_file_ok", "KV-4"), std::optional(1.0));
  QCOMPARE(rig.LogWith("не обычный файл").size(), 1);
  rig.recorder->Stop();
  for (const QString serial : {"KV-1", "KV-2", "KV-4", "KV-5"}) {
    const ReadBack back = ReadRecord(rig.PathOf(serial));
    QVERIFY(back.result.ok);
    QCOMPARE(back.DataLines().size(), 11);
    QVERIFY(std::is_sorted(back.xs[0].begin(), back.xs[0].end()));
  }
  QVERIFY(!QFileInfo::exists(rig.dir.filePath("outside.txt")));
}

// Stopping in the middle of a cycle drops that cycle: the file holds the cycles before, whole.
void TestRecorder::stopDropsCycleInProgress() {
  RecorderRig rig;
  rig.Plug("KV-1");
  rig.Start();
  rig.time.Advance(3 * kPeriod + 50);  // the tick at 6 s has had two of its replies
  rig.recorder->Stop();
  const QString path = rig.PathOf("KV-1");
  const QByteArray bytes = FileBytes(path);
  QVERIFY(EndsWithWholeLine(bytes));
  QCOMPARE(ReadRecord(path).DataLines().size(), 3);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_thermostats", "KV-1"), std::nullopt);
  QVERIFY(rig.Scrape().contains("vestaplot_thermostats 0\n"));
  rig.time.Advance(10 * kPeriod);
  QCOMPARE(FileBytes(path), bytes);
}

// A folder that vanishes is logged; the file is made again, behind the record's first start line.
void TestRecorder::vanishedFolder() {
  RecorderRig rig;
  rig.Plug("KV-1");
  rig.Start();
  rig.time.Advance(9000);
  const QString path = rig.PathOf("KV-1");
  QVERIFY(QDir(rig.folder).removeRecursively());
  rig.time.Advance(4000);
  QCOMPARE(rig.LogWith("исчезли").size(), 1);
  const ReadBack back = ReadRecord(path);
  QVERIFY(back.result.ok);
  QCOMPARE(back.lines.first(), QString(">15/12/2026 10:00:00"));
  QCOMPARE(back.DataLines().size(), 2);
  QVERIFY(back.DataLines().first().startsWith("1;00:00:10"));
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_data_file_ok", "KV-1"), std::optional(1.0));
}

// A disk that fills: the failure is logged once, polling goes on, no line in the file is ever
// cut; when room comes back every cycle recorded meanwhile is written.
void TestRecorder::fullDisk() {
  RecorderRig rig;
  const QString disk = rig.dir.filePath(QStringLiteral("disk"));
  QVERIFY(QDir().mkpath(disk));
  QString why;
  if (!MountTmpfs(disk, "64k", &why))
    QSKIP(qPrintable(QStringLiteral("full-disk test skipped: %1").arg(why)));
  const QString filler = disk + QStringLiteral("/filler");
  rig.Plug("KV-1");
  Recorder::Options options;
  options.outputDir = disk + QStringLiteral("/records");
  rig.Start(options);
  rig.time.Advance(9000);
  const QString path = rig.PathOf("KV-1");
  Fill(filler);
  // Until the file's last block is full, and a while beyond.
  QByteArray bytes;
  for (int i = 0; i < 400 && rig.LogWith("запись не удалась").isEmpty(); ++i) {
    rig.time.Advance(kPeriod);
    bytes = FileBytes(path);
    QVERIFY(EndsWithWholeLine(bytes));
  }
  QCOMPARE(rig.LogWith("запись не удалась").size(), 1);
  QVERIFY(rig.LogWith("запись не удалась").first().contains("недостаточно места"));
  rig.time.Advance(20 * kPeriod);
  QCOMPARE(rig.LogWith("запись не удалась").size(), 1);
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_data_file_ok", "KV-1"), std::optional(0.0));
  const double failed =
      *MetricValue(rig.Scrape(), "vestaplot_data_file_write_failures_total", "KV-1");
  QVERIFY2(failed >= 21, qPrintable(QString::number(failed)));
  QVERIFY(EndsWithWholeLine(FileBytes(path)));
  QVERIFY(ReadRecord(path).result.ok);

  QVERIFY(QFile::remove(filler));
  rig.time.Advance(kPeriod);
  QCOMPARE(rig.LogWith("снова записывается").size(), 1);
  const ReadBack back = ReadRecord(path);
  const double cycles = *MetricValue(rig.Scrape(), "vestaplot_poll_cycles_total", "KV-1");
  QCOMPARE(back.DataLines().size(), int(cycles));
  QCOMPARE(back.ys[2].size(), int(cycles));
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_data_file_ok", "KV-1"), std::optional(1.0));
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_data_file_write_failures_total", "KV-1"),
           std::optional(failed));
  QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_data_lines_dropped_total", "KV-1"),
           std::optional(0.0));
  ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
}

// The text format names counters by their samples and has no info type; OpenMetrics ends with
// "# EOF". Label values from the device are escaped in both.
void TestRecorder::metricsFormats() {
  MetricsRegistry registry;
  ThermostatMetrics t;
  t.serial = QStringLiteral("KV\"1\\\n");
  t.product = QStringLiteral("Lab Thermostat");
  t.usbPath = QStringLiteral("1-2.3");
  t.hasValues = true;
  t.inner = 25.31;
  t.cycles = 7;
  registry.Update(1, t);
  const QByteArray text = registry.Render(MetricsRegistry::Format::Prometheus);
  QVERIFY(text.contains("# TYPE vestaplot_poll_cycles_total counter\n"));
  QVERIFY(text.contains("# TYPE vestaplot_thermostat_info gauge\n"));
  QVERIFY(text.contains(
      "vestaplot_inner_temperature_celsius{serial=\"KV\\\"1\\\\\\n\",product=\"Lab Thermostat\","
      "path=\"1-2.3\"} 25.31\n"));
  QVERIFY(!text.contains("# EOF"));
  // A value the cycle did not bring is absent, not NaN.
  QVERIFY(!text.contains("vestaplot_outer_temperature_celsius{"));

  const QByteArray om = registry.Render(MetricsRegistry::Format::OpenMetrics);
  QVERIFY(om.contains("# TYPE vestaplot_poll_cycles counter\n"));
  QVERIFY(om.contains("vestaplot_poll_cycles_total{serial="));
  QVERIFY(om.contains("# TYPE vestaplot_thermostat info\n"));
  QVERIFY(om.endsWith("\n# EOF\n"));
  // OpenMetrics tells the unit each name ends with; the text format has no such line.
  for (const char* unit :
       {"vestaplot_inner_temperature_celsius celsius", "vestaplot_heater_power_ratio ratio",
        "vestaplot_last_cycle_timestamp_seconds seconds", "process_cpu_seconds seconds",
        "process_resident_memory_bytes bytes"})
    QVERIFY2(om.contains(QByteArray("\n# UNIT ") + unit + '\n'), unit);
  QVERIFY(!text.contains("# UNIT"));

  registry.SetBuild(QStringLiteral("6.2"), QStringLiteral("0123abcd"));
  QVERIFY(registry.Render(MetricsRegistry::Format::Prometheus)
              .contains("\nvestaplot_build_info{version=\"6.2\",revision=\"0123abcd\"} 1\n"));
  registry.Remove(1);
  QVERIFY(!registry.Render(MetricsRegistry::Format::Prometheus).contains("KV"));
}

void TestRecorder::acceptHeader_data() {
  QTest::addColumn<QByteArray>("accept");
  QTest::addColumn<bool>("openMetrics");
  QTest::newRow("none") << QByteArray() << false;
  QTest::newRow("any") << QByteArray("*/*") << false;
  QTest::newRow("openmetrics") << QByteArray("application/openmetrics-text") << true;
  QTest::newRow("prometheus") << QByteArray(
                                     "application/openmetrics-text;version=1.0.0;q=0.5,"
                                     "application/openmetrics-text;version=0.0.1;q=0.4,"
                                     "text/plain;version=0.0.4;q=0.3,*/*;q=0.2")
                              << true;
  QTest::newRow("text first") << QByteArray("text/plain, application/openmetrics-text;q=0.5")
                              << false;
  QTest::newRow("refused") << QByteArray("application/openmetrics-text;q=0") << false;
  QTest::newRow("refused spaced") << QByteArray("application/openmetrics-text ; Q=0.0, */*")
                                  << false;
  QTest::newRow("bad weight") << QByteArray("application/openmetrics-text;q=x") << false;
}

// The format the scraper weighs highest; a weight of 0 refuses the format.
void TestRecorder::acceptHeader() {
  QFETCH(QByteArray, accept);
  QFETCH(bool, openMetrics);
  QCOMPARE(MetricsRegistry::FormatFor(accept) == MetricsRegistry::Format::OpenMetrics, openMetrics);
}

// Staleness is decided when the metrics are rendered, so that a recorder whose loop is held up
// (no poll tick at all) still never serves the values of its last cycle as current.
void TestRecorder::staleAtScrape() {
  ManualTime time;
  MetricsRegistry registry;
  registry.SetClock(&time);
  registry.SetPollPeriodMs(2000);
  ThermostatMetrics t;
  t.serial = QStringLiteral("KV-1");
  t.hasValues = true;
  t.inner = 25.31;
  t.lastCycleElapsedMs = time.ElapsedMs();
  registry.Update(1, t);
  time.Advance(6000);
  QVERIFY(MetricValue(registry.Render(MetricsRegistry::Format::Prometheus), Inner(), "KV-1"));
  time.Advance(1);
  const QByteArray scrape = registry.Render(MetricsRegistry::Format::Prometheus);
  QCOMPARE(MetricValue(scrape, Inner(), "KV-1"), std::nullopt);
  QCOMPARE(MetricValue(scrape, "vestaplot_poll_cycles_total", "KV-1"), std::optional(0.0));
}

// The process collector's metrics, as this very process has them.
void TestRecorder::processMetrics() {
  const QByteArray scrape = MetricsRegistry().Render(MetricsRegistry::Format::Prometheus);
  auto value = [&](const QByteArray& name) -> double {
    const qsizetype at = scrape.indexOf("\n" + name + ' ');
    return at < 0 ? -1 : scrape.mid(at + name.size() + 2).split('\n').first().toDouble();
  };
  rlimit limit{};
  QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  QCOMPARE(value("process_max_fds"), double(limit.rlim_cur));
  const double open = value("process_open_fds");
  QVERIFY2(open >= 3 && open < double(limit.rlim_cur), qPrintable(QString::number(open)));
  QVERIFY(value("process_resident_memory_bytes") > 1e6);
  QVERIFY(value("process_cpu_seconds_total") > 0);
  const double start = value("process_start_time_seconds");
  const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
  QVERIFY2(start > now - 600 && start <= now + 1, qPrintable(QString::number(now - start)));
  QVERIFY(scrape.contains("# TYPE process_cpu_seconds_total counter\n"));
}

void TestRecorder::procStat_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QList<double>>("expect");  // user, system, start ticks, pages; empty: none
  const QByteArray tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24\n";
  QTest::newRow("plain") << "4242 (vestaplot-record)" + tail << QList<double>{11, 12, 19, 21};
  QTest::newRow("brackets and spaces in the name")
      << "4242 (a) S 9 (b)" + tail << QList<double>{11, 12, 19, 21};
  QTest::newRow("cut short") << QByteArray("4242 (x) S 1 2 3 4 5 6 7 8 9 10 11 12")
                             << QList<double>{};
  QTest::newRow("no name") << QByteArray("4242 x S 1 2 3") << QList<double>{};
  QTest::newRow("not numbers") << "4242 (x) S" + QByteArray(tail).replace("11", "zz")
                               << QList<double>{};
  QTest::newRow("empty") << QByteArray() << QList<double>{};
}

void TestRecorder::procStat() {
  QFETCH(QByteArray, text);
  QFETCH(QList<double>, expect);
  const auto stat = ProcessMetrics::ParseStat(text);
  QCOMPARE(bool(stat), !expect.isEmpty());
  if (!stat) return;
  QCOMPARE(
      (QList<double>{stat->userTicks, stat->systemTicks, stat->startTicks, stat->residentPages}),
      expect);
}

void TestRecorder::metricsEndpoint() {
  MetricsRegistry registry;
  MetricsServer server(registry);
  QVERIFY(server.Start({QStringLiteral("127.0.0.1"), 0}));
  QVERIFY(server.Port() > 0);
  const QByteArray text = HttpGet(server.Port(), "GET /metrics HTTP/1.0\r\n\r\n");
  QCOMPARE(StatusOf(text), 200);
  QVERIFY(text.contains("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
  QVERIFY(text.contains("vestaplot_poll_period_seconds 2\n"));
  const QByteArray om = HttpGet(
      server.Port(), "GET /metrics HTTP/1.0\r\nAccept: application/openmetrics-text\r\n\r\n");
  QVERIFY(om.contains("Content-Type: application/openmetrics-text; version=1.0.0"));
  QVERIFY(om.endsWith("# EOF\n"));
  QCOMPARE(StatusOf(HttpGet(server.Port(), "GET /other HTTP/1.0\r\n\r\n")), 404);
  QCOMPARE(
      StatusOf(HttpGet(server.Port(), "POST /metrics HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc")),
      405);
  // A refused method's body is not waited for: the answer comes before it.
  QCOMPARE(StatusOf(HttpGet(server.Port(),
                            "PUT /metrics HTTP/1.1\r\nHost: h\r\n"
                            "Content-Length: 100000000\r\n\r\n",
                            3000)),
           405);
  // Another server cannot take the same port, and says why.
  MetricsServer second(registry);
  QString reason;
  QVERIFY(!second.Start({QStringLiteral("127.0.0.1"), server.Port()}, &reason));
  QVERIFY2(reason.contains("Address already in use"), qPrintable(reason));
  QVERIFY(!second.Start({QStringLiteral("no-such-host.invalid"), 0}, &reason));
  QVERIFY(!reason.isEmpty());
}

void TestRecorder::commandLine_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("expect");  // a summary of what was parsed, or "error"
  QTest::newRow("defaults") << QStringList{} << "period 2000 output . metrics none";
  QTest::newRow("period") << QStringList{"--period", "5000"} << "period 5000 output . metrics none";
  QTest::newRow("period raised") << QStringList{"--period=1000"}
                                 << "period 2000 output . metrics none note";
  QTest::newRow("period text") << QStringList{"--period", "2s"} << "error";
  QTest::newRow("period missing") << QStringList{"--period"} << "error";
  QTest::newRow("period lowered") << QStringList{"--period", "600000"}
                                  << "period 60000 output . metrics none note";
  QTest::newRow("period longest") << QStringList{"--period", "60000"}
                                  << "period 60000 output . metrics none";
  QTest::newRow("option for a value") << QStringList{"--output", "--demo"} << "error";
  QTest::newRow("option for a pattern") << QStringList{"--device", "--list"} << "error";
  QTest::newRow("demo events") << QStringList{"--demo", "--demo-events", "/e"}
                               << "period 2000 output . metrics none demo";
  QTest::newRow("demo events without demo") << QStringList{"--demo-events", "/e"} << "error";
  QTest::newRow("demo events empty") << QStringList{"--demo", "--demo-events="} << "error";
  QTest::newRow("dash value") << QStringList{"--output", "-d"}
                              << "period 2000 output -d metrics none";
  QTest::newRow("metrics default")
      << QStringList{"--metrics", "--demo"} << "period 2000 output . metrics 127.0.0.1:9478 demo";
  QTest::newRow("metrics address") << QStringList{"--metrics", "0.0.0.0:9100", "--output", "/d"}
                                   << "period 2000 output /d metrics 0.0.0.0:9100";
  QTest::newRow("metrics ipv6") << QStringList{"--metrics=[::1]:9100"}
                                << "period 2000 output . metrics ::1:9100";
  QTest::newRow("metrics port only")
      << QStringList{"--metrics", ":9101"} << "period 2000 output . metrics 127.0.0.1:9101";
  QTest::newRow("metrics bad") << QStringList{"--metrics=host"} << "error";
  QTest::newRow("metrics bad port") << QStringList{"--metrics=h:70000"} << "error";
  QTest::newRow("pattern bad") << QStringList{"--device", "(lab"} << "error";
  QTest::newRow("pattern empty") << QStringList{"--device="} << "error";
  QTest::newRow("unknown") << QStringList{"--verbose"} << "error";
  QTest::newRow("flag with value") << QStringList{"--list=1"} << "error";
  QTest::newRow("list") << QStringList{"--list", "--device", "Lab"}
                        << "period 2000 output . metrics none list";
  QTest::newRow("program") << QStringList{"--program", "p.vtp", "--device", "Lab",
                                          "--program-resume"}
                           << "period 2000 output . metrics none program p.vtp resume";
  QTest::newRow("program without its pattern") << QStringList{"--program=p.vtp"} << "error";
  QTest::newRow("resume without a program")
      << QStringList{"--program-resume", "--device", "Lab"} << "error";
}

void TestRecorder::commandLine() {
  QFETCH(QStringList, args);
  QFETCH(QString, expect);
  const RecorderCommandLine c = ParseRecorderCommandLine(args);
  if (expect == QLatin1String("error")) {
    QVERIFY(!c.error.isEmpty());
    return;
  }
  QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
  QString summary =
      QStringLiteral("period %1 output %2 metrics %3")
          .arg(c.options.periodMs)
          .arg(c.options.outputDir)
          .arg(c.metrics ? QStringLiteral("%1:%2").arg(c.metrics->host).arg(c.metrics->port)
                         : QStringLiteral("none"));
  if (c.demo) summary += QStringLiteral(" demo");
  if (c.list) summary += QStringLiteral(" list");
  if (!c.notes.isEmpty()) summary += QStringLiteral(" note");
  if (!c.programFile.isEmpty()) summary += QStringLiteral(" program ") + c.programFile;
  if (c.options.programResume) summary += QStringLiteral(" resume");
  QCOMPARE(summary, expect);
}

void TestRecorder::demoEventsParse_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("expect");  // serial:raised conditions:drift ...; "!" per bad line
  QTest::newRow("empty") << QByteArray() << "";
  QTest::newRow("alarm") << QByteArray("KV-1 alarm pump\n") << "KV-1:pump:0";
  QTest::newRow("two conditions, comments and blanks")
      << QByteArray("# state\n\n  KV-1\talarm level  overheat # now\r\n")
      << "KV-1:overheat,level:0";
  QTest::newRow("drift and alarm merge")
      << QByteArray("KV-1 drift -1.5\nKV-1 alarm sensor\nKV-2 drift 2")
      << "KV-1:sensor:-1.5 KV-2::2";
  QTest::newRow("unknown condition")
      << QByteArray("KV-1 alarm fire\nKV-2 alarm adc") << "! KV-2:adc:0";
  QTest::newRow("bad drifts") << QByteArray(
                                     "KV-1 drift x\nKV-1 drift inf\nKV-1 drift 1e9\n"
                                     "KV-1 drift 1 2")
                              << "! ! ! !";
  QTest::newRow("no value") << QByteArray("KV-1 alarm\nKV-1\nKV-1 heat 1") << "! ! !";
  QTest::newRow("binary") << QByteArray("\0\xff\xfe alarm \x01", 12) << "!";
}

// The events file a demo plays: per thermostat its raised conditions and its drift.
void TestRecorder::demoEventsParse() {
  QFETCH(QByteArray, text);
  QFETCH(QString, expect);
  QStringList errors;
  const DemoEvents::States states = DemoEvents::Parse(text, &errors);
  QStringList parts;
  for (int i = 0; i < errors.size(); ++i) parts.append(QStringLiteral("!"));
  for (const auto& [serial, state] : states) {
    QStringList raised;
    for (size_t c = 0; c < state.raised.size(); ++c)
      if (state.raised[c]) raised.append(QString::fromLatin1(ProtectionConditions()[c]));
    parts.append(
        QStringLiteral("%1:%2:%3").arg(serial, raised.join(u','), QString::number(state.drift)));
  }
  QCOMPARE(parts.join(u' '), expect);
}

// Written while the recorder runs, the file raises a condition on one virtual thermostat and
// drifts its reading; emptied, everything is normal again. A FIFO in its place is refused
// without blocking, and said once.
void TestRecorder::demoEventsFile() {
  RecorderRig rig;
  SimHidDevice* a = rig.Plug("KV-1");
  SimHidDevice* b = rig.Plug("KV-2");
  rig.Start();
  const QString path = rig.dir.filePath(QStringLiteral("events"));
  DemoEvents events(path, rig.controller, rig.time, rig.log);
  auto write = [&](const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  write("KV-1 alarm pump\nKV-1 drift 2.5\nKV-9 alarm adc\n");
  rig.time.Advance(DemoEvents::kCheckIntervalMs + 2 * kPeriod);
  QByteArray scrape = rig.Scrape();
  const QString pump = QStringLiteral("condition=\"pump\"");
  QCOMPARE(MetricValue(scrape, "vestaplot_protection_active", "KV-1", pump), std::optional(1.0));
  QCOMPARE(MetricValue(scrape, "vestaplot_protection_active", "KV-2", pump), std::optional(0.0));
  QCOMPARE(a->Thermostat().Drift(), 2.5);
  QCOMPARE(b->Thermostat().Drift(), 0.0);
  QCOMPARE(rig.LogWith("демо: термостат KV-1: защита: pump, дрейф 2.5 K").size(), 1);
  QCOMPARE(rig.LogWith("термостата KV-9 нет").size(), 1);
  QCOMPARE(rig.LogWith("термостат KV-1: защита: насос").size(), 1);  // the recorder saw it

  write("");
  rig.time.Advance(DemoEvents::kCheckIntervalMs + 2 * kPeriod);
  scrape = rig.Scrape();
  QCOMPARE(MetricValue(scrape, "vestaplot_protection_active", "KV-1", pump), std::optional(0.0));
  QCOMPARE(a->Thermostat().Drift(), 0.0);

  QVERIFY(QFile::remove(path));
  QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  rig.time.Advance(5 * DemoEvents::kCheckIntervalMs);
  QCOMPARE(rig.LogWith("не обычный файл").size(), 1);
  QVERIFY(MetricValue(rig.Scrape(), Inner(), "KV-1"));
}

void TestRecorder::journalPrefix_data() {
  QTest::addColumn<bool>("journal");
  QTest::addColumn<QString>("line");
  QTest::newRow("by hand") << false << "термостат KV-1 отключён, два слова";
  QTest::newRow("systemd") << true << "<5>термостат KV-1 отключён, два слова";
}

// One event is one line, with the journal's priority in front when systemd runs the program.
void TestRecorder::journalPrefix() {
  QFETCH(bool, journal);
  QFETCH(QString, line);
  QCOMPARE(
      RecorderLog::FormatLine(RecorderLog::kNotice, "термостат KV-1 отключён,\nдва слова", journal),
      line);
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
