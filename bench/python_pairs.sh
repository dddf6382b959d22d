#!/usr/bin/env bash
# Every value into Python lists, tabulon (A) against xlrd (B) doing the same, in
# alternating pairs through bench/pairs.sh.
# Usage: bench/python_pairs.sh [PAIRS] [WORKBOOK]   (defaults: 11, /tmp/tabulon-bench.xls)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-11}
book=${2:-/tmp/tabulon-bench.xls}
[ -f "$book" ] || /usr/bin/python3 bench/make_workbook.py "$book"
export TABULON_LIBRARY=${TABULON_LIBRARY:-$PWD/build/libtabulon.so} PYTHONPATH=$PWD/python
# An installed package, like Debian's xlrd, runs from compiled bytecode.
/usr/bin/python3 -m compileall -q python/tabulon
exec bench/pairs.sh "$pairs" "/usr/bin/python3 bench/python_read_all.py tabulon '$book'" \
  "/usr/bin/python3 bench/python_read_all.py xlrd '$book'"
