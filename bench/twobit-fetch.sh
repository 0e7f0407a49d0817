#!/usr/bin/env bash
# --fetch of 100,000 BED regions (1 to 1000 positions each) on a .2bit file
# read in place, paired with farm-bench against:
#   py2bit, the same regions in one Python process (the same bytes, checked
#   first); the format's own per-region tool is not packaged in Debian and is
#   not run;
#   the same fetch from the set squashing the file makes (the floor: a set
#   needs no translation and keeps its bases in words of 16).
# Last, --records --bgzf --index-files of its set against bgzip -@ N of the
# FASTA alone.
# The data: the 250 MB chromosome of bench/data.sh written as .2bit. The timed
# runs hold the bench lock on cores 10-14 (one measurer at a time); the load
# average is printed with the figures.
#   bash bench/twobit-fetch.sh        (RUNS=N pairs, default 10; JOBS=N threads, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

/usr/bin/python3 -c "import py2bit" 2> /dev/null || { echo "twobit-fetch.sh: missing py2bit; apt-get install python3-py2bit" >&2; exit 1; }
command -v farm-bench > /dev/null || { echo "twobit-fetch.sh: missing farm-bench" >&2; exit 1; }
source bench/setup.sh
work="$BENCH_DATA/twobit-fetch"
mkdir -p "$work/out"
[ -s "$work/chrom250.2bit" ] || "$PACKTOOL" -q --2bit "$work/chrom250.2bit" "$BENCH_DATA/chrom250.fa"
[ -s "$work/chrom250.vld" ] || "$PACKTOOL" -q --set-name chrom250 "$work" "$work/chrom250.2bit"
[ -s "$work/regions100k.bed" ] || awk -v seed=32 'BEGIN { srand(seed); for (i = 0; i < 100000; i++) {
    b = int(rand() * 245900000); printf "scaffold_1\t%d\t%d\n", b, b + 1 + int(rand() * 1000) } }' > "$work/regions100k.bed"
for file in "$work/chrom250.2bit" "$work"/chrom250.[2ive]*; do read_into_page_cache "$file"; done

fetch="$PACKTOOL --fetch --upper --width 0 --bed $work/regions100k.bed"
$fetch -o "$work/out/ours.fa" "$work/chrom250.2bit"
$fetch -o "$work/out/set.fa" "$work/chrom250"
/usr/bin/python3 bench/py2bit_fetch.py "$work/chrom250.2bit" "$work/regions100k.bed" "$work/out/py2bit.fa"
cmp "$work/out/ours.fa" "$work/out/py2bit.fa" || { echo "twobit-fetch.sh: --fetch on the .2bit differs from py2bit" >&2; exit 1; }
cmp "$work/out/ours.fa" "$work/out/set.fa" || { echo "twobit-fetch.sh: --fetch on the .2bit differs from its set" >&2; exit 1; }

paired() {  # label, A, B
  echo "== $1 (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  flock /work/bench.lock taskset -c 10-14 farm-bench -n "${RUNS:-10}" --timeout 300 --vs "$3" -- $2
}
paired "in place vs py2bit" "$fetch -o $work/out/ours.fa $work/chrom250.2bit" \
  "/usr/bin/python3 bench/py2bit_fetch.py $work/chrom250.2bit $work/regions100k.bed $work/out/py2bit.fa"
paired "in place vs its squashed set" "$fetch -o $work/out/ours.fa $work/chrom250.2bit" \
  "$fetch -o $work/out/set.fa $work/chrom250"
# Every index file from one read, against bgzip of the FASTA alone (the
# issue's yardstick for the export: <= 1.5 x).
threads=${JOBS:-5}
paired "--records --bgzf --index-files ($threads threads) vs bgzip -@ $threads" \
  "$PACKTOOL --records --bgzf --index-files --threads $threads -o $work/out/x.fa.gz $work/chrom250" \
  "sh -c 'bgzip -@ $threads -c $BENCH_DATA/chrom250.fa > $work/out/b.fa.gz'"
