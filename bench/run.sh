#!/usr/bin/env bash
# Times the reference workload: open the benchmark workbook and read every
# cell as text (length, then text), against other readers on the same file.
# Usage: bench/run.sh [WORKBOOK]   (default: generated into /tmp once)
set -euo pipefail
cd "$(dirname "$0")/.."
book=${1:-/tmp/tabulon-bench.xls}
if [ ! -f "$book" ]; then
  echo "generating $book (xlwt) ..."
  /usr/bin/python3 bench/make_workbook.py "$book"
fi
[ -x build/bench/read_all ] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null; cmake --build build --target read_all; }
measure() {
  local label=$1; shift
  /usr/bin/time -f "$label: %e s wall, %M KB peak" "$@" > /dev/null
}
measure tabulon build/bench/read_all "$book"
command -v xls2csv >/dev/null && measure "xls2csv" xls2csv "$book"
/usr/bin/python3 -c 'import xlrd' 2>/dev/null && measure "xlrd" /usr/bin/python3 bench/xlrd_read_all.py "$book"
[ -x build/bench/freexl_read_all ] && measure "FreeXL" build/bench/freexl_read_all "$book"
exit 0
