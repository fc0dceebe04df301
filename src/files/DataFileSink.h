#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <memory>
#include <span>

// A point of a series as a reader hands it out.
struct DataPoint {
  double x;
  double y;
};

// Where a data file's content goes while it is read: the main window connects it to the Values
// text and the chart. Every call comes from the reading pass itself, on the caller's thread unless
// said otherwise, and
// the lines and the points of each series arrive in file order (a batch of lines may come before
// the points of those lines).
class DataFileSink {
 public:
  virtual ~DataFileSink() = default;
  // The next line of the Values text, as UTF-8.
  virtual void AddLine(QByteArrayView utf8) = 0;
  // A point of series 1, 2 or 3.
  virtual void AddPoint(int seriesNumber, double x, double y) = 0;
  // The next lines at once: line i is text[ends[i - 1], ends[i]) (from 0 for the first).
  virtual void AddLines(QByteArrayView text, std::span<const qsizetype> ends) {
    qsizetype begin = 0;
    for (const qsizetype end : ends) {
      AddLine(text.sliced(begin, end - begin));
      begin = end;
    }
  }
  // The next points of one series at once, in order. When TakesPointsFromAnyThread is true, the
  // calls for different series may come at the same time from threads other than the caller's
  // (one at a time for each series, in order, and all returned before the read returns), while
  // the caller's thread waits in the reader.
  virtual bool TakesPointsFromAnyThread() const { return false; }
  virtual void AddPoints(int seriesNumber, std::span<const DataPoint> points) {
    for (const DataPoint& p : points) AddPoint(seriesNumber, p.x, p.y);
  }
  // A sink whose Values text the reader may fill itself, on many threads: room for `bytes` more
  // bytes of text behind the lines it holds, or nullptr (the reader then calls AddLines). The
  // reader writes the room from any thread, and counts its lines by AddWrittenLines (line i ends
  // at byte `at` + ends[i] of the room) before it asks for room again or adds lines otherwise.
  // With TakesPointsFromAnyThread true, AddWrittenLines may come from another thread, one call at
  // a time and in order, while the caller's thread hands out runs by AddPointRun.
  virtual char* LineRoom(qsizetype bytes) {
    Q_UNUSED(bytes);
    return nullptr;
  }
  virtual void AddWrittenLines(qsizetype at, std::span<const qsizetype> ends) {
    Q_UNUSED(at);
    Q_UNUSED(ends);
  }
  // Points kept in runs built apart: when TakesPointsFromAnyThread is true and PointRunSize() is
  // above 0, the points of each series come cut into runs of that many (the last may be shorter)
  // instead of through AddPoints. A run is built from its parts, one behind the other, by
  // BuildPointRun on any thread, many runs of all series at once; AddPointRun then takes the built
  // runs of each series in file order, on the caller's thread.
  struct PointRun {
    virtual ~PointRun() = default;
  };
  virtual qsizetype PointRunSize() const { return 0; }
  virtual std::unique_ptr<PointRun> BuildPointRun(
      int seriesNumber, std::span<const std::span<const DataPoint>> parts) {
    Q_UNUSED(seriesNumber);
    Q_UNUSED(parts);
    return nullptr;
  }
  virtual void AddPointRun(int seriesNumber, std::unique_ptr<PointRun> run) {
    Q_UNUSED(seriesNumber);
    Q_UNUSED(run);
  }
  // Points written by the reader itself: when TakesPointsFromAnyThread and GivesPointRoom are
  // true, the points of a file of the previous version (whose times pass midnight, so that the
  // sink keeps them aside and puts them in order when the file ends) go into room the sink gives
  // for `points` more points of a series behind those it holds, or through AddPoints where it
  // gives none (nullptr). The reader writes the room from any thread, and tells the sink the
  // extremes of their finite X (min above max for none) by AddWrittenPoints, on the caller's
  // thread, before it asks for room again or hands out points otherwise.
  virtual bool GivesPointRoom() const { return false; }
  virtual DataPoint* PointRoom(int seriesNumber, qsizetype points) {
    Q_UNUSED(seriesNumber);
    Q_UNUSED(points);
    return nullptr;
  }
  virtual void AddWrittenPoints(int seriesNumber, qsizetype points, double minX, double maxX) {
    Q_UNUSED(seriesNumber);
    Q_UNUSED(points);
    Q_UNUSED(minX);
    Q_UNUSED(maxX);
  }
  // Told just before ExpectLines when the points will go into room the sink gives: at most
  // `points` of each series, so that it can take that room at once with the rest.
  virtual void ExpectPointRoom(qsizetype points) { Q_UNUSED(points); }
  // When TakesPointsFromAnyThread is true: called once for each series after its last points of a
  // file read whole, for the three series at the same time, on the caller's thread and others.
  virtual void PointsComplete(int seriesNumber) { Q_UNUSED(seriesNumber); }
  // Told once before the first line: how many lines will come and about how many bytes of text
  // (exactly that many when `exact`), so that the Values text and the series can take their
  // memory at once.
  virtual void ExpectLines(qsizetype lines, qsizetype bytes, bool exact) {
    Q_UNUSED(lines);
    Q_UNUSED(bytes);
    Q_UNUSED(exact);
  }
  // The progress bar: shown with the range 0..maximum, moved now and then (not once per line, so
  // that a million-line file is not slowed down by repaints), hidden at the end of reading, also
  // when reading fails.
  virtual void ShowProgress(qsizetype maximum) { Q_UNUSED(maximum); }
  virtual void SetProgress(qsizetype position) { Q_UNUSED(position); }
  virtual void HideProgress() {}
};
