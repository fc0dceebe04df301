#include "record/RecordingCore.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Clock.h"
#include "files/RecoveryLog.h"
#include "record/RecordObserver.h"

RecordingCore::RecordingCore(const Clock& clock, const FormatSettings& dotFormat,
                             const FormatSettings& dateFormat)
    : dotFormat_(dotFormat), dateFormat_(dateFormat), timeBase_(clock) {
  values_.setObjectName(QStringLiteral("ValuesModel"));
  timeBase_.Start(std::nullopt);
}

RecordingCore::~RecordingCore() = default;

void RecordingCore::AddObserver(RecordObserver& observer) {
  observers_.push_back(&observer);
}

void RecordingCore::RemoveObserver(RecordObserver& observer) {
  std::erase(observers_, &observer);
}

template <typename Call>
void RecordingCore::Tell(Call call) {
  for (RecordObserver* observer : observers_) call(*observer);
}

qsizetype RecordingCore::PointCount(int seriesNumber) const {
  if (seriesNumber < 1 || seriesNumber > kSeriesCount) return 0;
  return tallies_[static_cast<size_t>(seriesNumber - 1)].count;
}

double RecordingCore::MaxX() const {
  return Extent(&Tally::maxX, [](double a, double b) { return std::max(a, b); });
}

double RecordingCore::MinX() const {
  return Extent(&Tally::minX, [](double a, double b) { return std::min(a, b); });
}

template <typename Pick>
double RecordingCore::Extent(double Tally::*end, Pick pick) const {
  bool any = false;
  double extent = 0;
  for (const Tally& t : tallies_) {
    if (!t.hasFiniteX) continue;
    extent = any ? pick(extent, t.*end) : t.*end;
    any = true;
  }
  return extent;
}

void RecordingCore::CountPoint(int seriesNumber, double x) {
  const double finite = std::isfinite(x) ? x : std::numeric_limits<double>::quiet_NaN();
  CountPoints(seriesNumber, 1, finite, finite);
}

void RecordingCore::CountPoints(int seriesNumber, qsizetype count, double minX, double maxX) {
  Tally& t = tallies_[static_cast<size_t>(seriesNumber - 1)];
  t.count += count;
  if (!(minX <= maxX)) return;  // no finite X among them
  t.minX = t.hasFiniteX ? std::min(t.minX, minX) : minX;
  t.maxX = t.hasFiniteX ? std::max(t.maxX, maxX) : maxX;
  t.hasFiniteX = true;
}

// --- values and recording ----------------------------------------------------------------------

double RecordingCore::CurrentX() const {
  return timeBase_.X();
}

void RecordingCore::AddValue(const QString& valueText, int seriesNumber) {
  const double value = ReadNumber(valueText, dotFormat_);
  AddPoint(CurrentX(), value, seriesNumber);
}

void RecordingCore::AddPoint(double x, double value, int seriesNumber) {
  if (seriesNumber < 1 || seriesNumber > kSeriesCount) return;
  const QString text = RecordValueText(value, dateFormat_);
  if (seriesNumber == 1) Tell([&](RecordObserver& o) { o.TemperatureRead(text); });
  if (!recording_) return;
  CountPoint(seriesNumber, x);
  if (seriesNumber == 1) {
    values_.AppendLine(timeBase_.TimeText(x, dateFormat_) + QStringLiteral("; ") + text);
    cycleLineOpen_ = true;
  } else if (cycleLineOpen_) {
    // Only behind this poll cycle's own data line. When a start, a clear or an open came after
    // its inner temperature, the value goes to the series only: a start line must stay a pure
    // date-time, and a loaded file's lines stay as they were read.
    values_.AppendToLastLine(QStringLiteral("; ") + text);
  }
  Tell([&](RecordObserver& o) { o.PointRecorded(seriesNumber, x, value); });
  SetModified(true);
}

void RecordingCore::SetRecording(bool recording) {
  if (recording == recording_) return;
  recording_ = recording;
  Tell([&](RecordObserver& o) { o.RecordingChanged(recording); });
  if (!recording) return;
  StartTimeBase();
  AppendStartLine();
}

