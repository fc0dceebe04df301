#pragma once

#include "chart/LineStore.h"
#include "files/DataFileSink.h"

class ChartPage;
class QProgressBar;

// Where an open puts a data file while it is read: its lines into a store that becomes the
// Values text when reading ends, its points straight into the chart page's series, its progress
// on the window's progress bar.
class FileLoadSink final : public DataFileSink {
 public:
  FileLoadSink(ChartPage& page, QProgressBar& progressBar);

  // The lines read since the last call; the store starts empty again.
  LineStore TakeLines();

  void ExpectLines(qsizetype lines, qsizetype bytes) override;
  void AddLine(QByteArrayView utf8) override;
  void AddLines(QByteArrayView text, std::span<const qsizetype> ends) override;
  void AddPoint(int seriesNumber, double x, double y) override;
  bool TakesPointsFromAnyThread() const override { return true; }
  void AddPoints(int seriesNumber, std::span<const DataPoint> points) override;
  void PointsComplete(int seriesNumber) override;
  void ShowProgress(qsizetype maximum) override;
  void SetProgress(qsizetype position) override;
  void HideProgress() override;

 private:
  ChartPage& page_;
  QProgressBar& progressBar_;
  LineStore lines_;
};
