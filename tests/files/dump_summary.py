#!/usr/bin/env python3
"""Prints the summary sheet of an exported workbook as JSON: one list of cells per row.

    dump_summary.py WORKBOOK.xlsx

Dates, times and durations become numbers of days (the spreadsheet's own serial numbers), so
that the caller compares them with what it exported; empty cells are null.
"""
import datetime
import json
import sys

import openpyxl

EPOCH = datetime.datetime(1899, 12, 30)


def cell(value):
    if isinstance(value, datetime.datetime):
        return (value - EPOCH).total_seconds() / 86400
    if isinstance(value, datetime.timedelta):
        return value.total_seconds() / 86400
    if isinstance(value, datetime.time):
        return (value.hour * 3600 + value.minute * 60 + value.second
                + value.microsecond / 1e6) / 86400
    return value


book = openpyxl.load_workbook(sys.argv[1])
sheet = book["Сводка"]
rows = [[cell(c.value) for c in row] for row in sheet.iter_rows()]
formats = [c.number_format for c in sheet[2]] if sheet.max_row >= 2 else []
print(json.dumps({"sheets": book.sheetnames, "rows": rows, "freeze": sheet.freeze_panes,
                  "formats": formats}, ensure_ascii=False))
