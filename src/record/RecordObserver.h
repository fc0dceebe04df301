#pragma once

#include <QString>
#include <span>

#include "files/DataFileSink.h"

// What a view of the record is told: the chart page draws the points, the window shows the
// temperature and the state; a recorder without a window may listen to the points alone. Every
// call comes from inside the recording core's own operation, on its thread, after the core's
// state has changed.
class RecordObserver {
 public:
  virtual ~RecordObserver() = default;
  // The newest inner temperature as the Values text writes it; told whether or not recording.
  virtual void TemperatureRead(const QString& text) { Q_UNUSED(text); }
  // A value of series 1..3 was recorded at x: its point, then (for series 1 and behind its own
  // cycle's line) its field of the Values text.
  virtual void PointRecorded(int seriesNumber, double x, double y) {
    Q_UNUSED(seriesNumber);
    Q_UNUSED(x);
    Q_UNUSED(y);
  }
  // A point of a data file being read; the Values text gets the file's lines as they are.
  virtual void PointRead(int seriesNumber, double x, double y) {
    Q_UNUSED(seriesNumber);
    Q_UNUSED(x);
    Q_UNUSED(y);
  }
  // Points of one series of a data file being read, in file order. They may come from a reading
  // thread (one at a time for each series, the series at the same time) while the core's own
  // thread waits for the read: an observer touches only what belongs to that series.
  virtual void PointsRead(int seriesNumber, std::span<const DataPoint> points) {
    for (const DataPoint& p : points) PointRead(seriesNumber, p.x, p.y);
  }
  // Every point and line is gone, and the time base begins the current month afresh.
  virtual void DataCleared() {}
  // StartTimeBase found no point of series 1 to resume from: the record begins at TimeBase.
  virtual void TimeBaseRestarted() {}
  virtual void RecordingChanged(bool recording) { Q_UNUSED(recording); }
  virtual void ModifiedChanged(bool modified) { Q_UNUSED(modified); }
};
