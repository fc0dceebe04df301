#include <sys/syscall.h>
#include <unistd.h>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "RecorderFixture.h"
#include "recorder/RecordFile.h"
#include "recorder/RecordWriter.h"

// A disk whose syncs can be held: this program's own fdatasync, which the recorder's calls reach
// before the C library's. A sync held longer than the safety limit lets go by itself and is
// noted, so that a write made on the event loop fails the test instead of hanging it.
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_hold = false;
int g_held = 0;
bool g_expired = false;

void HoldSyncs(bool hold) {
  const std::lock_guard lock(g_mutex);
  g_hold = hold;
  g_changed.notify_all();
}

bool WaitForHeldSync() {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_held > 0; });
}

}  // namespace

extern "C" int fdatasync(int fd) {
  {
    std::unique_lock lock(g_mutex);
    if (g_hold) {
      ++g_held;
      g_changed.notify_all();
      if (!g_changed.wait_for(lock, std::chrono::seconds(5), [] { return !g_hold; })) {
        g_hold = false;
        g_expired = true;
      }
    }
  }
  return int(::syscall(SYS_fdatasync, fd));
}

class TestRecordWriter : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    const std::lock_guard lock(g_mutex);
    g_hold = g_expired = false;
    g_held = 0;
  }
  void heldDiskDoesNotHoldPolling();
  void linesWaitingForHeldDisk();
};

// While the disk holds every sync, the thermostats are polled on; once it lets go, every cycle
// is in the files.
void TestRecordWriter::heldDiskDoesNotHoldPolling() {
  RecorderRig rig;
  rig.writerThreads = 2;
  rig.Plug("KV-1");
  rig.Plug("KV-2");
  rig.Start();
  rig.time.Advance(3000);
  rig.recorder->FlushFiles();
  HoldSyncs(true);
  rig.time.Advance(2000);
  QVERIFY(WaitForHeldSync());
  rig.time.Advance(20000);
  const QByteArray scrape = rig.Scrape();
  HoldSyncs(false);
  QVERIFY(!g_expired);
  for (const QString serial : {"KV-1", "KV-2"})
    QCOMPARE(MetricValue(scrape, "vestaplot_poll_cycles_total", serial), std::optional(13.0));
  rig.recorder->FlushFiles();
  for (const QString serial : {"KV-1", "KV-2"}) {
    QCOMPARE(ReadRecord(rig.PathOf(serial)).DataLines().size(), 13);
    QCOMPARE(MetricValue(rig.Scrape(), "vestaplot_data_file_ok", serial), std::optional(1.0));
  }
}

// Lines that wait for a thread held by another file's sync are bounded: the oldest go (counted),
// but never the file's first line, its record's start line.
void TestRecordWriter::linesWaitingForHeldDisk() {
  QTemporaryDir dir;
  RecordWriter writer(1);
  const int held = writer.Add(dir.filePath("held.csv"), nullptr);
  qint64 dropped = 0;
  const int waiting = writer.Add(dir.filePath("waiting.csv"), [&](const RecordWriter::Outcome& o) {
    dropped += o.droppedLines;
  });
  HoldSyncs(true);
  writer.Write(held, ">15/12/2026 10:00:00");
  QVERIFY(WaitForHeldSync());
  writer.Write(waiting, ">15/12/2026 10:00:00");
  const int lines = 40000;
  for (int i = 0; i < lines; ++i)
    writer.Write(waiting, QByteArray::number(i).rightJustified(30, '0'));
  HoldSyncs(false);
  writer.Flush();
  QVERIFY(!g_expired);

  const QList<QByteArray> file = FileBytes(dir.filePath("waiting.csv")).split('\n');
  QCOMPARE(file.first(), QByteArray(">15/12/2026 10:00:00\r"));
  QCOMPARE(file[file.size() - 2], QByteArray::number(lines - 1).rightJustified(30, '0') + '\r');
  QVERIFY(dropped > 0);
  QCOMPARE(file.size() - 2 + dropped, lines);  // the start line, the empty piece after the last
  QCOMPARE(file[1], QByteArray::number(dropped).rightJustified(30, '0') + '\r');
  QVERIFY((file.size() - 2) * 32 <= RecordFile::kMaxPendingBytes);
}

QTEST_GUILESS_MAIN(TestRecordWriter)
#include "tst_recordwriter.moc"
