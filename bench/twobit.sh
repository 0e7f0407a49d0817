#!/usr/bin/env bash
# .2bit writing and reading next to packtool's own squash, the commands of
# each row timed in one hyperfine run:
#   chrom250 (250 MB, one record):
#     squash FASTA        packtool OUT chrom250.fa
#     --2bit from FASTA   packtool --2bit chrom250.2bit chrom250.fa   (target: <= 1.3 x squash FASTA)
#     squash .2bit        packtool OUT chrom250.2bit                  (target: <= 1.0 x squash FASTA)
#   assembly100k (250 MB, 100,000 records):
#     --2bit from set     packtool --2bit assembly100k.2bit SET        (target: < 0.5 s)
# Run by bench/compare.sh, or alone: bash bench/twobit.sh
set -euo pipefail
cd "$(dirname "$0")/.."

command -v hyperfine > /dev/null || { echo "twobit.sh: missing hyperfine; install it with: apt-get install hyperfine" >&2; exit 1; }
source bench/setup.sh
[ -s "$BENCH_DATA/assembly100k.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$BENCH_DATA/assembly100k.fa" 250 100000
out="$BENCH_DATA/squashed"
twobit="$BENCH_DATA/twobit"
results="$BENCH_DATA/twobit-results"
mkdir -p "$out" "$twobit" "$results"
chrom="$BENCH_DATA/chrom250.fa"
[ -s "$out/assembly100k.fa.vld" ] || "$PACKTOOL" -q "$out" "$BENCH_DATA/assembly100k.fa"
[ -s "$twobit/chrom250.2bit" ] || "$PACKTOOL" -q --2bit "$twobit/chrom250.2bit" "$chrom"
for file in "$chrom" "$twobit/chrom250.2bit" "$out/assembly100k.fa".*; do read_into_page_cache "$file"; done

median() { awk -F, -v c="$2" 'NR > 1 && $1 == c { print $4 }' "$1"; }
csv="$results/chrom250.csv"
# Each squash starts without the set of the run before, as in bench/compare.sh.
hyperfine -N -w 2 -r "$RUNS" --style none --export-csv "$csv" \
  -n "squash FASTA" --prepare "rm -f $out/chrom250.fa.2bpb $out/chrom250.fa.vld $out/chrom250.fa.extra" \
  "$PACKTOOL -q $out $chrom" \
  -n "2bit from FASTA" --prepare "rm -f $twobit/written.2bit" "$PACKTOOL -q --2bit $twobit/written.2bit $chrom" \
  -n "squash .2bit" --prepare "rm -f $out/chrom250.2bit.2bpb $out/chrom250.2bit.vld $out/chrom250.2bit.extra" \
  "$PACKTOOL -q $out $twobit/chrom250.2bit" > /dev/null 2>&1
csv2="$results/assembly.csv"
hyperfine -N -w 2 -r "$RUNS" --style none --export-csv "$csv2" \
  -n "2bit from set" --prepare "rm -f $twobit/assembly100k.2bit" \
  "$PACKTOOL -q --2bit $twobit/assembly100k.2bit $out/assembly100k.fa" > /dev/null 2>&1

squash=$(median "$csv" "squash FASTA")
echo
echo ".2bit, chrom250 (250 MB, one record) and the 100,000-record assembly set:"
for label in "squash FASTA" "2bit from FASTA" "squash .2bit"; do
  printf '%-34s %8.3f s\n' "$label" "$(median "$csv" "$label")"
done
printf '%-34s %8.3f s\n' "--2bit from set (assembly100k)" "$(median "$csv2" "2bit from set")"
awk -v w="$(median "$csv" "2bit from FASTA")" -v s="$squash" \
  'BEGIN { printf "target: --2bit from FASTA <= 1.3 x squash FASTA:      %.2f x  %s\n", w / s, w <= 1.3 * s ? "met" : "MISSED" }'
awk -v r="$(median "$csv" "squash .2bit")" -v s="$squash" \
  'BEGIN { printf "target: squash .2bit <= 1.0 x squash FASTA:           %.2f x  %s\n", r / s, r <= s ? "met" : "MISSED" }'
awk -v a="$(median "$csv2" "2bit from set")" \
  'BEGIN { printf "target: --2bit from the assembly set < 0.5 s:        %.3f s  %s\n", a, a < 0.5 ? "met" : "MISSED" }'
