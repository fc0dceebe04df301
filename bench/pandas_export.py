#!/usr/bin/python3
"""The anchor of the workbook export's benchmark: pandas reads a data file of one stretch (its
start line, then day;time; values with a decimal comma) and writes the same rows, the moment and
the three values, to a workbook with to_excel. Prints the milliseconds it took, reading included.

    pandas_export.py DATAFILE WORKBOOK
"""
import sys
import time

import pandas as pd


def main():
    source, target = sys.argv[1], sys.argv[2]
    started = time.perf_counter()
    with open(source, encoding="ascii") as f:
        start = pd.to_datetime(f.readline()[1:].strip(), format="%d/%m/%Y %H:%M:%S")
    frame = pd.read_csv(source, sep=";", skiprows=1, header=None, decimal=",",
                        names=["day", "time", "inner", "outer", "power"])
    moment = (start + pd.to_timedelta(frame["day"] - 1, unit="D")
              + pd.to_timedelta(frame["time"]))
    sheet = pd.DataFrame({"Время": moment, "Tвнутр, °C": frame["inner"],
                          "Tвнеш, °C": frame["outer"], "Мощность, %": frame["power"]})
    sheet.to_excel(target, sheet_name="Данные", index=False)
    print(f"{(time.perf_counter() - started) * 1000:.0f}")


if __name__ == "__main__":
    main()
