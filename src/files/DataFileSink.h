#pragma once

#include <QByteArrayView>

// Where a data file's content goes while it is read: the main window connects it to the Values
// text and the chart. Every call comes from the reading pass itself, on the caller's thread.
class DataFileSink {
 public:
  virtual ~DataFileSink() = default;
  // The next line of the Values text, as UTF-8.
  virtual void AddLine(QByteArrayView utf8) = 0;
  // A point of series 1, 2 or 3.
  virtual void AddPoint(int seriesNumber, double x, double y) = 0;
  // Told once before the first line: about how many lines and bytes of text will come, so that
  // the Values text and the series can take their memory at once.
  virtual void ExpectLines(qsizetype lines, qsizetype bytes) {
    Q_UNUSED(lines);
    Q_UNUSED(bytes);
  }
  // The progress bar: shown with the range 0..maximum, moved now and then (not once per line, so
  // that a million-line file is not slowed down by repaints), hidden at the end of reading, also
  // when reading fails.
  virtual void ShowProgress(qsizetype maximum) { Q_UNUSED(maximum); }
  virtual void SetProgress(qsizetype position) { Q_UNUSED(position); }
  virtual void HideProgress() {}
};
