#!/usr/bin/env bash
# The outputs other tools take, next to those tools, the commands of each row
# timed in one hyperfine run (same output checked first):
#   genome3200 (3.2 GB, 25 records, as --per-record sets):
#     --stats DIR                 vs  seqkit stats -a -T genome3200.fa       (target: >= 10 x faster)
#   chrom250 (250 MB, one record, as a set):
#     --records --bgzf (+ .fai, .gzi), --dict, --sizes
#                                 vs  bgzip -@ N of the FASTA alone          (target: <= 1.5 x its time)
#     --fetch of 100,000 BED regions on chrom250.2bit, read in place
#                                 vs  py2bit, the same regions in one process (same bytes)
# Run by bench/compare.sh, or alone: bash bench/interop.sh (JOBS=N threads, default 8).
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in hyperfine seqkit bgzip; do
  command -v "$tool" > /dev/null || { echo "interop.sh: missing $tool; install it with: apt-get install hyperfine seqkit tabix" >&2; exit 1; }
done
/usr/bin/python3 -c "import py2bit" 2> /dev/null || { echo "interop.sh: missing py2bit; apt-get install python3-py2bit" >&2; exit 1; }
source bench/setup.sh
threads=${JOBS:-8}
work="$BENCH_DATA/interop"
mkdir -p "$work/genome" "$work/out"
[ -s "$BENCH_DATA/genome3200.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$BENCH_DATA/genome3200.fa" 3200 25
[ -s "$work/genome/scaffold_1.vld" ] || "$PACKTOOL" -q --per-record "$work/genome" "$BENCH_DATA/genome3200.fa"
[ -s "$work/chrom250.fa.vld" ] || "$PACKTOOL" -q "$work" "$BENCH_DATA/chrom250.fa"
[ -s "$work/chrom250.2bit" ] || "$PACKTOOL" -q --2bit "$work/chrom250.2bit" "$BENCH_DATA/chrom250.fa"
[ -s "$work/regions100k.bed" ] || awk -v seed=32 'BEGIN { srand(seed); for (i = 0; i < 100000; i++) {
    b = int(rand() * 245900000); printf "scaffold_1\t%d\t%d\n", b, b + 1 + int(rand() * 1000) } }' > "$work/regions100k.bed"
for file in "$BENCH_DATA/genome3200.fa" "$BENCH_DATA/chrom250.fa" "$work/chrom250.2bit" "$work"/chrom250.fa.* "$work"/genome/*; do
  read_into_page_cache "$file"
done

# The same figures first: seqkit's columns against ours, py2bit's bytes against ours.
ours=$("$PACKTOOL" --stats "$work/genome" | awk -F'\t' 'NR == 2 { print $2, $3, $4, $5, $6, $7, $8, $10 }')
theirs=$(seqkit stats -a -T "$BENCH_DATA/genome3200.fa" | awk -F'\t' 'NR == 2 { print $4, $5, $6, $7, $8, $12, $13, $16 }')
[ "$ours" = "$theirs" ] || { echo "interop.sh: --stats '$ours' differs from seqkit '$theirs'" >&2; exit 1; }
"$PACKTOOL" --fetch --upper --width 0 --bed "$work/regions100k.bed" -o "$work/out/ours.fa" "$work/chrom250.2bit"
/usr/bin/python3 bench/py2bit_fetch.py "$work/chrom250.2bit" "$work/regions100k.bed" "$work/out/py2bit.fa"
cmp -s "$work/out/ours.fa" "$work/out/py2bit.fa" || { echo "interop.sh: --fetch on the .2bit differs from py2bit" >&2; exit 1; }

csv="$work/out/interop.csv"
set_path="$work/chrom250.fa"
export_all="$PACKTOOL --records --bgzf --threads $threads -o $work/out/x.fa.gz $set_path && \
$PACKTOOL --dict --threads $threads -o $work/out/x.dict $set_path && $PACKTOOL --sizes -o $work/out/x.sizes $set_path"
hyperfine -w 2 -r "$RUNS" --style none --export-csv "$csv" \
  -n "stats" "$PACKTOOL --stats $work/genome" \
  -n "seqkit stats" "seqkit stats -a -T $BENCH_DATA/genome3200.fa" \
  -n "export" "$export_all" \
  -n "bgzip" "bgzip -@ $threads -c $BENCH_DATA/chrom250.fa > $work/out/b.fa.gz" \
  -n "fetch 2bit" "$PACKTOOL --fetch --upper --width 0 --bed $work/regions100k.bed -o $work/out/ours.fa $work/chrom250.2bit" \
  -n "py2bit" "/usr/bin/python3 bench/py2bit_fetch.py $work/chrom250.2bit $work/regions100k.bed $work/out/py2bit.fa" \
  > /dev/null 2>&1

echo
echo "Interoperation (genome3200 as 25 sets, chrom250 as a set and as .2bit, $threads threads):"
for label in "stats" "seqkit stats" "export" "bgzip" "fetch 2bit" "py2bit"; do
  printf '%-34s %8.3f s\n' "$label" "$(median "$csv" "$label")"
done
awk -v a="$(median "$csv" "stats")" -v b="$(median "$csv" "seqkit stats")" \
  'BEGIN { printf "target: --stats >= 10 x faster than seqkit stats -a:   %.1f x  %s\n", b / a, (b >= 10 * a ? "met" : "MISSED") }'
awk -v a="$(median "$csv" "export")" -v b="$(median "$csv" "bgzip")" \
  'BEGIN { printf "target: export <= 1.5 x bgzip -@ N:                    %.2f x  %s\n", a / b, (a <= 1.5 * b ? "met" : "MISSED") }'
awk -v a="$(median "$csv" "fetch 2bit")" -v b="$(median "$csv" "py2bit")" \
  'BEGIN { printf "--fetch on the .2bit against py2bit (same bytes):     %.2f x faster\n", b / a }'
