// A data file's bytes, of either format, with or without a byte order mark, opened with the
// decimal point, the comma and a separator that is more than one byte in UTF-8.
//
// Checked: the quick reading of the usual lines gives the lines and points of the general rules,
// every line of the file reaches the Values text (a file of the previous version gets
// one start line in front), no line handed on holds a line break, a converted line is valid
// UTF-8, points belong to series 1 to 3 at a finite time, and the progress bar stays in its range
// and is hidden at the end. Then the Values text is saved and the saved file opened again: when
// every line survives the 8-bit code page, it gives back the same lines and the same points, the
// way a user opens an old file, saves it and opens it again.

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "core/Clock.h"
#include "core/TextCodec.h"
#include "files/DataFileReader.h"
#include "files/DataFileSink.h"
#include "files/DataFileWriter.h"
#include "files/LineStore.h"

namespace {

constexpr char16_t kSeparators[] = {u',', u'.', u'\u066B'};

const QString& SavedPath() {
  static const ScratchFile file("vestaplot-fuzz-%1.csv");
  return file.path;
}

bool SurvivesCodePage(const LineStore& text) {
  for (qsizetype i = 0; i < text.Count(); ++i) {
    const QByteArrayView utf8 = text.LineUtf8(i);
    // A line may begin with U+FEFF (a second byte order mark): it is a character here too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString line = decoder.decode(utf8);
    if (decoder.hasError() || FromAnsi(ToAnsi(line)) != line) return false;
  }
  return true;
}

class CheckingSink : public DataFileSink {
 public:
  explicit CheckingSink(bool rawUtf8) : rawUtf8_(rawUtf8) {}

  struct Point {
    int series;
    double x;
    double y;
    bool operator==(const Point& o) const {
      return series == o.series && x == o.x && SameNumber(y, o.y);
    }
  };

