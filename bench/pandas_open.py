#!/usr/bin/python3
"""The anchor of the open benchmark: pandas reads a data file of either format (a start line,
then day;time; values, or the previous version's time; values) with a decimal comma, and turns
its days and times into moments as the window does. Prints the milliseconds it took.

    pandas_open.py DATAFILE
"""
import sys
import time

import pandas as pd


def main():
    source = sys.argv[1]
    started = time.perf_counter()
    with open(source, encoding="ascii") as f:
        first = f.readline()
    if first.startswith(">"):
        start = pd.to_datetime(first[1:].strip(), format="%d/%m/%Y %H:%M:%S")
        frame = pd.read_csv(source, sep=";", skiprows=1, header=None, decimal=",",
                            names=["day", "time", "inner", "outer", "power"])
        moment = (start.normalize() - pd.to_timedelta(start.day - 1, unit="D")
                  + pd.to_timedelta(frame["day"] - 1, unit="D")
                  + pd.to_timedelta(frame["time"]))
    else:
        frame = pd.read_csv(source, sep=";", header=None, decimal=",",
                            names=["time", "inner", "outer", "power"])
        moment = pd.to_timedelta(frame["time"])
    if len(moment) != len(frame):
        sys.exit("not read whole")
    print(f"{(time.perf_counter() - started) * 1000:.0f}")


if __name__ == "__main__":
    main()
