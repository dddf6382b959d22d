#!/usr/bin/env bash
# Every value into Python lists, tabulon against xlrd, in alternating pairs:
# a shared machine drifts, and a ratio taken pair by pair drifts less.
# Prints the medians of CPU (user + system), wall and peak memory of each,
# and of the per-pair CPU ratio tabulon / xlrd.
# Usage: bench/python_pairs.sh [PAIRS] [WORKBOOK]   (defaults: 11, /tmp/tabulon-bench.xls)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-11}
book=${2:-/tmp/tabulon-bench.xls}
[ -f "$book" ] || /usr/bin/python3 bench/make_workbook.py "$book"
export TABULON_LIBRARY=${TABULON_LIBRARY:-$PWD/build/libtabulon.so} PYTHONPATH=$PWD/python
# An installed package, like Debian's xlrd, runs from compiled bytecode.
/usr/bin/python3 -m compileall -q python/tabulon
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for _ in $(seq "$pairs"); do
  /usr/bin/time -a -o "$log" -f 'tabulon %U %S %e %M' \
    /usr/bin/python3 bench/python_read_all.py tabulon "$book" > /dev/null
  /usr/bin/time -a -o "$log" -f 'xlrd %U %S %e %M' \
    /usr/bin/python3 bench/xlrd_read_all.py "$book" > /dev/null
done
/usr/bin/python3 - "$log" <<'EOF'
import statistics, sys
runs = {"tabulon": [], "xlrd": []}
for line in open(sys.argv[1]):
    name, user, system, wall, peak = line.split()
    runs[name].append((float(user) + float(system), float(wall), int(peak) / 1024))
for name, r in runs.items():
    print(f"{name:8} cpu {statistics.median(x[0] for x in r):.3f} s  "
          f"wall {statistics.median(x[1] for x in r):.3f} s  "
          f"peak {statistics.median(x[2] for x in r):.0f} MB")
ratios = [a[0] / b[0] for a, b in zip(runs["tabulon"], runs["xlrd"])]
print(f"cpu ratio tabulon/xlrd: median {statistics.median(ratios):.3f} "
      f"({min(ratios):.3f} to {max(ratios):.3f}), {1 / statistics.median(ratios):.1f} times faster")
EOF
