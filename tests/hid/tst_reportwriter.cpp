#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <QSignalSpy>
#include <QtTest>
#include <cerrno>

#include "hid/ReportWriter.h"

namespace {

// A pipe whose buffer is full, as a device that takes no more reports: a write to its blocking
// end waits inside the kernel, one to its non-blocking end is never allowed.
class FullPipe {
 public:
  explicit FullPipe(bool blocking) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    Fill();
    if (blocking) ::fcntl(fds_[1], F_SETFL, 0);
  }
  ~FullPipe() {
    Drain();
    for (const int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  bool IsValid() const { return fds_[1] >= 0; }
  int WriteEnd() const { return fds_[1]; }

  // Fills the buffer to the last byte; the write end's own mode is kept.
  void Fill() {
    const int flags = ::fcntl(fds_[1], F_GETFL);
    ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
    const QByteArray page(4096, 'x');
    while (::write(fds_[1], page.constData(), size_t(page.size())) > 0) {
    }
    while (::write(fds_[1], "x", 1) > 0) {
    }
    ::fcntl(fds_[1], F_SETFL, flags);
  }
  void Drain() {
    if (fds_[0] < 0) return;
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    while (::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

constexpr int kDeadlineMs = 20;
const QByteArray kReport(65, 'r');

// Writes one report as soon as the writer takes it again (a report given up leaves its thread
// a moment after its deadline); false when it never does.
bool WriteWhenTaken(ReportWriter& writer) {
  return QTest::qWaitFor([&] { return writer.Write(kReport); });
}

}  // namespace

class TestReportWriter : public QObject {
  Q_OBJECT
 private slots:
  // A failed check leaves a write stuck while the pipe closes: no signal may end the run.
  void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }
  void stallAfterDeadlinesInARow_data();
  void stallAfterDeadlinesInARow();
  void writeBetweenMissesStartsCountAgain();
};

void TestReportWriter::stallAfterDeadlinesInARow_data() {
  QTest::addColumn<bool>("blocking");
  QTest::newRow("stuck inside the write") << true;
  QTest::newRow("never writable") << false;
}

// A device that takes no more writes is stalled after the third deadline in a row. A write stuck
// in the kernel is told as failed once and refuses what follows, yet goes on missing deadlines;
// one that is given up each time is told at each deadline.
void TestReportWriter::stallAfterDeadlinesInARow() {
  QFETCH(bool, blocking);
  FullPipe pipe(blocking);
  QVERIFY(pipe.IsValid());
  ReportWriter writer(pipe.WriteEnd(), kDeadlineMs);
  QSignalSpy failed(&writer, &ReportWriter::Failed);
  QSignalSpy stalled(&writer, &ReportWriter::Stalled);
  QSignalSpy written(&writer, &ReportWriter::Written);

  QVERIFY(writer.Write(kReport));
  QTRY_COMPARE(failed.count(), 1);
  QCOMPARE(failed.at(0).at(0).toInt(), ETIMEDOUT);
  if (!blocking) {
    for (int miss = 2; miss <= ReportWriter::kStallDeadlines; ++miss) {
      QCOMPARE(stalled.count(), 0);
      QVERIFY(WriteWhenTaken(writer));
      QTRY_COMPARE(failed.count(), miss);
    }
  } else {
    QVERIFY(!writer.Write(kReport));
  }
  QTRY_COMPARE(stalled.count(), 1);
  QCOMPARE(failed.count(), blocking ? 1 : ReportWriter::kStallDeadlines);
  QCOMPARE(written.count(), 0);

  // The stuck write ends once the device takes data again; a late success still counts.
  pipe.Drain();
  if (blocking) QTRY_COMPARE(written.count(), 1);
}

void TestReportWriter::writeBetweenMissesStartsCountAgain() {
  FullPipe pipe(false);
  QVERIFY(pipe.IsValid());
  ReportWriter writer(pipe.WriteEnd(), kDeadlineMs);
  QSignalSpy failed(&writer, &ReportWriter::Failed);
  QSignalSpy stalled(&writer, &ReportWriter::Stalled);
  QSignalSpy written(&writer, &ReportWriter::Written);
  auto miss = [&] {
    const int before = failed.count();
    QVERIFY(WriteWhenTaken(writer));
    QTRY_COMPARE(failed.count(), before + 1);
  };
  for (int i = 1; i < ReportWriter::kStallDeadlines; ++i) miss();
  pipe.Drain();
  QVERIFY(WriteWhenTaken(writer));
  QTRY_COMPARE(written.count(), 1);
  pipe.Fill();
  for (int i = 1; i < ReportWriter::kStallDeadlines; ++i) miss();
  QCOMPARE(stalled.count(), 0);
  miss();
  QCOMPARE(stalled.count(), 1);
}

QTEST_GUILESS_MAIN(TestReportWriter)
#include "tst_reportwriter.moc"