  void AddLine(QByteArrayView utf8) override {
    FUZZ_CHECK(!utf8.contains('\r') && !utf8.contains('\n'));
    if (!rawUtf8_) {
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                       QStringDecoder::Flag::ConvertInitialBom);
      // The decoding must be kept: its result is lazy, and a dropped one decodes nothing.
      const QString decoded = decoder.decode(utf8);
      FUZZ_CHECK(!decoder.hasError());
      FUZZ_CHECK(decoded.toUtf8() == utf8);
    }
    text.AppendUtf8(utf8);
  }
  // Taking points from any thread, the three series may come at once, each on a thread of its
  // own (a file of the previous version with threads to spare): each in its own order.
  void AddPoint(int seriesNumber, double x, double y) override {
    FUZZ_CHECK(seriesNumber >= 1 && seriesNumber <= 3);
    FUZZ_CHECK(std::isfinite(x));
    if (room_[seriesNumber - 1].capacity() > 0) {
      // Behind the points written into room, in their order.
      room_[seriesNumber - 1].push_back({x, y});
      Tally(seriesNumber, x, x);
      return;
    }
    const std::lock_guard lock(pointsMutex_);
    points.push_back({seriesNumber, x, y});
  }
  // With runSize above 0 the points come in runs and the lines are copied into room in the text,
  // as the main window takes them.
  bool TakesPointsFromAnyThread() const override { return runSize > 0; }
  qsizetype PointRunSize() const override { return runSize; }
  struct Run : PointRun {
    std::vector<Point> points;
  };
  std::unique_ptr<PointRun> BuildPointRun(
      int seriesNumber, std::span<const std::span<const DataPoint>> parts) override {
    FUZZ_CHECK(seriesNumber >= 1 && seriesNumber <= 3);
    auto run = std::make_unique<Run>();
    for (const auto& part : parts)
      for (const DataPoint& p : part) run->points.push_back({seriesNumber, p.x, p.y});
    FUZZ_CHECK(qsizetype(run->points.size()) <= runSize);
    return run;
  }
  void AddPointRun(int seriesNumber, std::unique_ptr<PointRun> run) override {
    FUZZ_CHECK(seriesNumber >= 1 && seriesNumber <= 3 && run);
    const auto& built = static_cast<const Run&>(*run).points;
    points.insert(points.end(), built.begin(), built.end());
  }
  // With runSize above 0 the points of a file of the previous version are written into room,
  // given two times in three (else they come by AddPoint).
  bool GivesPointRoom() const override { return runSize > 0; }
  void ExpectPointRoom(qsizetype count) override {
    FUZZ_CHECK(runSize > 0 && count >= 0);
    for (auto& r : room_) r.reserve(size_t(count));
  }
  DataPoint* PointRoom(int seriesNumber, qsizetype count) override {
    FUZZ_CHECK(seriesNumber >= 1 && seriesNumber <= 3 && count > 0);
    std::vector<DataPoint>& r = room_[seriesNumber - 1];
    FUZZ_CHECK(r.size() + size_t(count) <= r.capacity());
    if (++roomAsked_ % 3 == 0) return nullptr;
    r.resize(r.size() + size_t(count));
    return r.data() + r.size() - count;
  }
  void AddWrittenPoints(int seriesNumber, qsizetype count, double minX, double maxX) override {
    FUZZ_CHECK(seriesNumber >= 1 && seriesNumber <= 3 && count > 0);
    Tally(seriesNumber, minX, maxX);
  }
  // The three series at once, on threads of their own.
  void PointsComplete(int seriesNumber) override {
    FUZZ_CHECK(seriesNumber >= 1 && seriesNumber <= 3);
    double minX = INFINITY, maxX = -INFINITY;
    for (const DataPoint& p : room_[seriesNumber - 1]) {
      FUZZ_CHECK(std::isfinite(p.x));
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
    }
    // What the sink was told of the points' times is what they hold.
    FUZZ_CHECK(tally_[seriesNumber - 1][0] == minX && tally_[seriesNumber - 1][1] == maxX);
    const std::lock_guard lock(pointsMutex_);
    for (const DataPoint& p : room_[seriesNumber - 1]) points.push_back({seriesNumber, p.x, p.y});
  }
  void ExpectLines(qsizetype lines, qsizetype bytes, bool exact) override {
    Q_UNUSED(exact);
    if (runSize > 0) text.Reserve(lines, bytes);
  }
  char* LineRoom(qsizetype bytes) override { return runSize > 0 ? text.GrowText(bytes) : nullptr; }
  void AddWrittenLines(qsizetype at, std::span<const qsizetype> ends) override {
    text.CountWrittenLines(at, ends);
  }
  void ShowProgress(qsizetype maximum) override {
    FUZZ_CHECK(!shown && maximum >= 0);
    shown = true;
    maximum_ = maximum;
  }
  void SetProgress(qsizetype position) override {
    FUZZ_CHECK(shown && position >= 0 && position <= maximum_);
  }
  void HideProgress() override {
    FUZZ_CHECK(shown);
    shown = false;
  }

  LineStore text;
  std::vector<Point> points;
  bool shown = false;
  qsizetype runSize = 0;

 private:
  void Tally(int seriesNumber, double minX, double maxX) {
    if (!(minX <= maxX)) return;
    auto& t = tally_[seriesNumber - 1];
    t[0] = std::min(t[0], minX);
    t[1] = std::max(t[1], maxX);
  }

  bool rawUtf8_;
  std::mutex pointsMutex_;
  std::vector<DataPoint> room_[3];
  int roomAsked_ = 0;
  double tally_[3][2] = {{INFINITY, -INFINITY}, {INFINITY, -INFINITY}, {INFINITY, -INFINITY}};
  qsizetype maximum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FormatSettings regional;
  regional.DecimalSeparator = QChar(kSeparators[data[0] % std::size(kSeparators)]);
  const FormatSettings dateFormat = MakeDateFormat(regional);
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

