#!/usr/bin/env python3
"""Checks an exported workbook against the Values text it was exported from.

    check_workbook.py WORKBOOK.xlsx LINES.txt DECIMAL_SEPARATOR

LINES.txt holds the Values text, one UTF-8 line per line. The expected rows are worked out here
from the text alone: every line the data file reader takes as a data line is one row, stamped
with its stretch's start line plus the record time since that stretch began. Prints what differs
and exits 1, or exits 0 when the workbook matches.
"""
import datetime
import math
import sys

import openpyxl

HEADER = ["Время", "Tвнутр, °C", "Tвнеш, °C", "Мощность, %"]
DATA_SHEET = "Данные"
CHART_TITLES = ["Температура", "Мощность нагревателя"]


def fail(text):
    print("check_workbook: " + text)
    sys.exit(1)


def record_time(day, clock):
    parts = clock.split(":")
    if not 1 <= len(parts) <= 3 or not all(p.isdigit() for p in parts):
        return None
    h, m, s = (list(map(int, parts)) + [0, 0])[:3]
    if h > 23 or m > 59 or s > 59:
        return None
    return datetime.timedelta(days=day - 1, hours=h, minutes=m, seconds=s)


def value(text, separator):
    try:
        number = float(text.replace(separator, "."))
    except ValueError:
        return None
    return number if math.isfinite(number) else None


def expected_rows(lines, separator):
    """The rows, and the characters of the longest text each column shows."""
    rows = []
    widest = [len("dd.mm.yyyy hh:mm:ss")] + [len(h) for h in HEADER[1:]]
    stamp = None
    stamp_at = last = datetime.timedelta(0)
    for line in lines:
        if line.startswith(">"):
            try:
                stamp = datetime.datetime.strptime(line[1:], "%d/%m/%Y %H:%M:%S")
            except ValueError:
                stamp = None
            stamp_at = last
            continue
        if ">" in line:
            continue
        fields = [f.strip() for f in line.split(";")]
        if len(fields) < 3:
            continue
        try:
            day = int(fields[0])
        except ValueError:
            continue
        t = record_time(day, fields[1])
        if t is None:
            continue
        last = t
        moment = stamp + (t - stamp_at) if stamp else None
        values = [value(f, separator) for f in fields[2:5]]
        for k, f in enumerate(fields[2:5]):
            if values[k] is not None:
                widest[k + 1] = max(widest[k + 1], len(f))
        rows.append([moment] + values + [None] * (3 - len(values)))
    return rows, widest


def same_moment(a, b):
    return abs((a - b).total_seconds()) < 0.001


def check_cells(sheet, rows):
    header = [c.value for c in sheet[1]]
    if header != HEADER:
        fail("header %r, expected %r" % (header, HEADER))
    if sheet.freeze_panes != "A2":
        fail("frozen panes at %r, expected the header row (A2)" % sheet.freeze_panes)
    if sheet.max_row != len(rows) + 1:
        fail("%d rows below the header, expected %d" % (sheet.max_row - 1, len(rows)))
    for r, row in enumerate(rows, start=2):
        cells = [sheet.cell(row=r, column=c) for c in range(1, 5)]
        moment = cells[0]
        if row[0] is None:
            if moment.value is not None:
                fail("A%d holds %r, expected an empty cell" % (r, moment.value))
        elif not moment.is_date or not isinstance(moment.value, datetime.datetime):
            fail("A%d is %r (%s), expected a date-time" % (r, moment.value, moment.data_type))
        elif not same_moment(moment.value, row[0]):
            fail("A%d is %s, expected %s" % (r, moment.value, row[0]))
        elif moment.number_format != "dd.mm.yyyy hh:mm:ss":
            fail("A%d is shown as %r" % (r, moment.number_format))
        for c, want in enumerate(row[1:], start=1):
            cell = cells[c]
            if want is None:
                if cell.value is not None:
                    fail("%s holds %r, expected an empty cell" % (cell.coordinate, cell.value))
            elif cell.data_type != "n" or isinstance(cell.value, bool):
                fail("%s is %r (%s), expected a number" % (cell.coordinate, cell.value,
                                                           cell.data_type))
            elif not math.isclose(cell.value, want, rel_tol=1e-12, abs_tol=1e-12):
                fail("%s is %r, expected %r" % (cell.coordinate, cell.value, want))


