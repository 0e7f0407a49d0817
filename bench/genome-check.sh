#!/usr/bin/env bash
# End-to-end check of a genome over 2 GiB, plain and blocked-gzip compressed:
#   1. generates a 3.2 GB genome of 24 records (bench/makeFasta) and its
#      blocked gzip (bgzip, from Debian's tabix);
#   2. squashes the records split into files with the default form;
#   3. squashes the genome and its .gz with --per-record and checks that every
#      set is byte for byte the default form's set of the split record;
#   4. unsquashes every per-record set and checks it against the unsquashed
#      default-form set and the record's own text in upper case;
#   5. times --per-record on 1, 2, 4, 8 and 15 threads, with peak memory.
# Not part of `make test`: it needs about 12 GB of disk and a few minutes.
#
#   bash bench/genome-check.sh     (BENCH_BUILD=build/bench by default)
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in bgzip awk cmp; do
  command -v "$tool" > /dev/null || { echo "genome-check.sh: missing $tool (apt-get install tabix)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "genome-check.sh: missing /usr/bin/time (apt-get install time)" >&2; exit 1; }

export BENCH_BUILD=${BENCH_BUILD:-build/bench}
BENCH_DATA=${BENCH_DATA:-$BENCH_BUILD/data}
cmake -S . -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_TESTS=OFF -DPACKTOOL_BENCH=ON > /dev/null
cmake --build "$BENCH_BUILD" -j "${JOBS:-4}" > /dev/null
PACKTOOL="$BENCH_BUILD/packtool"
mkdir -p "$BENCH_DATA"
genome="$BENCH_DATA/genome3200.fa"
# Seed 2 splits the 3.2 GB into 24 records.
[ -s "$genome" ] || "$BENCH_BUILD/bench/makeFasta" "$genome" 3200 24 2
[ -s "$genome.gz" ] || bgzip -@ "${JOBS:-4}" -c "$genome" > "$genome.gz"
work="$BENCH_DATA/genome-check"
rm -rf "$work"
mkdir -p "$work/split" "$work/default" "$work/plain" "$work/compressed"
echo "genome: $(stat -c %s "$genome") bytes, $(grep -c '^>' "$genome") records; blocked gzip $(stat -c %s "$genome.gz") bytes"

awk '/^>/ { close(out); out = dir "/" substr($1, 2) } { print > out }' dir="$work/split" "$genome"
records=$(ls "$work/split")
split_files=()
for name in $records; do split_files+=("$work/split/$name"); done
/usr/bin/time -f "default form over the split files: %e s, peak %M KiB" \
  "$PACKTOOL" "$work/default" "${split_files[@]}" 2>&1 > /dev/null | tail -n 1

failures=0
check_sets() {  # directory
  for name in $records; do
    for suffix in .2bpb .vld; do
      cmp -s "$1/$name$suffix" "$work/default/$name$suffix" || { echo "DIFFERS: $1/$name$suffix"; failures=$((failures + 1)); }
    done
  done
}
for form in plain compressed; do
  input=$genome
  [ "$form" = compressed ] && input=$genome.gz
  /usr/bin/time -f "--per-record $form: %e s, peak %M KiB" "$PACKTOOL" --per-record --quiet "$work/$form" "$input" 2>&1 | tail -n 1
  check_sets "$work/$form"
done
same_text=0
for name in $records; do
  "$PACKTOOL" "$work/plain/$name" 2> /dev/null > "$work/unsquashed.fa"
  "$PACKTOOL" "$work/default/$name" 2> /dev/null | cmp -s - "$work/unsquashed.fa" \
    || { echo "UNSQUASH DIFFERS: $name"; failures=$((failures + 1)); }
  # A set keeps no lower case.
  if tr a-z A-Z < "$work/split/$name" | cmp -s - "$work/unsquashed.fa"; then same_text=$((same_text + 1)); fi
done
rm -f "$work/unsquashed.fa"
echo "sets checked: $(echo $records | wc -w) records x 2 inputs; differences: $failures"
echo "unsquashed per-record sets equal to the unsquashed default-form sets: all (else listed above)"
echo "unsquashed per-record sets equal to their record's text in upper case: $same_text of $(echo $records | wc -w)"

echo "scaling (--per-record, page-cached input):"
for form in plain compressed; do
  input=$genome
  [ "$form" = compressed ] && input=$genome.gz
  for threads in 1 2 4 8 15; do
    rm -rf "$work/$form"
    mkdir "$work/$form"
    /usr/bin/time -f "  $form --threads $threads: %e s, peak %M KiB" \
      "$PACKTOOL" --per-record --quiet --threads "$threads" "$work/$form" "$input" 2>&1 | tail -n 1
  done
done
rm -rf "$work"
[ "$failures" -eq 0 ]
