#!/usr/bin/python3
"""Writes a folder of small, real-looking workbooks for the batch benchmarks.

Four kinds of report, each with its own shape, cycled through the COUNT
files; each file draws its own row count, so sizes vary:

  sales-NNNN.xlsx / .xls   Orders (40-400 rows x 7: id, region, product,
                           quantity, price, date, paid) and Regions (5 x 4)
  hours-NNNN.xls           Week (15-80 employees x 9: name, team, five days'
                           hours, week start, approved) and Staff (names, mail)
  stock-NNNN.xlsx          Stock (80-600 rows x 12, many repeated strings)
  budget-NNNN.xlsx / .xls  Plan and Actual (30 lines x 13 months) and Notes

.xlsx through openpyxl, .xls through xlwt (Debian's python3-openpyxl and
python3-xlwt). Every report of one kind has the same first-sheet columns, so
each kind reads as one Dask DataFrame. Deterministic; files already there
are kept.

Usage: make_batch_folder.py [FOLDER [COUNT]]   (default /tmp/batch 1000)
"""
import datetime as dt
import multiprocessing
import os
import random
import sys

REGIONS = ["North", "South", "East", "West", "Centre"]
PRODUCTS = [f"{w}-{n:03d}" for w in ("Bolt", "Hinge", "Panel", "Valve", "Cable") for n in range(40)]
TEAMS = ["Assembly", "Dispatch", "Quality", "Stores", "Office"]
FIRST = ["Anna", "Ben", "Chloé", "Dmitri", "Eva", "Farid", "Grace", "Hiro", "Inès", "Jonas"]
LAST = ["Berg", "Costa", "Dubois", "Ek", "Fischer", "García", "Horvat", "Ito", "Jansen"]
SUPPLIERS = ["Acme Ltd", "Nordic Parts AB", "Müller GmbH", "Société Générale d'Outils",
             "Tokyo Fasteners", "Rio Supplies"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def person(rng):
    return f"{rng.choice(FIRST)} {rng.choice(LAST)}"


def sales(rng, i):
    start = dt.date(2024, 1, 1) + dt.timedelta(days=30 * (i % 12))
    orders = [["order", "region", "product", "quantity", "price", "date", "paid"]]
    for r in range(rng.randrange(40, 400)):
        orders.append([i * 1000 + r, rng.choice(REGIONS), rng.choice(PRODUCTS),
                       rng.randrange(1, 60), round(rng.uniform(0.5, 900), 2),
                       start + dt.timedelta(days=rng.randrange(30)), rng.random() < 0.8])
    regions = [["region", "orders", "revenue", "share"]]
    for region in REGIONS:
        rows = [o for o in orders[1:] if o[1] == region]
        revenue = round(sum(o[3] * o[4] for o in rows), 2)
        regions.append([region, len(rows), revenue, round(len(rows) / max(1, len(orders) - 1), 4)])
    return [("Orders", orders), ("Regions", regions)]


def hours(rng, i):
    week = dt.date(2024, 1, 1) + dt.timedelta(weeks=i % 52)
    staff = sorted({person(rng) for _ in range(rng.randrange(15, 80))})
    rows = [["employee", "team", "mon", "tue", "wed", "thu", "fri", "week", "approved"]]
    for name in staff:
        rows.append([name, rng.choice(TEAMS)] +
                    [round(rng.choice([0, 4, 7.5, 8, 8, 8, 9.25]), 2) for _ in range(5)] +
                    [week, rng.random() < 0.9])
    mail = [["employee", "mail"]] + [[n, n.lower().replace(" ", ".") + "@example.com"] for n in staff]
    return [("Week", rows), ("Staff", mail)]


def stock(rng, i):
    rows = [["sku", "description", "category", "supplier", "location", "on_hand", "reserved",
             "reorder_at", "unit_cost", "currency", "last_count", "discontinued"]]
    for r in range(rng.randrange(80, 600)):
        product = rng.choice(PRODUCTS)
        rows.append([f"SKU{i:04d}{r:04d}", f"{product} {rng.choice(['zinc', 'steel', 'brass'])}",
                     product.split("-")[0], rng.choice(SUPPLIERS), f"Aisle {rng.randrange(1, 30)}",
                     rng.randrange(0, 5000), rng.randrange(0, 200), rng.randrange(10, 500),
                     round(rng.uniform(0.01, 250), 3), rng.choice(["EUR", "USD", "SEK"]),
                     dt.datetime(2024, 1, 1, 8) + dt.timedelta(hours=rng.randrange(8000)),
                     rng.random() < 0.05])
    return [("Stock", rows)]


def budget(rng, i):
    lines = ["Salaries", "Rent", "Energy", "Travel", "Training", "Licences", "Hardware",
             "Marketing", "Consulting", "Insurance"]
    plan = [["line"] + MONTHS]
    actual = [["line"] + MONTHS]
    for n in range(30):
        name = f"{lines[n % len(lines)]} {n // len(lines) + 1}"
        base = rng.uniform(500, 50000)
        plan.append([name] + [round(base, 0) for _ in MONTHS])
        actual.append([name] + [round(base * rng.uniform(0.8, 1.2), 2) for _ in MONTHS])
    notes = [["date", "author", "note"]]
    for n in range(10):
        notes.append([dt.date(2024, 1 + n, 15), person(rng),
                      "Forecast revised after the quarterly review; see the minutes for the "
                      f"reasons behind line {rng.randrange(1, 31)}."])
    return [("Plan", plan), ("Actual", actual), ("Notes", notes)]


KINDS = [("sales", sales, ("xlsx", "xls")), ("hours", hours, ("xls",)),
         ("stock", stock, ("xlsx",)), ("budget", budget, ("xlsx", "xls"))]


def write_xlsx(path, sheets):
    import openpyxl
    book = openpyxl.Workbook()
    book.remove(book.active)
    for title, rows in sheets:
        sheet = book.create_sheet(title)
        for row in rows:
            sheet.append(row)
        for cell in sheet[1]:
            cell.font = openpyxl.styles.Font(bold=True)
    book.save(path)


def write_xls(path, sheets):
    import xlwt
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    stamp = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
    bold = xlwt.easyxf("font: bold on")
    book = xlwt.Workbook(encoding="utf-8")
    for title, rows in sheets:
        sheet = book.add_sheet(title)
        for r, row in enumerate(rows):
            for c, value in enumerate(row):
                if isinstance(value, dt.datetime):
                    sheet.write(r, c, value, stamp)
                elif isinstance(value, dt.date):
                    sheet.write(r, c, value, date)
                else:
                    sheet.write(r, c, value, bold if r == 0 else xlwt.Style.default_style)
    book.save(path)


def make(job):
    folder, i = job
    name, build, extensions = KINDS[i % len(KINDS)]
    extension = extensions[(i // len(KINDS)) % len(extensions)]
    path = os.path.join(folder, f"{name}-{i:04d}.{extension}")
    if os.path.exists(path):
        return
    sheets = build(random.Random(i), i)
    temporary = path + ".part"
    (write_xlsx if extension == "xlsx" else write_xls)(temporary, sheets)
    os.replace(temporary, path)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/tmp/batch"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    os.makedirs(folder, exist_ok=True)
    with multiprocessing.Pool(2) as pool:
        pool.map(make, [(folder, i) for i in range(count)], chunksize=16)


if __name__ == "__main__":
    main()