  const bool rawUtf8 = DataFileReader::DetectEncoding(bytes) == DataFileReader::Encoding::Utf8;
  CheckingSink sink(rawUtf8);
  NullDialogs dialogs;
  const FixedClock clock(EncodeDateTime(2026, 12, 31, 5, 52, 53));
  DataFileReader reader(sink, dialogs, clock, dateFormat);
  const DataFileReader::Result result = reader.ReadBytes(bytes);

  FUZZ_CHECK(result.ok);
  FUZZ_CHECK(!sink.shown);
  FUZZ_CHECK(sink.text.Count() == result.lines + (result.previousVersion ? 1 : 0));
  FUZZ_CHECK(dialogs.shown == (result.previousVersion ? 1 : 0));
  FUZZ_CHECK(result.startTime.has_value() == result.timeBase.has_value());
  if (result.timeBase) FUZZ_CHECK(*result.timeBase <= *result.startTime);

  // The quick way through the usual lines gives what the general rules give every line.
  CheckingSink exact(rawUtf8);
  NullDialogs exactDialogs;
  DataFileReader exactReader(exact, exactDialogs, clock, dateFormat);
  exactReader.SetExactLines(true);
  const DataFileReader::Result exactResult = exactReader.ReadBytes(bytes);
  FUZZ_CHECK(exactResult.ok && exactResult.lines == result.lines);
  FUZZ_CHECK(exact.text.Count() == sink.text.Count());
  for (qsizetype i = 0; i < sink.text.Count(); ++i)
    FUZZ_CHECK(exact.text.LineUtf8(i) == sink.text.LineUtf8(i));
  FUZZ_CHECK(exact.points == sink.points);  // NaN equal to NaN, -0 apart from 0

  // Points in runs (or written into room, in a file of the previous version) and lines copied
  // into room in the text, in pieces of a few bytes: the same lines, and each series' points in
  // the same order.
  CheckingSink runs(rawUtf8);
  runs.runSize = qsizetype(1 + size % 7);
  NullDialogs runsDialogs;
  DataFileReader runsReader(runs, runsDialogs, clock, dateFormat);
  runsReader.SetPieceSize(qsizetype(2 + size % 61));
  const DataFileReader::Result runsResult = runsReader.ReadBytes(bytes);
  FUZZ_CHECK(runsResult.ok && runsResult.lines == result.lines);
  FUZZ_CHECK(runs.text.Count() == sink.text.Count());
  for (qsizetype i = 0; i < sink.text.Count(); ++i)
    FUZZ_CHECK(runs.text.LineUtf8(i) == sink.text.LineUtf8(i));
  for (int series = 1; series <= 3; ++series) {
    auto of = [series](const std::vector<CheckingSink::Point>& all) {
      std::vector<CheckingSink::Point> one;
      for (const auto& p : all)
        if (p.series == series) one.push_back(p);
      return one;
    };
    FUZZ_CHECK(of(runs.points) == of(sink.points));
  }

  // A multi-byte separator cannot be written in the 8-bit code page at all.
  if (regional.DecimalSeparator.unicode() >= 0x80 || !SurvivesCodePage(sink.text)) return 0;
  FUZZ_CHECK(!DataFileWriter::Save(SavedPath(), sink.text).has_value());
  CheckingSink again(false);
  NullDialogs quiet;
  DataFileReader rereader(again, quiet, clock, dateFormat);
  const DataFileReader::Result reopened = rereader.Read(SavedPath());
  FUZZ_CHECK(reopened.ok && !reopened.previousVersion);
  FUZZ_CHECK(again.text.Count() == sink.text.Count());
  for (qsizetype i = 0; i < sink.text.Count(); ++i)
    FUZZ_CHECK(again.text.LineUtf8(i) == sink.text.LineUtf8(i));
  FUZZ_CHECK(again.points == sink.points);
  FUZZ_CHECK(reopened.startTime == result.startTime && reopened.timeBase == result.timeBase);
  return 0;
}
