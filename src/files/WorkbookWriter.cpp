#include "files/WorkbookWriter.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/Strings.h"
#include "core/SystemError.h"
#include "files/DataFileWriter.h"
#include "files/DataLine.h"
#include "files/LineStore.h"
#include "files/TemperatureFigures.h"
#include "files/ZipPieces.h"

namespace {

constexpr int kValueCount = 3;

// One data line: its moment (not a number when no start line gives one) and its values (not a
// number where the line has no finite value).
struct Row {
  double moment;
  double recordTime;  // days since the record began
  std::array<double, kValueCount> values;
};

struct Sheet {
  std::vector<Row> rows;
  std::array<qsizetype, kValueCount> widestValue{};  // characters of the longest value text
  // The first and the last moment of the rows; not a number while no row has one.
  double firstMoment = NAN;
  double lastMoment = NAN;
};

// The lines the data file reader takes as data lines, each stamped with the wall-clock moment it
// was measured. A line's record time is its day and time of day; a resumed stretch continues the
// record time of the stretch before it, so its moments count from its own start line, less the
// record time reached when it started (that of the last data line before that start line).
// `from` starts a stretch that no start line shows.
Sheet ReadRows(const LineStore& lines, const FormatSettings& dateFormat,
               const std::optional<WorkbookWriter::TimeBaseFrom>& from) {
  Sheet sheet;
  DataFields fields;
  std::optional<double> stamp;
  double stampRecordTime = 0;
  double lastRecordTime = 0;
  for (qsizetype i = 0; i < lines.Count(); ++i) {
    if (from && i == from->line) {
      stamp = from->startTime;
      stampRecordTime = from->timeBase - from->origin;
    }
    const QByteArrayView line = lines.LineUtf8(i);
    if (!line.isEmpty() && line[0] == '>') {
      const std::optional<StartStamp> start = ReadStartLine(line);
      stamp = start ? std::optional<double>(start->dateTime) : std::nullopt;
      stampRecordTime = lastRecordTime;
      continue;
    }
    if (line.contains('>')) continue;
    SplitDataFields(line, fields);
    if (fields.count < 3) continue;
    const std::optional<int> day = ReadDayNumber(fields.field[0]);
    const std::optional<double> t = ReadTimeOfDay(fields.field[1]);
    if (!day || !t) continue;
    const double recordTime = (double(*day) - 1) + *t;
    lastRecordTime = recordTime;
    Row row;
    row.moment = stamp ? *stamp + (recordTime - stampRecordTime) : NAN;
    row.recordTime = recordTime;
    const int present = int(std::min<qsizetype>(fields.count - 2, kValueCount));
    for (int k = 0; k < kValueCount; ++k) {
      row.values[k] = NAN;
      if (k >= present) continue;
      const double value = ReadDataValue(fields.field[k + 2], dateFormat);
      if (!std::isfinite(value)) continue;
      row.values[k] = value;
      sheet.widestValue[k] = std::max(sheet.widestValue[k], fields.field[k + 2].size());
    }
    if (std::isfinite(row.moment)) {
      sheet.firstMoment =
          std::isnan(sheet.firstMoment) ? row.moment : std::min(sheet.firstMoment, row.moment);
      sheet.lastMoment =
          std::isnan(sheet.lastMoment) ? row.moment : std::max(sheet.lastMoment, row.moment);
    }
    sheet.rows.push_back(row);
  }
  return sheet;
}

QByteArray Utf8(const char* text) {
  return QByteArray(text);
}

struct SeriesLook {
  const char* name;
  const char* unit;
  lxw_color_t color;
};
// The chart's own colours, so that the workbook reads like the window.
const std::array<SeriesLook, kValueCount> kSeries = {{
    {Strings::kSeriesInner, ", °C", 0x0000FF},
    {Strings::kSeriesOuter, ", °C", 0xFF00FF},
    {Strings::kSeriesPower, ", %", 0x808080},
}};

// Column widths in characters: the longest text a column shows, and a little room.
double ColumnWidth(qsizetype characters) {
  return double(characters) + 2;
}

// Lines of some series of the data sheet over its time column. The time is a value axis (an XY
// chart drawn with straight lines), not a category axis: spreadsheets take date-time categories
// by whole days, which would put every point of a day on one spot, and a pause in recording
// shows as the gap it was.
// The time axis spans the record's moments, not the spreadsheet's default from day 0.
lxw_chart* AddChart(lxw_workbook* book, const char* dataSheet, const Sheet& sheet,
                    lxw_row_t lastRow, std::initializer_list<int> series, const char* title,
                    const char* axisName) {
  lxw_chart* chart = workbook_add_chart(book, LXW_CHART_SCATTER_STRAIGHT);
  for (const int k : series) {
    lxw_chart_series* s = chart_add_series(chart, nullptr, nullptr);
    chart_series_set_categories(s, dataSheet, 1, 0, lastRow, 0);
    chart_series_set_values(s, dataSheet, 1, lxw_col_t(k + 1), lastRow, lxw_col_t(k + 1));
    chart_series_set_name_range(s, dataSheet, 0, lxw_col_t(k + 1));
    chart_series_set_marker_type(s, LXW_CHART_MARKER_NONE);
    lxw_chart_line line{};
    line.color = kSeries[size_t(k)].color;
    line.width = 1.5;
    chart_series_set_line(s, &line);
  }
  chart_title_set_name(chart, title);
  chart_axis_set_num_format(chart->x_axis, "dd.mm hh:mm");
  if (std::isfinite(sheet.firstMoment)) {
    chart_axis_set_min(chart->x_axis, sheet.firstMoment);
    // One record moment alone still gets an axis of some length.
    chart_axis_set_max(chart->x_axis, std::max(sheet.lastMoment, sheet.firstMoment + 1.0 / 1440));
  }
  chart_axis_set_name(chart->y_axis, axisName);
  chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
  return chart;
}

// The stability rule's window: the last 30 minutes of record time.
constexpr double kStabilityWindow = 30.0 / (24 * 60);

// The whole record's inner temperature as one summary row.
SetPointHold WholeRecord(const std::vector<Row>& rows) {
  SetPointHold whole;
  if (rows.empty()) return whole;
  whole.start = rows.front().moment;
  whole.end = rows.back().moment;
  const double newest = rows.back().recordTime;
  bool full = false;
  double min = NAN, max = NAN;
  for (const Row& row : rows) {
    const double y = row.values[0];
    whole.figures.Add(y);
    if (row.recordTime <= newest - kStabilityWindow) full = true;
    if (row.recordTime <= newest - kStabilityWindow || row.recordTime > newest) continue;
    if (!std::isfinite(y)) continue;
    min = std::isnan(min) ? y : std::min(min, y);
    max = std::isnan(max) ? y : std::max(max, y);
  }
  if (full && !std::isnan(min)) whole.stability = (max - min) / 2;
  return whole;
}

struct SummaryFormats {
  lxw_format* header;
  lxw_format* moment;
  lxw_format* number;
  lxw_format* fine;      // thousandths, for the stability and the deviation
  lxw_format* duration;  // hours beyond a day, minutes, seconds
};

// The summary sheet: a header, the whole record, then one row per setpoint held.
void WriteSummary(lxw_worksheet* sheet, const SetPointHold& whole,
                  std::span<const SetPointHold> holds, const SummaryFormats& f,
                  const std::function<void(lxw_error)>& check) {
  const auto& columns = Strings::kWorkbookSummaryColumns;
  constexpr lxw_col_t kColumns = lxw_col_t(std::size(Strings::kWorkbookSummaryColumns));
  for (lxw_col_t c = 0; c < kColumns; ++c) {
    const QByteArray title = Utf8(columns[c]);
    const qsizetype width = std::max<qsizetype>(QString::fromUtf8(title).size(), 10);
    worksheet_set_column(sheet, c, c, ColumnWidth(c == 2 || c == 3 ? 19 : width), nullptr);
    check(worksheet_write_string(sheet, 0, c, title.constData(), f.header));
  }
  worksheet_freeze_panes(sheet, 1, 1);
  auto number = [&](lxw_row_t r, lxw_col_t c, double value, lxw_format* format) {
    if (std::isfinite(value)) check(worksheet_write_number(sheet, r, c, value, format));
  };
  auto row = [&](lxw_row_t r, const char* label, const SetPointHold& h) {
    check(worksheet_write_string(sheet, r, 0, Utf8(label).constData(), nullptr));
    number(r, 1, h.setPoint, f.number);
    number(r, 2, h.start, f.moment);
    number(r, 3, h.end, f.moment);
    number(r, 4, double(h.figures.Count()), nullptr);
    number(r, 5, h.figures.Mean(), f.fine);
    number(r, 6, h.figures.StandardDeviation(), f.fine);
    number(r, 7, h.figures.Min(), f.number);
    number(r, 8, h.figures.Max(), f.number);
    number(r, 9, h.stability, f.fine);
    number(r, 10, h.settlingTime, f.duration);
    number(r, 11, h.overshoot, f.number);
  };
  row(1, Strings::kWorkbookWholeRecord, whole);
  lxw_row_t r = 2;
  for (const SetPointHold& h : holds) row(r++, Strings::kWorkbookHold, h);
  if (holds.empty())
    check(worksheet_write_string(sheet, r + 1, 0, Utf8(Strings::kWorkbookNoSetPoints).constData(),
                                 nullptr));
}

// The xf indexes of the data rows' cell formats, as the library numbers formats: by their first
// use.
struct RowStyles {
  int32_t moment = 0;
  int32_t number = 0;
};

// Writes the workbook to `file` with the data sheet's header row alone (its rows go in later, see
// SheetRows); the error text of the library when that failed.
std::optional<QString> WriteWorkbook(const QByteArray& file, const QByteArray& tempDir,
                                     const Sheet& sheet, std::span<const SetPointHold> holds,
                                     RowStyles& styles) {
  lxw_workbook_options options{};
  // Rows go to the file as they are written, not into memory.
  options.constant_memory = LXW_TRUE;
  QByteArray tmp = tempDir;
  options.tmpdir = tmp.data();
  lxw_workbook* book = workbook_new_opt(file.constData(), &options);
  if (!book) return QString::fromUtf8(lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE));
  const QByteArray dataName = Utf8(Strings::kWorkbookDataSheet);
  const QByteArray chartName = Utf8(Strings::kWorkbookChartSheet);
  lxw_worksheet* data = workbook_add_worksheet(book, dataName.constData());
  lxw_worksheet* charts = workbook_add_worksheet(book, chartName.constData());
  const QByteArray summaryName = Utf8(Strings::kWorkbookSummarySheet);
  lxw_worksheet* summary = workbook_add_worksheet(book, summaryName.constData());

