#!/usr/bin/env bash
# Unsquash speed: whole-process wall time of `packtool SET` for the squashed
# 250 MB chromosome (squashed once), written to /dev/null and to a file,
# best of 5 runs, as MB/s of FASTA written. The file is removed before each
# run, so that freeing the previous run's pages is not counted.
set -euo pipefail
: "${BENCH_DATA:?}" "${BENCH_BUILD:?}" "${PACKTOOL:?}"
bash "$(dirname "$0")/data.sh"
out="$BENCH_DATA/unsquash"
mkdir -p "$out"
base="$out/chrom250.fa"
[ -s "$base.vld" ] || "$PACKTOOL" "$out" "$BENCH_DATA/chrom250.fa" 2> /dev/null
cat "$base.2bpb" "$base.vld" > /dev/null  # into the page cache
fasta="$out/chrom250.unsquashed.fa"
"$PACKTOOL" "$base" > "$fasta" 2> /dev/null
bytes=$(stat -c %s "$fasta")
for target in /dev/null "$fasta"; do
  best=""
  for _ in 1 2 3 4 5; do
    [ "$target" = /dev/null ] || rm -f "$target"
    start=$(date +%s.%N)
    "$PACKTOOL" "$base" > "$target" 2> /dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  label=$([ "$target" = /dev/null ] && echo "to /dev/null" || echo "to a file")
  awk -v n="$label" -v b="$bytes" -v t="$best" \
    'BEGIN { printf "unsquash chrom250.fa %-12s %6.0f MB in %.3f s: %6.0f MB/s\n", n, b / 1e6, t, b / 1e6 / t }'
done
rm -f "$fasta"
