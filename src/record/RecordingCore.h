#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "core/Helper.h"
#include "files/DataFileSink.h"
#include "files/WorkbookWriter.h"
#include "record/RecordTime.h"
#include "record/ValuesModel.h"

class Clock;
class RecordObserver;
class RecoveryLog;

// What recording does apart from drawing: the time base and the start line, each series value
// turned into its point and its field of the Values text, the Values text itself, Modified, and
// the recovery file that mirrors the text of an unsaved record. The chart page is one view of it
// (it draws what observers are told); a recorder without a window can use it alone.
//
// Series are numbered 1..3: the inner temperature, the outer temperature, the power. The core
// keeps no points, only what the time base needs of them (how many series 1 has, the extent of
// X), so that a week's record costs the chart's memory alone.
class RecordingCore {
 public:
  static constexpr int kSeriesCount = 3;

  // `dotFormat` reads the values of replies; `dateFormat` writes the Values text.
  RecordingCore(const Clock& clock, const FormatSettings& dotFormat,
                const FormatSettings& dateFormat);
  ~RecordingCore();
  RecordingCore(const RecordingCore&) = delete;
  RecordingCore& operator=(const RecordingCore&) = delete;

  // Observers are told in the order they were added; each outlives its registration.
  void AddObserver(RecordObserver& observer);
  void RemoveObserver(RecordObserver& observer);

  // --- values and recording --------------------------------------------------------------------
  // Reads the reply's value, gives it the X of this moment and calls AddPoint.
  void AddValue(const QString& valueText, int seriesNumber);
  // Tells the temperature; while recording, adds the point and its field of the Values text.
  void AddPoint(double x, double value, int seriesNumber);
  // Starts (with StartTimeBase and a start line) or stops recording.
  void SetRecording(bool recording);
  bool Recording() const { return recording_; }
  void StartTimeBase();
  // Empties the series and the Values text and restarts the time base. Changes neither
  // Recording nor Modified.
  void ClearData();
  // A confirmed clear: ClearData; a record that goes on starts a new stretch, so that the
  // Values text keeps the form of a data file (a text without a start line would read back as
  // the older format); nothing is left unsaved.
  void ClearRecord();

  // --- a data file read into the record --------------------------------------------------------
  // A point the file holds, of series 1..3 (others are ignored).
  void ReadPoint(int seriesNumber, double x, double y);
  // Points of one series at once; for the different series this may be called at the same time
  // from reading threads, each series from one thread at a time.
  void ReadPoints(int seriesNumber, std::span<const DataPoint> points);
  // Points of one series that the reader stored in the series itself: counted as ReadPoints
  // counts them (`count` points whose finite X lie from minX to maxX; minX > maxX: none is
  // finite), nobody told.
  void CountReadPoints(int seriesNumber, qsizetype count, double minX, double maxX);
  // Opening a file sets the time base from the file's start line (its month is the record's
  // origin).
  void SetTimeBase(double startTime, double timeBase);
  // The Values text was replaced by a file's lines. The rest of a poll cycle begun before goes
  // to the series only; a recording that goes on starts a fresh stretch unless the text begins
  // with a start line, since a text without one reads back as the previous version.
  void ValuesReplaced();

  // --- state -----------------------------------------------------------------------------------
  double StartTime() const { return timeBase_.StartTime(); }
  // The X a value handled at this moment gets.
  double CurrentX() const;
  double TimeBase() const { return timeBase_.TimeBase(); }
  // Where the record's X axis begins: the recorded day of an X counts from its month.
  double RecordOrigin() const { return timeBase_.Origin(); }
  // Set while a recording that went on into an opened file stamps its lines with the file's
  // time base, which the text's last start line does not show; an export needs it.
  const std::optional<WorkbookWriter::TimeBaseFrom>& TimeBaseNotInText() const {
    return timeBaseNotInText_;
  }
  // The largest and the smallest finite X of all series; 0 when none has one.
  double MaxX() const;
  double MinX() const;
  qsizetype PointCount(int seriesNumber) const;

  bool Modified() const { return modified_; }
  // Cleared: the record was saved, opened or cleared, so its recovery file goes too.
  void SetModified(bool modified);

  ValuesModel& Values() { return values_; }
  const ValuesModel& Values() const { return values_; }

  // --- the recovery file -----------------------------------------------------------------------
  // From now on every change of the Values text is mirrored into `log`.
  void MirrorTo(std::unique_ptr<RecoveryLog> log);
  RecoveryLog* Recovery() const { return recovery_.get(); }

 private:
  // The time base without telling; true when it restarted at the month's beginning.
  bool RestartTimeBase();
  void AppendStartLine();
  void CountPoint(int seriesNumber, double x);
  // `count` points whose finite X lie from minX to maxX (minX > maxX or NaN: none is finite).
  void CountPoints(int seriesNumber, qsizetype count, double minX, double maxX);
  // Each series keeps its own tally, so that a file's series can be counted on threads of their
  // own.
  struct Tally {
    qsizetype count = 0;
    bool hasFiniteX = false;
    double minX = 0;
    double maxX = 0;
  };
  // One end of the X extent of all series: `pick` chooses between two series' ends.
  template <typename Pick>
  double Extent(double Tally::*end, Pick pick) const;
  template <typename Call>
  void Tell(Call call);

  FormatSettings dotFormat_;
  FormatSettings dateFormat_;
  ValuesModel values_;
  std::vector<RecordObserver*> observers_;

  bool recording_ = false;
  bool modified_ = false;
  // The last line of the Values text is the data line of the current poll cycle, so the outer
  // temperature and the power belong behind it.
  bool cycleLineOpen_ = false;
  RecordTimeBase timeBase_;
  std::optional<WorkbookWriter::TimeBaseFrom> timeBaseNotInText_;
  std::array<Tally, kSeriesCount> tallies_{};
  std::unique_ptr<RecoveryLog> recovery_;
  // The context of the text's connections to the log; it goes first, and with it they do.
  std::unique_ptr<QObject> mirror_;
};