  lxw_format* header = workbook_add_format(book);
  format_set_bold(header);
  lxw_format* moment = workbook_add_format(book);
  format_set_num_format(moment, "dd.mm.yyyy hh:mm:ss");
  lxw_format* number = workbook_add_format(book);
  format_set_num_format(number, "0.00");

  std::array<QByteArray, kValueCount + 1> titles;
  titles[0] = Utf8(Strings::kWorkbookTimeColumn);
  for (int k = 0; k < kValueCount; ++k)
    titles[size_t(k) + 1] = Utf8(kSeries[size_t(k)].name) + kSeries[size_t(k)].unit;
  // The moment's text, "dd.mm.yyyy hh:mm:ss", is 19 characters.
  worksheet_set_column(data, 0, 0, ColumnWidth(std::max<qsizetype>(19, titles[0].size())), nullptr);
  for (int k = 0; k < kValueCount; ++k) {
    const qsizetype title = QString::fromUtf8(titles[size_t(k) + 1]).size();
    worksheet_set_column(data, lxw_col_t(k + 1), lxw_col_t(k + 1),
                         ColumnWidth(std::max(title, sheet.widestValue[size_t(k)])), nullptr);
  }
  worksheet_freeze_panes(data, 1, 0);

  lxw_error error = LXW_NO_ERROR;
  auto check = [&error](lxw_error e) {
    if (error == LXW_NO_ERROR) error = e;
  };
  for (int c = 0; c < kValueCount + 1; ++c)
    check(worksheet_write_string(data, 0, lxw_col_t(c), titles[size_t(c)].constData(), header));
  // The formats numbered in the order of their first use, as if the library had written the rows:
  // the header row's, then a row's moment before its values.
  lxw_format_get_xf_index(header);
  for (const Row& row : sheet.rows) {
    if (!std::isnan(row.moment) && styles.moment == 0)
      styles.moment = lxw_format_get_xf_index(moment);
    if (styles.number == 0 && std::any_of(row.values.begin(), row.values.end(),
                                          [](double v) { return std::isfinite(v); }))
      styles.number = lxw_format_get_xf_index(number);
    if (styles.moment != 0 && styles.number != 0) break;
  }

