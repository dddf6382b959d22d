#!/bin/sh
# The streaming benchmark: `tabulon cat` of a tall .xlsx to /dev/null beside
# `unzip -p` of its sheet part (the inflate floor), each on two cores, with
# its peak memory (resident set) and wall time from /usr/bin/time -v.
#   bench/stream_cat.sh BOOK.xlsx [TABULON] [-- CAT-OPTIONS...]
# TABULON defaults to build/tools/tabulon. Make the book with
# bench/make_tall_xlsx.py.
set -e
book=$1
shift
tool=build/tools/tabulon
if [ $# -gt 0 ] && [ "$1" != "--" ]; then tool=$1; shift; fi
[ "${1:-}" = "--" ] && shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
measure() {  # label, command...
  label=$1
  shift
  /usr/bin/time -v taskset -c 0,1 "$@" >/dev/null 2>"$log" || { cat "$log" >&2; exit 1; }
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$log")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
  printf '%-28s peak %6s MB  wall %s\n' "$label" "$peak" "$wall"
}
part=$(unzip -Z1 "$book" | grep -m1 '^xl/worksheets/sheet1\.\(xml\|bin\)$')
measure "unzip -p $part" unzip -p "$book" "$part"
measure "tabulon cat $*" "$tool" cat "$book" "$@"
