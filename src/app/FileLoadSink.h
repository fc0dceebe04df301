#pragma once

#include "files/DataFileSink.h"
#include "files/LineStore.h"

class ChartPage;
class QProgressBar;
class RecordingCore;

// Where an open puts a data file while it is read: its lines into a store that becomes the
// Values text when reading ends, its points into the recording core (whose view, the chart page,
// draws them), its progress on the window's progress bar.
class FileLoadSink final : public DataFileSink {
 public:
  FileLoadSink(RecordingCore& record, ChartPage& page, QProgressBar& progressBar);

  // The lines read since the last call; the store starts empty again.
  LineStore TakeLines();

  void ExpectLines(qsizetype lines, qsizetype bytes, bool exact) override;
  void AddLine(QByteArrayView utf8) override;
  void AddLines(QByteArrayView text, std::span<const qsizetype> ends) override;
  char* LineRoom(qsizetype bytes) override;
  void AddWrittenLines(qsizetype at, std::span<const qsizetype> ends) override;
  void AddPoint(int seriesNumber, double x, double y) override;
  bool TakesPointsFromAnyThread() const override { return true; }
  void AddPoints(int seriesNumber, std::span<const DataPoint> points) override;
  qsizetype PointRunSize() const override;
  std::unique_ptr<PointRun> BuildPointRun(
      int seriesNumber, std::span<const std::span<const DataPoint>> parts) override;
  void AddPointRun(int seriesNumber, std::unique_ptr<PointRun> run) override;
  bool GivesPointRoom() const override { return true; }
  DataPoint* PointRoom(int seriesNumber, qsizetype points) override;
  void AddWrittenPoints(int seriesNumber, qsizetype points, double minX, double maxX) override;
  void ExpectPointRoom(qsizetype points) override { pointRoom_ = points; }
  void PointsComplete(int seriesNumber) override;
  void ShowProgress(qsizetype maximum) override;
  void SetProgress(qsizetype position) override;
  void HideProgress() override;

 private:
  RecordingCore& record_;
  ChartPage& page_;
  QProgressBar& progressBar_;
  LineStore lines_;
  qsizetype pointRoom_ = 0;  // the points of each series the next file writes into room
};
