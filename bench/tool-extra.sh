#!/usr/bin/env bash
# The set's extra file: its size beside the .2bpb, and what writing it costs
# squash (best of 5 runs with and without --no-extra), on the generated
# soft-masked benchmark files (lower-case runs and N blocks); then the extra
# files of a generated human-sized genome (3.1 GB, 25 records) squashed
# per record (skipped with GENOME=0).
#
# For the cost against a build from before the extra file, run the same
# squash of both with hyperfine, e.g.
#   hyperfine -N -w 3 -r 30 --prepare 'rm -rf o && mkdir o' 'OLD -q o chrom250.fa' 'NEW -q o chrom250.fa'
set -euo pipefail
: "${BENCH_DATA:?}" "${BENCH_BUILD:?}" "${PACKTOOL:?}"
source "$(dirname "$0")/best-time.sh"
source "$(dirname "$0")/page-cache.sh"
bash "$(dirname "$0")/data.sh"
out="$BENCH_DATA/squashed-extra"
mkdir -p "$out"
for name in chrom250.fa assembly250.fa; do
  input="$BENCH_DATA/$name"
  read_into_page_cache "$input"
  remove_set() { rm -f "$out/$name".{2bpb,vld,idx,extra}; }
  with_extra() { "$PACKTOOL" -q "$out" "$input"; }
  without_extra() { "$PACKTOOL" -q --no-extra "$out" "$input"; }
  plain=$(best_time 5 remove_set without_extra)
  extra=$(best_time 5 remove_set with_extra)
  awk -v n="$name" -v p="$plain" -v e="$extra" -v x="$(stat -c %s "$out/$name.extra")" \
    -v b="$(stat -c %s "$out/$name.2bpb")" \
    'BEGIN { printf "squash %-16s %.3f s, %.3f s with --no-extra; extra file %d bytes, %.2f%% of the .2bpb\n",
             n, e, p, x, 100 * x / b }'
done
if [ "${GENOME:-1}" != 0 ]; then
  genome="$BENCH_DATA/genome3100.fa"
  [ -s "$genome" ] || "$BENCH_BUILD/bench/makeFasta" "$genome" 3100 25 7
  sets="$BENCH_DATA/genome3100-sets"
  rm -rf "$sets" && mkdir -p "$sets"
  "$PACKTOOL" -q --per-record "$sets" "$genome"
  extra=$(cat "$sets"/*.extra | wc -c)
  packed=$(cat "$sets"/*.2bpb | wc -c)
  awk -v x="$extra" -v b="$packed" -v n="$(ls "$sets"/*.extra | wc -l)" \
    'BEGIN { printf "genome3100.fa --per-record: %d extra files, %d bytes, %.2f%% of the .2bpb files (%d bytes)\n",
             n, x, 100 * x / b, b }'
fi
