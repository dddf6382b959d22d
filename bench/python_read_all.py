#!/usr/bin/python3
"""Every value of every sheet into Python lists, through tabulon or through xlrd.

Usage: python_read_all.py tabulon|xlrd WORKBOOK

tabulon gives typed values (dates as datetime objects); xlrd gives its own
(dates as floats). Prints the number of values read.
"""
import sys


def read_tabulon(path):
    import tabulon
    with tabulon.open(path) as book:
        return [sheet.values() for sheet in book]


def read_xlrd(path):
    import xlrd
    book = xlrd.open_workbook(path)
    return [[sheet.row_values(r) for r in range(sheet.nrows)] for sheet in book.sheets()]


def main():
    reader = {"tabulon": read_tabulon, "xlrd": read_xlrd}[sys.argv[1]]
    sheets = reader(sys.argv[2])
    print(sum(len(row) for rows in sheets for row in rows))


if __name__ == "__main__":
    main()
