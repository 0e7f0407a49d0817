#!/usr/bin/env bash
# Genomes and folder catalogs, as paired ratios on generated, page-cached data
# (one data set at a time in $WORK, default /tmp, removed at the end):
#   1. a 3.2 GB soft-masked genome of 24 records (bench/makeFasta) and its
#      gzip (igzip -3): squash of the .fa.gz into a genome against
#      igzip -dc -T 1 of it, with peak memory;
#   2. squash of the plain genome into a genome against --per-record, on the
#      same threads; --records of the genome into a file against cat of the
#      same bytes; --2bit from the FASTA against the squash; one region per
#      process from the genome against one region of a set of that record;
#   3. a 44 MB draft assembly of 20,000 contigs: the files of its genome;
#   4. 100,000 one-record sets in a folder: --fetch DIR name:1-10 and
#      --list DIR with the folder's catalog, and without it.
# Each figure is the best of RUNS wall times (bench/best-time.sh), A and B in
# turn; say the machine's load beside them (it is printed first).
#
#   bash bench/genome.sh      (PACKTOOL=build/release/packtool, RUNS=3, THREADS=4 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/best-time.sh

PACKTOOL=${PACKTOOL:-build/release/packtool}
RUNS=${RUNS:-3}
THREADS=${THREADS:-4}
for tool in igzip g++; do
  command -v "$tool" > /dev/null || { echo "genome.sh: missing $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "genome.sh: missing /usr/bin/time (apt-get install time)" >&2; exit 1; }
WORK=$(mktemp -d "${WORK:-/tmp}/genome-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
g++ -O2 -std=c++20 -o "$WORK/makeFasta" bench/makeFasta.cpp
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }
# pair NAME A... -- B...: best wall times of A and of B, and A/B.
pair() {
  local name=$1 a=() b=() ta tb
  shift
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  ta=$(best_time "$RUNS" true "${a[@]}")
  tb=$(best_time "$RUNS" true "${b[@]}")
  printf '%-58s %8.3f s %8.3f s %6s\n' "$name" "$ta" "$tb" "$(ratio "$ta" "$tb")"
}
printf '%-58s %10s %10s %6s\n' "" "A" "B" "A/B"

fa="$WORK/hg.fa"
"$WORK/makeFasta" "$fa" 3200 24 2
igzip -3 -T 8 -c "$fa" > "$fa.gz"
mkdir "$WORK/out" "$WORK/pr"
cat "$fa" "$fa.gz" > /dev/null
pair "squash hg.fa.gz into a genome / igzip -dc -T 1" \
  "$PACKTOOL" -q "$WORK/out" "$fa.gz" -- sh -c "igzip -dc -T 1 '$fa.gz' > /dev/null"
echo "  peak KiB of that squash: $(peak "$PACKTOOL" -q "$WORK/out" "$fa.gz")"
rm -rf "$fa.gz" "$WORK/out"/*
pair "squash hg.fa into a genome / --per-record (--threads $THREADS)" \
  "$PACKTOOL" -q --threads "$THREADS" "$WORK/out" "$fa" -- "$PACKTOOL" -q --per-record --threads "$THREADS" "$WORK/pr" "$fa"
pair "--records of the genome into a file / cat into a file" \
  "$PACKTOOL" --records "$WORK/out/hg.fa" -o "$WORK/records.fa" -- sh -c "cat '$fa' > '$WORK/cat.fa'"
cmp "$WORK/records.fa" "$fa"
rm -f "$WORK/records.fa" "$WORK/cat.fa"
pair "--2bit from hg.fa / squash of hg.fa (--threads $THREADS)" \
  "$PACKTOOL" -q --threads "$THREADS" --2bit "$WORK/hg.2bit" "$fa" -- "$PACKTOOL" -q --threads "$THREADS" "$WORK/out" "$fa"
rm -f "$WORK/hg.2bit"
name=$("$PACKTOOL" --list "$WORK/out/hg.fa" | sed -n 20p | cut -f1)
RUNS=$((RUNS * 5)) pair "one region a process: genome / a set of that record" \
  "$PACKTOOL" --fetch "$WORK/out/hg.fa" "$name:100000-100100" -- "$PACKTOOL" --fetch "$WORK/pr/$name" "$name:100000-100100"
rm -rf "$fa" "$WORK/out" "$WORK/pr"

"$WORK/makeFasta" "$WORK/draft.fa" 44 20000 3
mkdir "$WORK/draft"
"$PACKTOOL" -q "$WORK/draft" "$WORK/draft.fa"
echo "draft of 20,000 contigs as one set: $(ls "$WORK/draft" | wc -l) files"
rm -rf "$WORK/draft"/*
"$PACKTOOL" -q --genome "$WORK/draft" "$WORK/draft.fa"
echo "draft of 20,000 contigs as a genome: $(find "$WORK/draft" -type f | wc -l) files, $(du -sh "$WORK/draft" | cut -f1)"
rm -rf "$WORK/draft" "$WORK/draft.fa"

"$WORK/makeFasta" "$WORK/many.fa" 40 100000 5
mkdir "$WORK/sets"
"$PACKTOOL" -q --per-record "$WORK/sets" "$WORK/many.fa"
"$PACKTOOL" -q --catalog "$WORK/sets"
name=$("$PACKTOOL" --list "$WORK/sets" | sed -n 54321p | cut -f1)
t_fetch=$(best_time $((RUNS * 5)) true "$PACKTOOL" --fetch "$WORK/sets" "$name:1-10")
t_list=$(best_time "$RUNS" true sh -c "'$PACKTOOL' --list '$WORK/sets' > /dev/null")
mv "$WORK/sets/packtool.catalog" "$WORK/catalog"
t_fetch_without=$(best_time 1 true "$PACKTOOL" --fetch "$WORK/sets" "$name:1-10")
t_list_without=$(best_time 1 true sh -c "'$PACKTOOL' --list '$WORK/sets' > /dev/null")
printf '100,000 sets: --fetch DIR name:1-10  %.3f s with the catalog, %.3f s without\n' "$t_fetch" "$t_fetch_without"
printf '100,000 sets: --list DIR             %.3f s with the catalog, %.3f s without\n' "$t_list" "$t_list_without"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
