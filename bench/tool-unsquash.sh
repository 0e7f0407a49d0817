#!/usr/bin/env bash
# Unsquash speed: whole-process wall time of `packtool SET` for the squashed
# 250 MB chromosome (squashed once), written to /dev/null and to a file,
# best of 5 runs, as MB/s of FASTA written. The file is removed before each
# run, so that freeing the previous run's pages is not counted.
set -euo pipefail
: "${BENCH_DATA:?}" "${BENCH_BUILD:?}" "${PACKTOOL:?}"
source "$(dirname "$0")/best-time.sh"
bash "$(dirname "$0")/data.sh"
out="$BENCH_DATA/unsquash"
mkdir -p "$out"
base="$out/chrom250.fa"
[ -s "$base.vld" ] || "$PACKTOOL" "$out" "$BENCH_DATA/chrom250.fa" 2> /dev/null
cat "$base.2bpb" "$base.vld" > /dev/null  # into the page cache
fasta="$out/chrom250.unsquashed.fa"
unsquash_to() { "$PACKTOOL" "$base" > "$1" 2> /dev/null; }
remove_fasta() { rm -f "$fasta"; }
unsquash_to "$fasta"
bytes=$(stat -c %s "$fasta")
report() {  # label seconds
  awk -v n="$1" -v b="$bytes" -v t="$2" \
    'BEGIN { printf "unsquash chrom250.fa %-12s %6.0f MB in %.3f s: %6.0f MB/s\n", n, b / 1e6, t, b / 1e6 / t }'
}
report "to /dev/null" "$(best_time 5 true unsquash_to /dev/null)"
report "to a file" "$(best_time 5 remove_fasta unsquash_to "$fasta")"
remove_fasta
