#!/bin/sh
# Compares what two builds of the tabulon command write for the same
# workbooks: cat in every format and value mode (with --header, --all-sheets
# and --skip-empty-rows) and convert to UTF-8 CSV, HTML and XML, formatted
# and display. Prints each difference; exits 1 when there is one.
#   scripts/compare-tools.sh OLD-TABULON NEW-TABULON FILE-OR-FOLDER...
old=$1 new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0 runs=0
run() {  # label, then the arguments after the tool
  label=$1
  shift
  "$old" "$@" >"$work/old" 2>"$work/old.err"; a=$?
  "$new" "$@" >"$work/new" 2>"$work/new.err"; b=$?
  runs=$((runs + 1))
  if [ $a != $b ] || ! cmp -s "$work/old" "$work/new"; then
    echo "DIFFERS ($a/$b): $label"
    status=1
  fi
}
convert() {  # file, format, values
  for tool in old new; do
    t=$old; [ $tool = new ] && t=$new
    "$t" convert "$1" "$work/$tool.$2" -s all --values "$3" >/dev/null 2>&1
    echo $? >"$work/$tool.rc"
  done
  runs=$((runs + 1))
  for f in "$work"/old*."$2"; do
    [ -e "$f" ] || continue
    g=$(echo "$f" | sed "s|/old|/new|")
    cmp -s "$f" "$g" || { echo "DIFFERS: convert $1 $2 $3 ($(basename "$f"))"; status=1; }
  done
  cmp -s "$work/old.rc" "$work/new.rc" || { echo "DIFFERS: convert $1 $2 $3 (exit)"; status=1; }
  rm -f "$work"/old*."$2" "$work"/new*."$2"
}
for given in "$@"; do
  if [ -d "$given" ]; then set -- $(find "$given" -type f \( -name '*.xls' -o -name '*.xl[st][xmb]' -o -name '*.xlw' \) | sort)
  else set -- "$given"; fi
  for file in "$@"; do
    for values in display formatted raw; do
      for format in csv tsv json ndjson; do
        run "cat $file -f $format --values $values -a" cat "$file" -f $format --values $values -a
      done
      run "cat $file -f ndjson --header --values $values" cat "$file" -f ndjson --header --values $values
      run "cat $file -f json --skip-empty-rows --values $values" cat "$file" -f json --skip-empty-rows --values $values
    done
    for format in csv html xml; do
      for values in formatted display; do convert "$file" $format $values; done
    done
  done
done
echo "$runs comparisons"
exit $status
