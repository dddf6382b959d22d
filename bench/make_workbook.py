#!/usr/bin/python3
"""Writes the reference benchmark workbook with a third-party writer (xlwt).

4 sheets x 65,000 rows x 10 columns: about 40 % decimals, 30 % short strings
with many repeats (some outside Latin-1), 10 % integers, 15 % dates with a
date format and 5 % blanks. Deterministic: the same seed gives the same file.

Usage: make_workbook.py OUTPUT.xls [ROWS] [--sheets N]
  --sheets gives N sheets of ROWS rows instead of 4 (the workload of sheets
  read at first use: 20 sheets, the last one asked for).
"""
import datetime
import random
import sys

import xlwt


def main():
    args = sys.argv[1:]
    sheets = 4
    if "--sheets" in args:
        at = args.index("--sheets")
        sheets = int(args[at + 1])
        del args[at:at + 2]
    out = args[0]
    rows = int(args[1]) if len(args) > 1 else 65000
    rng = random.Random(20261216)
    words = ["alpha", "beta", "gamma", "delta", "order", "invoice", "paid", "open",
             "Zürich", "Köln", "Москва", "Киев", "東京", "Ελλάδα", "naïve", "café"]
    strings = ["%s %d" % (rng.choice(words), rng.randint(0, 400)) for _ in range(2000)]
    date_style = xlwt.easyxf(num_format_str="m/d/yyyy")
    base = datetime.date(2000, 1, 1)
    book = xlwt.Workbook(encoding="utf-8")
    for s in range(sheets):
        sheet = book.add_sheet("Sheet%d" % (s + 1), cell_overwrite_ok=False)
        for r in range(rows):
            row = sheet.row(r)
            for c in range(10):
                p = rng.random()
                if p < 0.40:
                    row.set_cell_number(c, round(rng.uniform(-1e6, 1e6), rng.randint(0, 6)))
                elif p < 0.70:
                    row.set_cell_text(c, rng.choice(strings))
                elif p < 0.80:
                    row.set_cell_number(c, rng.randint(-100000, 100000))
                elif p < 0.95:
                    sheet.write(r, c, base + datetime.timedelta(days=rng.randint(0, 9000)),
                                date_style)
                # else: blank
            if r % 5000 == 0:
                sheet.flush_row_data()
    book.save(out)


if __name__ == "__main__":
    main()
