#!/usr/bin/env bash
# Squash speed: whole-process wall time of `packtool OUT FILE` on page-cached
# generated FASTA, best of 5 runs, as MB/s of input.
set -euo pipefail
: "${BENCH_DATA:?}" "${BENCH_BUILD:?}" "${PACKTOOL:?}"
bash "$(dirname "$0")/data.sh"
out="$BENCH_DATA/squashed"
mkdir -p "$out"
for name in chrom250.fa assembly250.fa; do
  input="$BENCH_DATA/$name"
  bytes=$(stat -c %s "$input")
  cat "$input" > /dev/null  # into the page cache
  best=""
  for _ in 1 2 3 4 5; do
    start=$(date +%s.%N)
    "$PACKTOOL" "$out" "$input" 2> /dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf 'squash %-16s %6.0f MB in %.3f s: %6.0f MB/s\n' "$name" "$(echo "$bytes / 1000000" | bc -l)" "$best" \
    "$(echo "$bytes / 1000000 / $best" | bc -l)"
done
