// Writes data files of 10k, 100k and 1M recorded lines and reads them back into a line store and
// three point lists, printing the time and the throughput of each, and exports the same records
// as spreadsheet workbooks. Then a week at the 2 s poll period read into the chart's point stores
// the way the window reads it: a current-format record, and a previous-version record whose times
// of day pass midnight seven times (half of its points arrive before points already read). With
// --one-by-one the previous-version day is also read without gathering the late points, as it
// was before they were.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchRecord.h"
#include "chart/PointStore.h"
#include "core/Clock.h"
#include "core/Helper.h"
#include "files/DataFileReader.h"
#include "files/DataFileSink.h"
#include "files/DataFileWriter.h"
#include "files/LineStore.h"
#include "files/WorkbookWriter.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

namespace {

class NullSink : public DataFileSink {
 public:
  void AddLine(QByteArrayView) override {}
  void AddPoint(int, double, double) override {}
};

class StoreSink : public DataFileSink {
 public:
  void ExpectLines(qsizetype count, qsizetype bytes, bool) override {
    lines.Reserve(count, bytes);
    for (auto& series : points) series.reserve(size_t(count));
  }
  void AddLine(QByteArrayView utf8) override { lines.AppendUtf8(utf8); }
  void AddPoint(int seriesNumber, double x, double y) override {
    points[seriesNumber - 1].push_back({x, y});
  }
  LineStore lines;
  std::vector<std::pair<double, double>> points[3];
};

// The chart's side of an open: the points go into three stores, gathered as the window does.
class ChartSink : public DataFileSink {
 public:
  explicit ChartSink(bool batch) : batch_(batch) {
    if (batch_)
      for (auto& series : points) series.BeginBatch();
  }
  void AddLine(QByteArrayView utf8) override { lines.AppendUtf8(utf8); }
  void AddPoint(int seriesNumber, double x, double y) override {
    points[seriesNumber - 1].Add(x, y);
  }
  void Finish() {
    if (batch_)
      for (auto& series : points) series.EndBatch();
  }
  LineStore lines;
  PointStore points[3];

