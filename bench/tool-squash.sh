#!/usr/bin/env bash
# Squash speed: whole-process wall time of `packtool OUT FILE` on page-cached
# generated FASTA, best of 5 runs, as MB/s of input. The previous run's set is
# removed before each run, so that freeing its pages is not counted. Then the
# set's extra file: the same squash with --no-extra, and the extra file's size
# beside the .2bpb; and the extra files of a generated human-sized genome
# (3.1 GB, 25 records, soft-masked) squashed per record (skipped with GENOME=0).
#
# For the cost against a build from before the extra file, time both on the
# same input with hyperfine, e.g.
#   hyperfine -N -w 3 -r 30 --prepare 'rm -rf o && mkdir o' 'OLD -q o chrom250.fa' 'NEW -q o chrom250.fa'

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
  extra=$(stat -c %s "$out/$name.extra") packed=$(stat -c %s "$out/$name.2bpb")
  without_extra() { "$PACKTOOL" -q --no-extra "$out" "$input"; }
  awk -v n="$name" -v t="$(best_time 5 remove_set without_extra)" -v x="$extra" -v b="$packed" \
    'BEGIN { printf "squash %-16s --no-extra %.3f s; extra file %d bytes, %.2f%% of the .2bpb\n", n, t, x, 100 * x / b }'
done
if [ "${GENOME:-1}" != 0 ]; then
  genome="$BENCH_DATA/genome3100.fa"
  [ -s "$genome" ] || "$BENCH_BUILD/bench/makeFasta" "$genome" 3100 25 7
  sets="$BENCH_DATA/genome3100-sets"
  rm -rf "$sets" && mkdir -p "$sets"
  "$PACKTOOL" -q --per-record "$sets" "$genome"
  awk -v x="$(cat "$sets"/*.extra | wc -c)" -v b="$(cat "$sets"/*.2bpb | wc -c)" \
    'BEGIN { printf "genome3100.fa --per-record: extra files %d bytes, %.2f%% of the .2bpb files (%d bytes)\n", x, 100 * x / b, b }'
fi
