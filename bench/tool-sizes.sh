#!/usr/bin/env bash
# Size report speed: whole-process wall time of `packtool DIR` for a
# directory of 100,000 small sets (only the .vld files, all the report
# reads), best of 3 runs.
set -euo pipefail
: "${BENCH_DATA:?}" "${PACKTOOL:?}"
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
best=""
for _ in 1 2 3; do
  start=$(date +%s.%N)
  "$PACKTOOL" "$dir" > /dev/null 2> /dev/null
  end=$(date +%s.%N)
  t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
done
awk -v n="$count" -v t="$best" \
  'BEGIN { printf "size report of %d sets in %.3f s: %.0f sets/s\n", n, t, n / t }'