def check_widths(sheet, lines_widest):
    for index, letter in enumerate("ABCD"):
        width = sheet.column_dimensions[letter].width
        if width is None or width < lines_widest[index]:
            fail("column %s is %r wide, its longest text has %d characters"
                 % (letter, width, lines_widest[index]))


def cell_range(reference):
    """A sheet reference without quotes, a one-cell range written as its cell."""
    sheet, cells = reference.replace("'", "").split("!")
    first, _, last = cells.partition(":")
    return "%s!%s" % (sheet, first if not last or last == first else first + ":" + last)


def excel_days(moment):
    return (moment - datetime.datetime(1899, 12, 30)).total_seconds() / 86400


def title_text(title):
    if title is None or title.tx is None or title.tx.rich is None:
        return ""
    return "".join(r.t for p in title.tx.rich.p for r in (p.r or []))


def check_chart(book, rows):
    if len(book.worksheets) < 2:
        fail("no second sheet")
    charts = book.worksheets[1]._charts
    titles = [title_text(chart.title) for chart in charts]
    if titles != CHART_TITLES:
        fail("chart titles %r, expected %r" % (titles, CHART_TITLES))
    # The time axis runs from the first moment to the last, not from the spreadsheet's day 0.
    moments = [row[0] for row in rows if row[0] is not None]
    for chart in charts:
        low, high = chart.x_axis.scaling.min, chart.x_axis.scaling.max
        if not moments:
            continue
        first, last = excel_days(min(moments)), excel_days(max(moments))
        if low is None or high is None or not math.isclose(low, first, abs_tol=1e-9) \
                or high < last - 1e-9 or (last > first and not math.isclose(high, last, abs_tol=1e-9)):
            fail("the time axis spans %r to %r, the moments %r to %r" % (low, high, first, last))
    series = [s for chart in charts for s in chart.series]
    if len(series) != 3:
        fail("%d series on the chart sheet, expected 3" % len(series))
    last = max(len(rows), 1) + 1
    for k, s in enumerate(series):
        column = "BCD"[k]
        want = "%s!$%s$2:$%s$%d" % (DATA_SHEET, column, column, last)
        # An XY chart's series has X and Y values, a line chart's categories and values.
        values, times = (s.yVal, s.xVal) if s.yVal is not None else (s.val, s.cat)
        got = cell_range(values.numRef.f)
        if got != cell_range(want):
            fail("series %d draws %s, expected %s" % (k + 1, got, want))
        cat = times.numRef.f if times.numRef is not None else times.strRef.f
        want_cat = "%s!$A$2:$A$%d" % (DATA_SHEET, last)
        if cell_range(cat) != cell_range(want_cat):
            fail("series %d runs over %s, expected %s" % (k + 1, cat, want_cat))
        name = cell_range(s.tx.strRef.f)
        if name != "%s!$%s$1" % (DATA_SHEET, column):
            fail("series %d is named by %s" % (k + 1, name))


def main():
    path, lines_path, separator = sys.argv[1:4]
    with open(lines_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    rows, widest = expected_rows(lines, separator)
    book = openpyxl.load_workbook(path)
    if book.sheetnames[0] != DATA_SHEET:
        fail("first sheet %r" % book.sheetnames[0])
    sheet = book[DATA_SHEET]
    check_cells(sheet, rows)
    check_widths(sheet, widest)
    check_chart(book, rows)
    print("check_workbook: %d rows match" % len(rows))


if __name__ == "__main__":
    main()