  // The temperatures share one axis; the power, in percent, gets a chart of its own below them
  // on the same time axis, so that neither scale squeezes the other.
  const lxw_row_t lastRow = std::max<lxw_row_t>(1, lxw_row_t(sheet.rows.size()));
  const QByteArray degrees = Utf8("°C");
  const QByteArray temperatureTitle = Utf8(Strings::kWorkbookTemperatureChart);
  const QByteArray powerTitle = Utf8(Strings::kWorkbookPowerChart);
  lxw_chart* temperatures = AddChart(book, dataName.constData(), sheet, lastRow, {0, 1},
                                     temperatureTitle.constData(), degrees.constData());
  lxw_chart* power =
      AddChart(book, dataName.constData(), sheet, lastRow, {2}, powerTitle.constData(), "%");
  lxw_chart_options place{};
  place.x_scale = 2.5;
  place.y_scale = 1.6;
  check(worksheet_insert_chart_opt(charts, 1, 1, temperatures, &place));
  check(worksheet_insert_chart_opt(charts, 25, 1, power, &place));
  // Printed, both charts go on one landscape page.
  worksheet_set_landscape(charts);
  worksheet_fit_to_pages(charts, 1, 1);

  SummaryFormats formats{header, moment, number, workbook_add_format(book),
                         workbook_add_format(book)};
  format_set_num_format(formats.fine, "0.000");
  format_set_num_format(formats.duration, "[h]:mm:ss");
  WriteSummary(summary, WholeRecord(sheet.rows), holds, formats, check);

