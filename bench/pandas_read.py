#!/usr/bin/python3
"""The first sheet of a workbook as a pandas DataFrame, through tabulon or through
pandas.read_excel with openpyxl: the same job, the first row naming the columns.

Usage: pandas_read.py tabulon|openpyxl WORKBOOK

Prints the frame's shape and the seconds the read took inside the process.
"""
import sys
import time


def main():
    which, path = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    if which == "tabulon":
        import tabulon
        with tabulon.open(path) as book:
            frame = book[0].to_pandas()
    else:
        import pandas
        frame = pandas.read_excel(path, engine="openpyxl")
    print(frame.shape, time.perf_counter() - start)


if __name__ == "__main__":
    main()
