#!/usr/bin/python3
"""Writes the large .xlsx of the zip and XML benchmark with XlsxWriter
(Debian: python3-xlsxwriter): one sheet of ROWS rows x 10 columns mixing
numbers, shared strings, dates and booleans. The file is generated, never
committed.

Usage: make_xlsx_sheet.py OUT.xlsx [ROWS] [--shared-strings] [--sheets N]
  ROWS defaults to 500000. --sheets N writes N sheets of ROWS rows each
  ("Data", "Data2", ...), the workload of sheets read at first use. By default XlsxWriter's constant-memory mode
  writes every string inline; --shared-strings gives the shared-string
  table instead (the writer then holds the whole sheet in memory).
"""
import datetime
import random
import sys

import xlsxwriter


def main():
    argv = sys.argv[1:]
    sheets = 1
    if "--sheets" in argv:
        at = argv.index("--sheets")
        sheets = int(argv[at + 1])
        del argv[at:at + 2]
    args = [a for a in argv if not a.startswith("--")]
    shared = "--shared-strings" in argv
    out = args[0]
    rows = int(args[1]) if len(args) > 1 else 500_000
    rng = random.Random(20240611)
    words = ["alpha", "beta", "gamma", "delta", "total", "Зелёный", "Ωmega", "東京", "north", "south"]
    # constant_memory streams rows to disk, so the generator itself stays small.
    book = xlsxwriter.Workbook(out, {"constant_memory": not shared})
    date_format = book.add_format({"num_format": "yyyy-mm-dd"})
    base = datetime.date(2000, 1, 1)
    for s in range(sheets):
        write_sheet(book.add_worksheet("Data" if s == 0 else "Data%d" % (s + 1)), rows, rng, words,
                    date_format, base)
    book.close()


def write_sheet(sheet, rows, rng, words, date_format, base):
    for r in range(rows):
        sheet.write_number(r, 0, r + 1)
        sheet.write_number(r, 1, rng.uniform(-1e6, 1e6))
        sheet.write_string(r, 2, rng.choice(words))
        sheet.write_number(r, 3, rng.randint(0, 10_000))
        sheet.write_datetime(r, 4, base + datetime.timedelta(days=rng.randint(0, 9000)), date_format)
        sheet.write_number(r, 5, round(rng.random(), 4))
        sheet.write_string(r, 6, words[r % len(words)] + " " + str(r % 97))
        sheet.write_boolean(r, 7, r % 3 == 0)
        sheet.write_number(r, 8, rng.gauss(0, 1000))
        sheet.write_string(r, 9, rng.choice(words))


if __name__ == "__main__":
    main()