  check(workbook_close(book));
  if (error != LXW_NO_ERROR) return QString::fromUtf8(lxw_strerror(error));
  return std::nullopt;
}

// The data sheet's rows, written here as the library writes a row of number cells (its XML to
// the byte), so that they can be written and deflated in pieces on many threads.
class SheetRows {
 public:
  SheetRows(const std::vector<Row>& rows, RowStyles styles) : rows_(rows), styles_(styles) {}

  // Appends rows [first, end) of the record, each on its sheet row (one below its index).
  void Append(size_t first, size_t end, QByteArray& xml) const {
    // No row is longer: its tag and four cells, each with a number of at most 24 characters.
    constexpr qsizetype kLongestRow = 512;
    const qsizetype start = xml.size();
    xml.resize(start + qsizetype(end - first) * kLongestRow);
    char* p = xml.data() + start;
    for (size_t i = first; i < end; ++i) p = AppendRow(p, lxw_row_t(i + 1), rows_[i]);
    xml.resize(p - xml.constData());
  }

  // The last sheet row with a cell (0 when there is none: the header's).
  lxw_row_t LastRow() const {
    for (size_t i = rows_.size(); i > 0; --i)
      if (HasCell(rows_[i - 1])) return lxw_row_t(i);
    return 0;
  }

