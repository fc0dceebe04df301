#include "app/FileLoadSink.h"

#include <QProgressBar>
#include <algorithm>
#include <climits>
#include <utility>

#include "chart/ChartPage.h"
#include "chart/ChartSeries.h"
#include "record/RecordingCore.h"

namespace {

bool IsSeries(int seriesNumber) {
  return seriesNumber >= 1 && seriesNumber <= ChartPage::kSeriesCount;
}

}  // namespace

FileLoadSink::FileLoadSink(RecordingCore& record, ChartPage& page, QProgressBar& progressBar)
    : record_(record), page_(page), progressBar_(progressBar) {}

LineStore FileLoadSink::TakeLines() {
  return std::exchange(lines_, LineStore());
}

void FileLoadSink::ExpectLines(qsizetype lines, qsizetype bytes, bool exact) {
  // Taken at once, the store is filled in place rather than moved as it grows; when the size is
  // exact its pages are taken from the system on the pool's threads at once rather than one by
  // one as the lines arrive.
  if (exact)
    lines_.ReserveTouched(lines, bytes);
  else
    lines_.Reserve(lines, bytes);
  // A series has a point a line at most, which a file whose times are not in order keeps aside.
  for (int n = 1; n <= ChartPage::kSeriesCount; ++n) page_.Series(n)->ExpectPoints(lines);
}

void FileLoadSink::AddLine(QByteArrayView utf8) {
  lines_.AppendUtf8(utf8);
}

void FileLoadSink::AddLines(QByteArrayView text, std::span<const qsizetype> ends) {
  lines_.AppendLinesUtf8(text, ends);
}

void FileLoadSink::AddPoint(int seriesNumber, double x, double y) {
  record_.ReadPoint(seriesNumber, x, y);
}

void FileLoadSink::AddPoints(int seriesNumber, std::span<const DataPoint> points) {
  // On a reading thread, one per series, while the GUI thread waits for the read.
  record_.ReadPoints(seriesNumber, points);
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
