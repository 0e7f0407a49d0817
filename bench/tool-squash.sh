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
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  awk -v n="$name" -v b="$bytes" -v t="$best" \
    'BEGIN { printf "squash %-16s %6.0f MB in %.3f s: %6.0f MB/s\n", n, b / 1e6, t, b / 1e6 / t }'
done
