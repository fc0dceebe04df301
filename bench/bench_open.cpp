// The first open of a data file in a fresh window, the chart's first redraw included: a new main
// window for every run, as after start-up, so that the line store and the series take fresh
// memory. Prints the median and the best of several runs for records of 10k, 100k and 1M lines,
// a week-long file of the previous version (its times pass midnight seven times), a 1M-line
// one and a 160 MiB file whose last line never ends, each on all the reading threads and on one.
//
//   bench_open                      the table
//   bench_open --write DIR          writes the files of the table and a 10M-line one (344 MB)
//                                   into DIR and ends
//   bench_open FILE [--threads N] [--runs N]
//                                   opens FILE in a fresh window (once unless told); prints the
//                                   time, or the median and the best of the runs
//
// Run it on an optimised build without sanitizers; the figures are printed, nothing is asserted.

#include <sys/resource.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "BenchRecord.h"
#include "BenchTiming.h"
#include "app/TMainFrm.h"
#include "chart/Chart.h"
#include "chart/ChartPage.h"
#include "chart/ChartSeries.h"
#include "files/DataFileWriter.h"
#include "record/ValuesModel.h"
#include "sim/SimHidController.h"
#include "testing/ManualTime.h"
#include "testing/ScriptedDialogs.h"

namespace {

struct BenchFile {
  const char* name;
  int lines;
  bool previousVersion;
  qint64 unendedBytes = 0;  // a last line of this many bytes without a line end
  bool inTable = true;      // else only written, for opening on its own
};

constexpr BenchFile kFiles[] = {
    {"record_10k.csv", 10'000, false},
    {"record_100k.csv", 100'000, false},
    {"record_1m.csv", 1'000'000, false},
    {"previous_week.csv", 302'400, true},
    {"previous_1m.csv", 1'000'000, true},
    {"no_line_end.csv", 1, false, qint64(160) << 20},
    {"record_10m.csv", 10'000'000, false, 0, false},
};

// The process's peak of resident memory so far, in bytes.
qint64 PeakResident() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return qint64(usage.ru_maxrss) * 1024;
}

// A start line and one data line whose last value runs on to the end of the file.
bool WriteUnendedFile(const QString& path, qint64 bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(">15/12/2026 10:00:00\r\n1;00:00:02; 25,00; 24,00; ");
  const QByteArray run(1 << 20, '7');
  for (qint64 left = bytes; left > 0; left -= run.size())
    if (f.write(run.constData(), std::min<qint64>(left, run.size())) < 0) return false;
  return f.flush();
}

FormatSettings CommaFormat() {
  FormatSettings format;
  format.DecimalSeparator = u',';
  return format;
}

// What the window holds of an opened file: its lines and their points, and the memory of their
// stores.
struct Held {
  qsizetype lines = 0;
  qint64 storeBytes = 0;
};

// Opens `path` in a window made for it alone; the milliseconds from the open action to the end
// of the chart's first redraw, or -1 when the file did not come back whole.
double OpenInFreshWindow(const QString& path, qsizetype expectedLines, Held* held = nullptr) {
  QTemporaryDir dir;
  ManualTime time(EncodeDateTime(2026, 12, 15, 10, 0, 0));
  ScriptedDialogs dialogs;
  SimHidController controller;
  const FormatSettings regional = CommaFormat();
  auto window =
      std::make_unique<TMainFrm>(&controller, &dialogs, &time, &time,
                                 dir.filePath(QStringLiteral("Vestaplot.ini")), &regional);
  TMainFrm& w = *window;
  w.show();
  QCoreApplication::processEvents();
  dialogs.ExpectOpenFile(path);
  bool previous = false;
  {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) previous = !f.read(1).startsWith('>');
  }
  if (previous) dialogs.ExpectInformation();
  QElapsedTimer timer;
  timer.start();
  w.OpenAction->trigger();
  w.Chart->Redraw();
  const double ms = timer.nsecsElapsed() / 1e6;
  const bool whole = expectedLines < 0 || w.Values().Count() == expectedLines;
  if (!whole || dialogs.Pending() != 0 || w.GraphPage->Series(3)->Count() == 0) {
    std::fprintf(stderr, "%s did not come back whole (%lld lines)\n", qPrintable(path),
                 static_cast<long long>(w.Values().Count()));
    return -1;
  }
  if (held) {
    held->lines = w.Values().Count();
    held->storeBytes = w.Values().Lines().AllocatedBytes();
    for (int n = 1; n <= ChartPage::kSeriesCount; ++n)
      held->storeBytes += qint64(w.GraphPage->Series(n)->Points().MemoryBytes());
  }
  return ms;
}

// The anchor: pandas (python3-pandas) reading the same file, in milliseconds, or why not.
QString PandasMs(const QString& path) {
  QProcess pandas;
  pandas.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(VP_BENCH_DIR "/pandas_open.py"), path});
  if (!pandas.waitForFinished(300'000) || pandas.exitCode() != 0) return QStringLiteral("not run");
  return QString::fromLatin1(pandas.readAllStandardOutput().trimmed());
}

// The files of the table, and with `all` also those only written.
bool WriteFiles(const QString& folder, bool all) {
  for (const BenchFile& file : kFiles) {
    if (!file.inTable && !all) continue;
    const QString path = QDir(folder).filePath(QString::fromLatin1(file.name));
    if (QFileInfo::exists(path)) continue;
    if (file.unendedBytes > 0) {
      if (!WriteUnendedFile(path, file.unendedBytes)) {
        std::fprintf(stderr, "%s cannot be written\n", qPrintable(path));
        return false;
      }
      continue;
    }
    if (const auto error = DataFileWriter::Save(
            path, BenchRecord(file.lines, CommaFormat(), file.previousVersion))) {
      std::fprintf(stderr, "%s\n", qPrintable(*error));
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 2 && args[0] == QStringLiteral("--write"))
    return WriteFiles(args[1], true) ? 0 : 1;
  if (!args.isEmpty()) {
    int runs = 1;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
      if (args[i] == QStringLiteral("--threads"))
        QThreadPool::globalInstance()->setMaxThreadCount(args[i + 1].toInt());
      else if (args[i] == QStringLiteral("--runs"))
        runs = std::max(1, args[i + 1].toInt());
    }
    std::vector<double> times;
    Held held;
    const qint64 residentBefore = PeakResident();
    for (int run = 0; run < runs; ++run) {
      times.push_back(OpenInFreshWindow(args[0], -1, &held));
      if (times.back() < 0) return 1;
    }
    if (runs == 1) {
      std::printf("%.1f ms", times[0]);
    } else {
      std::sort(times.begin(), times.end());
      std::printf("%.1f ms median, %.1f ms best of %d", times[times.size() / 2], times.front(),
                  runs);
    }
    // The peak of the open beyond what the empty window took, and the part of it that the
    // window's stores still hold afterwards.
    const double lines = double(std::max<qsizetype>(held.lines, 1));
    const qint64 peak = PeakResident() - residentBefore;
    std::printf("; peak %.0f MB above the empty window (%.1f B a line), the stores %.1f B a line\n",
                double(peak) / 1e6, double(peak) / lines, double(held.storeBytes) / lines);
    return 0;
  }

  QTemporaryDir dir;
  if (!WriteFiles(dir.path(), false)) return 1;
  const int threads = QThreadPool::globalInstance()->maxThreadCount();
  std::printf(
      "first open in a fresh window, chart redrawn (median / best of 5, ms); pandas read_csv and\n"
      "to_timedelta of the same file once, on one thread (run the whole under taskset to pin "
      "both)\n");
  std::printf("%-20s %10s %8s %20s %20s %10s\n", "file", "lines", "MB",
              QString("%1 threads").arg(threads).toLatin1().constData(), "1 thread", "pandas");
  for (const BenchFile& file : kFiles) {
    if (!file.inTable) continue;
    const QString path = dir.filePath(QString::fromLatin1(file.name));
    const qsizetype lines = file.lines + 1;  // the start line, written or made by the reader
    Timing t[2];
    for (int pass = 0; pass < 2; ++pass) {
      QThreadPool::globalInstance()->setMaxThreadCount(pass == 0 ? threads : 1);
      std::vector<double> runs;
      for (int run = 0; run < 5; ++run) {
        runs.push_back(OpenInFreshWindow(path, lines));
        if (runs.back() < 0) return 1;
      }
      std::sort(runs.begin(), runs.end());
      t[pass] = {runs[runs.size() / 2], runs.front()};
    }
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    const QString pandas = file.unendedBytes > 0 ? QStringLiteral("-") : PandasMs(path);
    std::printf("%-20s %10d %8.1f %11.1f / %6.1f %11.1f / %6.1f %10s\n", file.name, file.lines,
                QFileInfo(path).size() / 1e6, t[0].median, t[0].best, t[1].median, t[1].best,
                qPrintable(pandas));
  }
  return 0;
}
