#!/usr/bin/env bash
# Squash speed: whole-process wall time of `packtool OUT FILE` on page-cached
# generated FASTA, best of 5 runs, as MB/s of input. The previous run's set is
# removed before each run, so that freeing its pages is not counted.
set -euo pipefail
: "${BENCH_DATA:?}" "${BENCH_BUILD:?}" "${PACKTOOL:?}"
source "$(dirname "$0")/best-time.sh"
source "$(dirname "$0")/page-cache.sh"
bash "$(dirname "$0")/data.sh"
out="$BENCH_DATA/squashed"
mkdir -p "$out"
for name in chrom250.fa assembly250.fa; do
  input="$BENCH_DATA/$name"
  bytes=$(stat -c %s "$input")
  read_into_page_cache "$input"
  remove_set() { rm -f "$out/$name".{2bpb,vld,idx,extra}; }
  squash_quietly() { "$PACKTOOL" "$out" "$input" 2> /dev/null; }
  best=$(best_time 5 remove_set squash_quietly)
  awk -v n="$name" -v b="$bytes" -v t="$best" \
    'BEGIN { printf "squash %-16s %6.0f MB in %.3f s: %6.0f MB/s\n", n, b / 1e6, t, b / 1e6 / t }'
done
