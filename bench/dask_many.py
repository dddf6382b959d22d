#!/usr/bin/python3
"""Times tabulon.dask.read_excel(...).to_csv over many small workbooks on a
LocalCluster of one worker process and of two (one thread each).

    bench/dask_many.py [COUNT [ROWS]]          # default 200 reports of 200 rows
    bench/dask_many.py --folder DIR [--workers N] [--runs R] [--saturation S]

The first form writes COUNT reports of one shape (openpyxl, Debian's
python3-openpyxl) once to /tmp/tabulon-dask-bench-COUNTxROWS/ and reads them
with one read_excel.  The second reads a folder that make_batch_folder.py
wrote: each kind of report (the name before the first '-') is one
read_excel, .xlsx and .xls together, and every kind goes to CSV in one
compute.  Each run writes to a fresh folder; the best of R runs after a
warm-up is shown (--runs 0: one run, no warm-up).  With --workers only that
cluster runs, so that the whole process can be timed from outside.
--saturation sets distributed.scheduler.worker-saturation (default: Dask's).
"""
import argparse
import datetime as dt
import glob
import os
import random
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

import dask  # noqa: E402
import tabulon.dask  # noqa: E402


def make(folder, count, rows):
    import openpyxl
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(7)
    regions = ["North", "South", "East", "West", "Centre"]
    for i in range(count):
        path = os.path.join(folder, f"report-{i:04d}.xlsx")
        if os.path.exists(path):
            continue
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Sales"
        ws.append(["order", "region", "product", "quantity", "price", "date", "paid"])
        for r in range(rows):
            ws.append([i * rows + r, rng.choice(regions), f"P-{rng.randrange(500):03d}",
                       rng.randrange(1, 50), round(rng.uniform(1, 900), 2),
                       dt.date(2024, 1, 1) + dt.timedelta(days=rng.randrange(365)),
                       rng.random() < 0.8])
        wb.save(path + ".tmp")
        os.replace(path + ".tmp", path)


def kinds(folder):
    """(kind, patterns) for each kind of report in a make_batch_folder.py folder."""
    names = sorted({os.path.basename(p).split("-")[0] for p in glob.glob(f"{folder}/*-*.xls*")})
    for name in names:
        yield name, [p for p in (f"{folder}/{name}-*.xlsx", f"{folder}/{name}-*.xls")
                     if glob.glob(p)]


def convert(groups, out):
    writes = [tabulon.dask.read_excel(patterns).to_csv(os.path.join(out, f"{name}-*.csv"),
                                                      index=False, compute=False)
              for name, patterns in groups]
    dask.compute(*writes)


def run(groups, workers, runs):
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, processes=True, threads_per_worker=1,
                      dashboard_address=None) as cluster, Client(cluster):
        best = None
        for attempt in range(runs + 1 if runs else 1):
            out = tempfile.mkdtemp(prefix="tabulon-dask-out-")
            start = time.perf_counter()
            convert(groups, out)
            took = time.perf_counter() - start
            shutil.rmtree(out)
            if (attempt or not runs) and (best is None or took < best):
                best = took
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("count", nargs="?", type=int, default=200)
    parser.add_argument("rows", nargs="?", type=int, default=200)
    parser.add_argument("--folder")
    parser.add_argument("--workers", type=int)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--saturation")
    args = parser.parse_args()
    if args.saturation:
        value = args.saturation if args.saturation == "inf" else float(args.saturation)
        dask.config.set({"distributed.scheduler.worker-saturation": value})
    if args.folder:
        groups = list(kinds(os.path.abspath(args.folder)))
        what = f"{sum(len(glob.glob(p)) for _, ps in groups for p in ps)} workbooks of " \
               f"{len(groups)} kinds"
    else:
        folder = f"/tmp/tabulon-dask-bench-{args.count}x{args.rows}"
        make(folder, args.count, args.rows)
        groups = [("part", [os.path.join(folder, "report-*.xlsx")])]
        what = f"{args.count} workbooks x {args.rows} rows"
    if args.workers:
        took = run(groups, args.workers, args.runs)
        print(f"{what}: {args.workers} worker(s) {took:.2f} s")
        return
    one = run(groups, 1, args.runs)
    two = run(groups, 2, args.runs)
    print(f"{what}: 1 worker {one:.2f} s, 2 workers {two:.2f} s, speed-up {one / two:.2f}x")


if __name__ == "__main__":
    main()