 private:
  static bool HasCell(const Row& row) {
    return !std::isnan(row.moment) || std::any_of(row.values.begin(), row.values.end(),
                                                  [](double v) { return std::isfinite(v); });
  }
  template <size_t N>
  static char* Put(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
  }
  static char* PutInt(char* p, uint64_t v) { return std::to_chars(p, p + 24, v).ptr; }
  // The number as printf's "%.16G" writes it.
  static char* PutNumber(char* p, double v) {
    if (std::isinf(v)) {
      if (v < 0) *p++ = '-';
      return Put(p, "INF");
    }
    char* const start = p;
    p = std::to_chars(p, p + 32, v, std::chars_format::general, 16).ptr;
    for (char* c = start; c != p; ++c)
      if (*c == 'e') *c = 'E';
    return p;
  }
  static char* PutCell(char* p, char column, lxw_row_t row, int32_t style, double value) {
    p = Put(p, "<c r=\"");
    *p++ = column;
    p = PutInt(p, uint64_t(row) + 1);
    if (style != 0) {
      p = Put(p, "\" s=\"");
      p = PutInt(p, uint64_t(style));
    }
    p = Put(p, "\"><v>");
    p = PutNumber(p, value);
    return Put(p, "</v></c>");
  }
  char* AppendRow(char* p, lxw_row_t r, const Row& row) const {
    if (!HasCell(row)) return p;
    p = Put(p, "<row r=\"");
    p = PutInt(p, uint64_t(r) + 1);
    p = Put(p, "\">");
    if (!std::isnan(row.moment)) p = PutCell(p, 'A', r, styles_.moment, row.moment);
    for (int k = 0; k < kValueCount; ++k)
      if (std::isfinite(row.values[size_t(k)]))
        p = PutCell(p, char('B' + k), r, styles_.number, row.values[size_t(k)]);
    return Put(p, "</row>");
  }

  const std::vector<Row>& rows_;
  const RowStyles styles_;
};

// Makes pieces 0 to count - 1 on the global pool's threads and the caller's, and tells `ready`
// of each in order on the caller's thread; false from it stops the rest. What `make` or `ready`
// threw reaches the caller once every thread has let go.
bool MakeInOrder(int count, const std::function<void(int)>& make,
                 const std::function<bool(int)>& ready) {
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[size_t(count)]);
  for (int i = 0; i < count; ++i) done[i].store(false);
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex errorLock;
  std::exception_ptr error;
  // Claims the next piece and makes it (unless stopped); false when none is left.
  auto takeOne = [&] {
    const int i = next.fetch_add(1);
    if (i >= count) return false;
    if (!stop.load()) {
      try {
        make(i);
      } catch (...) {
        const std::lock_guard lock(errorLock);
        if (!error) error = std::current_exception();
        stop.store(true);
      }
    }
    done[i].store(true);
    done[i].notify_all();
    return true;
  };
  QThreadPool* pool = QThreadPool::globalInstance();
  const int helpers = std::max(0, std::min(pool->maxThreadCount(), count) - 1);
  std::atomic<int> running{helpers};
  for (int h = 0; h < helpers; ++h)
    pool->start([&] {
      while (!stop.load() && takeOne()) {
      }
      // The last touch of this call's state: the caller may return once it sees 0.
      if (running.fetch_sub(1) == 1) running.notify_all();
    });
  bool goOn = true;
  try {
    for (int i = 0; i < count && goOn && !stop.load(); ++i) {
      while (!done[i].load())
        if (!takeOne()) done[i].wait(false);
      if (!stop.load()) goOn = ready(i);
    }
  } catch (...) {
    const std::lock_guard lock(errorLock);
    if (!error) error = std::current_exception();
  }
  stop.store(true);
  for (int r = running.load(); r != 0; r = running.load()) running.wait(r);
  if (error) std::rethrow_exception(error);
  return goOn;
}

// Rows in one piece of the data sheet: a few milliseconds of work, and a step of the progress.
constexpr size_t kPieceRows = 8192;

}  // namespace

