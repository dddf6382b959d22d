#!/usr/bin/env bash
# Times two commands in alternating pairs (A B A B ...) under GNU time: a
# shared machine drifts, and a ratio taken pair by pair drifts less.
# Prints the medians of CPU (user + system), wall and peak memory of each,
# the quickest run of each and their ratio, and the medians of the per-pair
# ratios A / B. Each command is one string run by sh;
# its output is discarded.
# Usage: bench/pairs.sh PAIRS 'COMMAND A' 'COMMAND B'
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PAIRS 'COMMAND A' 'COMMAND B'" >&2; exit 2; }
pairs=$1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# One run unmeasured each, so both start with warm caches.
sh -c "$2" > /dev/null
sh -c "$3" > /dev/null
for _ in $(seq "$pairs"); do
  /usr/bin/time -a -o "$log" -f 'A %U %S %e %M' sh -c "$2" > /dev/null
  /usr/bin/time -a -o "$log" -f 'B %U %S %e %M' sh -c "$3" > /dev/null
done
/usr/bin/python3 - "$log" "$2" "$3" <<'PY'
import statistics, sys
runs = {"A": [], "B": []}
for line in open(sys.argv[1]):
    name, user, system, wall, peak = line.split()
    runs[name].append((float(user) + float(system), float(wall), int(peak) / 1024))
for name, command in (("A", sys.argv[2]), ("B", sys.argv[3])):
    r = runs[name]
    print(f"{name}: cpu {statistics.median(x[0] for x in r):.3f} s  "
          f"wall {statistics.median(x[1] for x in r):.3f} s  "
          f"peak {statistics.median(x[2] for x in r):.0f} MB  "
          f"(quickest: cpu {min(x[0] for x in r):.3f} s)  ({command})")
# The quickest run of each is the one the machine disturbed least.
quick = [min(x[0] for x in runs[n]) for n in ("A", "B")]
if quick[1] > 0:
    print(f"quickest runs, cpu A/B: {quick[0] / quick[1]:.3f}")
for i, what in ((0, "cpu"), (1, "wall")):
    ratios = [a[i] / b[i] for a, b in zip(runs["A"], runs["B"]) if b[i] > 0]
    if ratios:
        print(f"{what} ratio A/B: median {statistics.median(ratios):.3f} "
              f"({min(ratios):.3f} to {max(ratios):.3f}) over {len(ratios)} pairs")
PY