void RecordingCore::AppendStartLine() {
  values_.AppendLine(timeBase_.StartLine(dateFormat_));
  cycleLineOpen_ = false;
  timeBaseNotInText_.reset();
}

bool RecordingCore::RestartTimeBase() {
  return timeBase_.Start(PointCount(1) > 0 ? std::optional(MaxX()) : std::nullopt);
}

void RecordingCore::StartTimeBase() {
  if (RestartTimeBase()) Tell([](RecordObserver& o) { o.TimeBaseRestarted(); });
}

void RecordingCore::ClearData() {
  tallies_ = {};
  values_.Clear();
  cycleLineOpen_ = false;
  timeBaseNotInText_.reset();
  RestartTimeBase();
  Tell([](RecordObserver& o) { o.DataCleared(); });
}

void RecordingCore::ClearRecord() {
  ClearData();
  if (recording_) AppendStartLine();
  SetModified(false);
}

// --- a data file read into the record ------------------------------------------------------------

void RecordingCore::ReadPoint(int seriesNumber, double x, double y) {
  if (seriesNumber < 1 || seriesNumber > kSeriesCount) return;
  CountPoint(seriesNumber, x);
  Tell([&](RecordObserver& o) { o.PointRead(seriesNumber, x, y); });
}

void RecordingCore::ReadPoints(int seriesNumber, std::span<const DataPoint> points) {
  if (seriesNumber < 1 || seriesNumber > kSeriesCount) return;
  // Only this series' tally: the others may be counted on other threads meanwhile. The batch's
  // extremes first, in one tight walk, then the tally once: what counting each point gives.
  double minX = std::numeric_limits<double>::infinity();
  double maxX = -minX;
  for (const DataPoint& p : points) {
    if (!std::isfinite(p.x)) continue;
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
  }
  CountPoints(seriesNumber, qsizetype(points.size()), minX, maxX);
  Tell([&](RecordObserver& o) { o.PointsRead(seriesNumber, points); });
}

void RecordingCore::CountReadPoints(int seriesNumber, qsizetype count, double minX, double maxX) {
  if (seriesNumber < 1 || seriesNumber > kSeriesCount) return;
  CountPoints(seriesNumber, count, minX, maxX);
}

void RecordingCore::SetTimeBase(double startTime, double timeBase) {
  timeBase_.Set(startTime, timeBase);
}

void RecordingCore::ValuesReplaced() {
  cycleLineOpen_ = false;
  timeBaseNotInText_.reset();
  if (!recording_) return;
  if (values_.Count() > 0 && values_.Lines().Line(0).startsWith(u'>')) {
    // The recording goes on with the file's time base, not with that of its last stretch.
    timeBaseNotInText_ = WorkbookWriter::TimeBaseFrom{values_.Count(), timeBase_.StartTime(),
                                                      timeBase_.TimeBase(), timeBase_.Origin()};
    return;
  }
  StartTimeBase();
  AppendStartLine();
}

void RecordingCore::SetModified(bool modified) {
  modified_ = modified;
  if (!modified && recovery_) recovery_->Remove();
  Tell([&](RecordObserver& o) { o.ModifiedChanged(modified); });
}

// --- the recovery file ---------------------------------------------------------------------------

void RecordingCore::MirrorTo(std::unique_ptr<RecoveryLog> log) {
  mirror_.reset();
  recovery_ = std::move(log);
  if (!recovery_) return;
  mirror_ = std::make_unique<QObject>();
  // While recording, the text changes by a line per poll cycle with the other values of the
  // cycle appended to it; a clear empties it and an open replaces it.
  QObject::connect(&values_, &QAbstractItemModel::rowsInserted, mirror_.get(),
                   [this] { recovery_->LineAppended(values_.Lines()); });
  QObject::connect(&values_, &QAbstractItemModel::dataChanged, mirror_.get(),
                   [this] { recovery_->LastLineReplaced(values_.Lines()); });
  QObject::connect(&values_, &QAbstractItemModel::modelReset, mirror_.get(),
                   [this] { recovery_->Cleared(); });
}
