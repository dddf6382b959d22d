#!/usr/bin/env bash
# Times tabulon convert's batch form on a folder of small workbooks: every
# sheet to CSV with --jobs 2 against --jobs 1, in alternating pairs on two
# processors (bench/pairs.sh; A is --jobs 2, B --jobs 1).
# The folder is written by make_batch_folder.py when missing (1,000 reports
# of four kinds, .xlsx and .xls); CPUS picks the two processors.
# Usage: bench/batch_convert.sh [FOLDER [PAIRS [CPUS]]]   (default /tmp/batch 9 0,1)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-/tmp/batch}
pairs=${2:-9}
cpus=${3:-0,1}
tool=$PWD/build/tools/tabulon
[ -x "$tool" ] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null; cmake --build build -j4 --target tabulon_cli; }
[ -d "$folder" ] || /usr/bin/python3 bench/make_batch_folder.py "$folder"
work=$(mktemp -d "${TMPDIR:-/tmp}/tabulon-batch-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "$(ls "$folder" | wc -l) workbooks, $(du -sh "$folder" | cut -f1), processors $cpus"
run() {  # JOBS: one whole batch into a fresh folder
  echo "rm -rf '$work/out$1'; exec taskset -c $cpus '$tool' convert --outdir '$work/out$1' --to csv -s all --jobs $1 '$folder'/* 2>/dev/null"
}
bench/pairs.sh "$pairs" "$(run 2)" "$(run 1)"