std::optional<QString> WorkbookWriter::Export(const QString& path, const LineStore& lines,
                                              const FormatSettings& dateFormat,
                                              std::span<const SetPointHold> holds,
                                              const std::optional<TimeBaseFrom>& timeBaseFrom,
                                              const Progress& progress) {
  auto failed = [&](const QString& reason) {
    return QString(Strings::kFileSaveFailed).arg(QDir::toNativeSeparators(path), reason);
  };
  Sheet sheet;
  try {
    sheet = ReadRows(lines, dateFormat, timeBaseFrom);
  } catch (const std::bad_alloc&) {
    return failed(QString(Strings::kFileTooLarge));
  }
  if (qsizetype(sheet.rows.size()) > kMaxDataRows)
    return failed(QString(Strings::kWorkbookTooManyLines)
                      .arg(qsizetype(sheet.rows.size()))
                      .arg(kMaxDataRows));

  // The library writes a file by name; it is built aside and then saved like a data file, so
  // that a failure leaves the earlier file whole (or, where the folder allows no new file, is
  // written in place and checked).
  QTemporaryDir work;
  if (!work.isValid()) {
    const int error = errno;
    return failed(SystemErrorText(error));
  }
  const QString built = work.filePath(QStringLiteral("export.xlsx"));
  RowStyles styles;
  if (const std::optional<QString> error = WriteWorkbook(
          QFile::encodeName(built), QFile::encodeName(work.path()), sheet, holds, styles))
    return failed(QString(Strings::kWorkbookWriteFailed).arg(*error));

  QFile source(built);
  if (!source.open(QIODevice::ReadOnly)) {
    const int error = errno;
    return failed(FileErrorText(source, error));
  }
  const auto total = qsizetype(sheet.rows.size());
  auto goOn = [&](qsizetype written) { return !progress || progress(written, total); };
  try {
    const QByteArray shell = source.readAll();
    if (source.error() != QFileDevice::NoError) {
      const int error = errno;
      return failed(FileErrorText(source, error));
    }
    // The data sheet as the library wrote it, with its header row alone: the rows go after that
    // row, and the sheet's extent reaches down to the last of them.
    const QByteArrayView dataSheet = "xl/worksheets/sheet1.xml";
    const std::optional<QByteArray> headerOnly = ZipEntry(shell, dataSheet);
    const QByteArray alone = "<dimension ref=\"A1:D1\"/>";
    const qsizetype extent = headerOnly ? headerOnly->indexOf(alone) : -1;
    const qsizetype rowsAt = headerOnly ? headerOnly->indexOf("</row></sheetData>") : -1;
    if (extent < 0 || rowsAt < extent)
      return failed(QString(Strings::kWorkbookWriteFailed)
                        .arg(QString::fromUtf8(lxw_strerror(LXW_ERROR_ZIP_FILE_OPERATION))));
    const SheetRows rows(sheet.rows, styles);
    const QByteArray head =
        headerOnly->first(rowsAt + 6)
            .replace(extent, alone.size(),
                     "<dimension ref=\"A1:D" + QByteArray::number(qulonglong(rows.LastRow()) + 1) +
                         "\"/>");
    const QByteArrayView tail = QByteArrayView(*headerOnly).sliced(rowsAt + 6);

    const int count = int(std::max<size_t>(1, (sheet.rows.size() + kPieceRows - 1) / kPieceRows));
    DeflatedPieces pieces(count);
    auto pieceEnd = [&](int i) { return std::min(size_t(i + 1) * kPieceRows, sheet.rows.size()); };
    const bool whole = MakeInOrder(
        count,
        [&](int i) {
          QByteArray xml;
          if (i == 0) xml = head;
          rows.Append(size_t(i) * kPieceRows, pieceEnd(i), xml);
          if (i + 1 == count) xml.append(tail);
          pieces.Set(i, xml);
        },
        [&](int i) { return goOn(qsizetype(pieceEnd(i))); });
    // Cancelled: the work folder goes with what was made.
    if (!whole) return std::nullopt;
    const std::optional<QByteArray> bytes = ZipReplaced(shell, dataSheet, pieces);
    if (!bytes)
      return failed(QString(Strings::kWorkbookWriteFailed)
                        .arg(QString::fromUtf8(lxw_strerror(LXW_ERROR_ZIP_FILE_OPERATION))));
    if (!goOn(total)) return std::nullopt;
    return DataFileWriter::SaveBytes(path, *bytes);
  } catch (const std::bad_alloc&) {
    return failed(QString(Strings::kFileTooLarge));
  }
}
