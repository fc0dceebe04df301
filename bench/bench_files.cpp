// Writes data files of 10k, 100k and 1M recorded lines and reads them back into a line store and
// three point lists, printing the time and the throughput of each, and exports the same records
// as spreadsheet workbooks.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "app/Clock.h"
#include "app/Helper.h"
#include "app/ManualTime.h"
#include "app/ScriptedDialogs.h"
#include "chart/LineStore.h"
#include "files/DataFileReader.h"
#include "files/DataFileSink.h"
#include "files/DataFileWriter.h"
#include "files/WorkbookWriter.h"

namespace {

class NullSink : public DataFileSink {
 public:
  void AddLine(QByteArrayView) override {}
  void AddPoint(int, double, double) override {}
};

class StoreSink : public DataFileSink {
 public:
  void ExpectLines(qsizetype count, qsizetype bytes) override {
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

LineStore Record(int count, const FormatSettings& format) {
  LineStore lines;
  const double started = EncodeDateTime(2024, 3, 15, 10, 0, 0);
  lines.Append(
      QString('>' + FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), started, format)));
  for (int i = 0; i < count; ++i) {
    const qint64 seconds = qint64(i) * 2;
    const double x = seconds / 86400.0;
    QString line = QString::number(seconds / 86400 + 1) + ';' +
                   FormatDateTime(QStringLiteral("hh:nn:ss"), x, format);
    line += "; " + FloatToStrF(25 + (i % 1000) * 0.01, FloatFormat::Fixed, 8, 2, format);
    line += "; " + FloatToStrF(24 - (i % 700) * 0.01, FloatFormat::Fixed, 8, 2, format);
    line += "; " + FloatToStrF((i % 100) * 1.0, FloatFormat::Fixed, 8, 2, format);
    lines.Append(line);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  FormatSettings format;
  format.DecimalSeparator = u',';
  std::printf("%10s %10s %12s %12s %12s %12s %12s %14s %12s %10s\n", "lines", "MB", "write ms",
              "write MB/s", "parse ms", "read ms", "read MB/s", "store B/line", "export ms",
              "xlsx MB");
  for (const int count : {10'000, 100'000, 1'000'000}) {
    const LineStore record = Record(count, format);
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
  return 0;
}
