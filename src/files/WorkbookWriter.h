#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <span>

#include "core/Helper.h"
#include "files/SetPointHold.h"

class LineStore;

// Exports the Values text as a spreadsheet workbook for Calc, Excel and the like. Sheet 1 holds a
// frozen header row and one row per data line: the measuring moment as a date-time cell and the
// three values as numbers (a value that is not a finite number stays an empty cell). Sheet 2
// draws the three series over time. Sheet 3 sums the inner temperature up: for the whole record,
// and for each setpoint held when the record was made in this run (a data file holds none). Like a
// saved data file, the workbook replaces the target only when it is complete.
class WorkbookWriter {
 public:
  // Rows a sheet holds below its header row.
  static constexpr qsizetype kMaxDataRows = 1048575;

  // A time base the text's start lines do not show: a recording that went on into an opened
  // file stamped its data lines from `line` on (up to the next start line) with
  // X = timeBase + (moment - startTime), its X counted from `origin` as the text's days are.
  struct TimeBaseFrom {
    qsizetype line = 0;
    double startTime = 0;
    double timeBase = 0;
    double origin = 0;
  };

  // Told the rows written so far and the rows in all, on the caller's thread: every few thousand
  // rows, and with all of them once more when the workbook is packed. False cancels the export.
  using Progress = std::function<bool(qsizetype written, qsizetype total)>;

  // `dateFormat` is the Values text's format record (its decimal separator reads the values).
  // The error text (naming the file and the reason) when the workbook could not be written. A
  // cancelled export is no error: it leaves the target as it was, and no file where none was.
  // `holds`: the setpoints held while the record was made, in order.
  static std::optional<QString> Export(const QString& path, const LineStore& lines,
                                       const FormatSettings& dateFormat,
                                       std::span<const SetPointHold> holds = {},
                                       const std::optional<TimeBaseFrom>& timeBaseFrom = {},
                                       const Progress& progress = {});
};
