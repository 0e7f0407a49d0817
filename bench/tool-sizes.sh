#!/usr/bin/env bash
# Size report speed: whole-process wall time of `packtool DIR` for a
# directory of 100,000 small sets (only the .vld files, all the report
# reads), best of 3 runs.
set -euo pipefail
: "${BENCH_DATA:?}" "${PACKTOOL:?}"
source "$(dirname "$0")/best-time.sh"
dir="$BENCH_DATA/sizes100k"
count=100000
if [ ! -e "$dir/.complete" ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  # One set's region file: a comment line and the records (0, 999), (1010, 4099).
  for ((i = 0; i < count; i++)); do
    printf '>set %d\n\0\0\0\0\347\3\0\0\362\3\0\0\3\20\0\0' "$i" > "$dir/set$i.fa.vld"
  done
  touch "$dir/.complete"
fi
lines=$("$PACKTOOL" "$dir" 2> /dev/null | grep -c '>4100<')
[ "$lines" -eq "$count" ] || { echo "size report gave $lines of $count entries" >&2; exit 1; }
report_sizes() { "$PACKTOOL" "$dir" > /dev/null 2> /dev/null; }
awk -v n="$count" -v t="$(best_time 3 true report_sizes)" \
  'BEGIN { printf "size report of %d sets in %.3f s: %.0f sets/s\n", n, t, n / t }'
