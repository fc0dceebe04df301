#include "app/FileLoadSink.h"

#include <QProgressBar>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

#include "chart/ChartPage.h"
#include "chart/ChartSeries.h"
#include "core/ParallelParts.h"
#include "record/RecordingCore.h"

namespace {

bool IsSeries(int seriesNumber) {
  return seriesNumber >= 1 && seriesNumber <= ChartPage::kSeriesCount;
}

// A run of a series' points, stored as the series stores them.
struct StoredRun : DataFileSink::PointRun {
  PointStore points;
};

// A run of whole chunks, so that the series takes its blocks as they are.
constexpr qsizetype kRunSize = 4 * PointStore::kChunkPoints;

}  // namespace

FileLoadSink::FileLoadSink(RecordingCore& record, ChartPage& page, QProgressBar& progressBar)
    : record_(record), page_(page), progressBar_(progressBar) {}

LineStore FileLoadSink::TakeLines() {
  return std::exchange(lines_, LineStore());
}

void FileLoadSink::ExpectLines(qsizetype lines, qsizetype bytes, bool exact) {
  // A series has a point a line at most, which a file whose times are not in order keeps aside;
  // its chunks and summaries take room for that many at once.
  const int points = int(std::min<qsizetype>(lines, INT_MAX));
  for (int n = 1; n <= ChartPage::kSeriesCount; ++n) {
    page_.Series(n)->ExpectPoints(lines);
    page_.Series(n)->Reserve(points);
  }
  // Taken at once, the store is filled in place rather than moved as it grows; when the size is
  // exact its pages are taken from the system on the pool's threads at once rather than one by
  // one as the lines arrive. So are those of the series' room for points written there, with
  // the text's.
  auto text = [&] {
    if (exact)
      lines_.ReserveTouched(lines, bytes);
    else
      lines_.Reserve(lines, bytes);
  };
  if (std::exchange(pointRoom_, 0) <= 0) {
    text();
    return;
  }
  RunParts(1 + ChartPage::kSeriesCount, [&](int part) {
    if (part == 0)
      text();
    else
      page_.Series(part)->TouchLateRoom();
  });
}

void FileLoadSink::AddLine(QByteArrayView utf8) {
  lines_.AppendUtf8(utf8);
}

void FileLoadSink::AddLines(QByteArrayView text, std::span<const qsizetype> ends) {
  lines_.AppendLinesUtf8(text, ends);
}

char* FileLoadSink::LineRoom(qsizetype bytes) {
  return lines_.GrowText(bytes);
}

void FileLoadSink::AddWrittenLines(qsizetype at, std::span<const qsizetype> ends) {
  lines_.CountWrittenLines(at, ends);
}

void FileLoadSink::AddPoint(int seriesNumber, double x, double y) {
  record_.ReadPoint(seriesNumber, x, y);
}

void FileLoadSink::AddPoints(int seriesNumber, std::span<const DataPoint> points) {
  // On a reading thread, one per series, while the GUI thread waits for the read.
  record_.ReadPoints(seriesNumber, points);
}

qsizetype FileLoadSink::PointRunSize() const {
  return kRunSize;
}

std::unique_ptr<DataFileSink::PointRun> FileLoadSink::BuildPointRun(
    int seriesNumber, std::span<const std::span<const DataPoint>> parts) {
  // On a reading thread; the run is stored in a batch, as the series takes the file's points.
  Q_UNUSED(seriesNumber);
  auto run = std::make_unique<StoredRun>();
  run->points.BeginBatch();
  for (const std::span<const DataPoint> part : parts) run->points.Append(part);
  return run;
}

void FileLoadSink::AddPointRun(int seriesNumber, std::unique_ptr<PointRun> run) {
  if (!IsSeries(seriesNumber) || !run) return;
  PointStore& points = static_cast<StoredRun&>(*run).points;
  const bool finite = points.HasFiniteX();
  record_.CountReadPoints(seriesNumber, points.Count(), finite ? points.MinX() : 1,
                          finite ? points.MaxX() : 0);
  page_.Series(seriesNumber)->AppendStore(std::move(points));
}

DataPoint* FileLoadSink::PointRoom(int seriesNumber, qsizetype points) {
  // Kept aside in the series' batch, as the points of a file whose times are not in order are,
  // and put in order with them when the file is read.
  static_assert(sizeof(DataPoint) == sizeof(PointStore::Point) &&
                offsetof(DataPoint, x) == offsetof(PointStore::Point, x) &&
                offsetof(DataPoint, y) == offsetof(PointStore::Point, y));
  if (!IsSeries(seriesNumber) || points <= 0) return nullptr;
  // Written by the reader as bytes.
  return reinterpret_cast<DataPoint*>(
      page_.Series(seriesNumber)->KeepAsideRoom(std::size_t(points)));
}

void FileLoadSink::AddWrittenPoints(int seriesNumber, qsizetype points, double minX, double maxX) {
  record_.CountReadPoints(seriesNumber, points, minX, maxX);
}

void FileLoadSink::PointsComplete(int seriesNumber) {
  // A file whose times are not in order is sorted here, each series on its own reading thread.
  if (IsSeries(seriesNumber)) page_.Series(seriesNumber)->OrderBatch();
}

void FileLoadSink::ShowProgress(qsizetype maximum) {
  progressBar_.setRange(0, static_cast<int>(std::min<qsizetype>(maximum, INT_MAX)));
  progressBar_.setValue(0);
  progressBar_.show();
}

void FileLoadSink::SetProgress(qsizetype position) {
  progressBar_.setValue(static_cast<int>(std::min<qsizetype>(position, INT_MAX)));
}

void FileLoadSink::HideProgress() {
  progressBar_.hide();
}