 private:
  bool batch_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  FormatSettings format;
  format.DecimalSeparator = u',';
  // The workbook export of a million lines alone, as the window exports it, on all the global
  // pool's threads and on one.
  if (app.arguments().contains(QStringLiteral("--export"))) {
    const LineStore record = BenchRecord(1'000'000, format);
    const QString workbook = dir.filePath(QStringLiteral("bench_export.xlsx"));
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    for (const int t : {threads, 1}) {
      QThreadPool::globalInstance()->setMaxThreadCount(t);
      std::vector<double> times;
      for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (const auto error = WorkbookWriter::Export(workbook, record, format)) {
          std::fprintf(stderr, "%s\n", qPrintable(*error));
          return 1;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
      }
      std::sort(times.begin(), times.end());
      std::printf(
          "workbook export of 1000000 lines, %2d thread(s), median of 5: %.0f ms (%.1f MB)\n", t,
          times[2], double(QFileInfo(workbook).size()) / 1e6);
    }
    // The anchor: pandas reading the same record as a data file and writing its rows with
    // to_excel, once (it takes about a minute).
    const QString python = QStringLiteral("/usr/bin/python3");
    const QString data = dir.filePath(QStringLiteral("bench_export.csv"));
    if (const auto error = DataFileWriter::Save(data, record)) {
      std::fprintf(stderr, "%s\n", qPrintable(*error));
      return 1;
    }
    QProcess pandas;
    pandas.start(python, {QStringLiteral(VP_BENCH_DIR "/pandas_export.py"), data,
                          dir.filePath(QStringLiteral("bench_pandas.xlsx"))});
    if (!pandas.waitForFinished(600'000) || pandas.exitCode() != 0)
      std::printf("pandas to_excel: not run (%s)\n",
                  pandas.readAllStandardError().trimmed().split('\n').last().constData());
    else
      std::printf("pandas to_excel of the same rows (openpyxl), once: %s ms\n",
                  pandas.readAllStandardOutput().trimmed().constData());
    return 0;
  }
  std::printf("%10s %10s %12s %12s %12s %12s %12s %14s %12s %10s\n", "lines", "MB", "write ms",
              "write MB/s", "parse ms", "read ms", "read MB/s", "store B/line", "export ms",
              "xlsx MB");
  for (const int count : {10'000, 100'000, 1'000'000}) {
    const LineStore record = BenchRecord(count, format);
    const QString path = dir.filePath(QStringLiteral("bench_%1.csv").arg(count));

    QElapsedTimer timer;
    timer.start();
    if (const auto error = DataFileWriter::Save(path, record)) {
      std::fprintf(stderr, "%s\n", qPrintable(*error));
      return 1;
    }
    const double writeMs = timer.nsecsElapsed() / 1e6;
    const double mb = QFileInfo(path).size() / 1e6;

    NullSink null;
    ScriptedDialogs dialogs;
    ManualTime nullClock(EncodeDateTime(2024, 5, 20));
    DataFileReader parser(null, dialogs, nullClock, format);
    timer.restart();
    parser.Read(path);
    const double parseMs = timer.nsecsElapsed() / 1e6;

    StoreSink sink;
    ManualTime clock(EncodeDateTime(2024, 5, 20));
    DataFileReader reader(sink, dialogs, clock, format);
    timer.restart();
    const DataFileReader::Result result = reader.Read(path);
    const double readMs = timer.nsecsElapsed() / 1e6;
    if (!result.ok || sink.lines.Count() != record.Count() ||
        sink.points[2].size() != size_t(count)) {
      std::fprintf(stderr, "read back wrong: %s\n", qPrintable(result.error));
      return 1;
    }
    const QString workbook = dir.filePath(QStringLiteral("bench_%1.xlsx").arg(count));
    timer.restart();
    if (const auto error = WorkbookWriter::Export(workbook, record, format)) {
      std::fprintf(stderr, "%s\n", qPrintable(*error));
      return 1;
    }
    const double exportMs = timer.nsecsElapsed() / 1e6;
    std::printf("%10d %10.1f %12.1f %12.0f %12.1f %12.1f %12.0f %14.1f %12.1f %10.1f\n", count, mb,
                writeMs, mb / (writeMs / 1e3), parseMs, readMs, mb / (readMs / 1e3),
                double(sink.lines.AllocatedBytes()) / sink.lines.Count(), exportMs,
                QFileInfo(workbook).size() / 1e6);
  }

  // Saving 10M lines beside a plain copy of the same bytes from memory, written the same way
  // (beside the target, synced, renamed over it): the floor of any save to this file system.
  {
    constexpr int kLines = 10'000'000;
    const LineStore record = BenchRecord(kLines, format);
    const QString path = dir.filePath(QStringLiteral("bench_save.csv"));
    const QString copyPath = dir.filePath(QStringLiteral("bench_copy.csv"));
    QByteArray bytes;
    std::vector<double> saves, copies;
    for (int run = 0; run < 5; ++run) {
      QElapsedTimer timer;
      timer.start();
      if (const auto error = DataFileWriter::Save(path, record)) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 1;
      }
      saves.push_back(timer.nsecsElapsed() / 1e6);
      if (bytes.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return 1;
        bytes = file.readAll();
      }
      timer.restart();
      if (const auto error = DataFileWriter::SaveBytes(copyPath, bytes)) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 1;
      }
      copies.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(saves.begin(), saves.end());
    std::sort(copies.begin(), copies.end());
    std::printf(
        "\nsave of %d lines (%.0f MB), medians of 5: %.0f ms; plain copy of its bytes %.0f "
        "ms (%.2fx)\n",
        kLines, bytes.size() / 1e6, saves[2], copies[2], saves[2] / copies[2]);
    QFile::remove(path);
    QFile::remove(copyPath);
  }

  // A week: 302,400 poll cycles.
  constexpr int kWeek = 7 * 86400 / 2;
  std::printf("\n%-58s %10s %10s %12s\n", "read into the chart's point stores", "lines", "MB",
              "read ms");
  auto readIntoChart = [&](const QString& name, int count, bool previousVersion, bool batch) {
    const QString path = dir.filePath(name);
    if (const auto error =
            DataFileWriter::Save(path, BenchRecord(count, format, previousVersion))) {
      std::fprintf(stderr, "%s\n", qPrintable(*error));
      return false;
    }
    ScriptedDialogs dialogs;
    if (previousVersion) dialogs.ExpectInformation();  // the previous-version notice
    ManualTime clock(EncodeDateTime(2024, 5, 20));
    ChartSink sink(batch);
    DataFileReader reader(sink, dialogs, clock, format);
    QElapsedTimer timer;
    timer.start();
    const DataFileReader::Result result = reader.Read(path);
    sink.Finish();
    const double readMs = timer.nsecsElapsed() / 1e6;
    if (!result.ok || sink.points[2].Count() != count) {
      std::fprintf(stderr, "read back wrong: %s\n", qPrintable(result.error));
      return false;
    }
    for (int i = 1; i < count; ++i)
      if (sink.points[0].X(i) < sink.points[0].X(i - 1)) {
        std::fprintf(stderr, "points out of order\n");
        return false;
      }
    std::printf("%-58s %10d %10.1f %12.1f\n",
                qPrintable(QStringLiteral("%1, %2")
                               .arg(previousVersion ? "previous version" : "current format")
                               .arg(batch ? "late points gathered" : "one by one")),
                count, QFileInfo(path).size() / 1e6, readMs);
    return true;
  };
  if (!readIntoChart(QStringLiteral("week.csv"), kWeek, false, true) ||
      !readIntoChart(QStringLiteral("week_previous.csv"), kWeek, true, true))
    return 1;
  if (app.arguments().contains(QStringLiteral("--one-by-one")) &&
      !readIntoChart(QStringLiteral("day_previous.csv"), 86400 / 2, true, false))
    return 1;
  return 0;
}
