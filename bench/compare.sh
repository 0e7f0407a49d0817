#!/usr/bin/env bash
# packtool side by side with general FASTA tools on generated, page-cached
# data, all commands of one file timed in the same hyperfine run:
#   squash            packtool OUT FILE
#   unsquash          packtool OUT/FILE > /dev/null
#   seqtk seq -A      parse and re-emit
#   seqtk seq -l 60   parse and re-emit in 60-column lines
#   samtools faidx    index build, one pass
#   wc -l             the read ceiling
# Prints a table of medians and ratios, the targets and squash's peak memory.
# Then random access (bench/random-access.sh), .2bit (bench/twobit.sh), and
# compressed input and --per-record, in one hyperfine run per file:
#   chrom250.fa.gz (gzip -6): squash against inflating alone (bench/inflateFile),
#   plain squash and seqtk on the .gz; chrom250 blocked gzip (bgzip) with
#   --per-record --threads 8; a 3.2 GB genome of 24 records (skipped with
#   GENOME=0) split into files, squashed by the default form, against
#   --per-record --threads 1, 2, 4, 8, 15 on the plain genome and its blocked
#   gzip; and --threads against the floor of each job (bench/threads.sh).
#
#   bash bench/compare.sh            (RUNS=10 and BENCH_BUILD=build/bench by default)
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for tool in hyperfine seqtk samtools wc awk gzip bgzip; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=("time")
if [ ${#missing[@]} -gt 0 ]; then
  echo "compare.sh: missing ${missing[*]}; install them with: apt-get install hyperfine seqtk samtools time tabix" >&2
  exit 1
fi

source bench/setup.sh
[ -s "$BENCH_DATA/chrom1000.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$BENCH_DATA/chrom1000.fa" 1000 1
out="$BENCH_DATA/squashed"
results="$BENCH_DATA/compare"
mkdir -p "$out" "$results"


printf '\n%-16s %-16s %10s %14s %16s\n' "file" "command" "median s" "x seqtk -A" "x seqtk -l 60"
for name in chrom250.fa assembly250.fa chrom1000.fa; do
  input="$BENCH_DATA/$name"
  read_into_page_cache "$input"
  "$PACKTOOL" "$out" "$input" 2> /dev/null
  # Each squash run starts without the previous run's set, as a squash into
  # a fresh directory does (truncating a 60 MB file of the last run would be
  # timed otherwise); the other commands need nothing before them.
  commands=(squash "$PACKTOOL $out $input" "rm -f $out/$name.2bpb $out/$name.vld $out/$name.idx")
  # Unsquash takes part once the tool has it.
  if "$PACKTOOL" "$out/$name" > /dev/null 2>&1; then commands+=(unsquash "$PACKTOOL $out/$name" true); fi
  commands+=("seqtk -A" "seqtk seq -A $input" true "seqtk -l 60" "seqtk seq -l 60 $input" true
             "samtools faidx" "samtools faidx $input" true "wc -l" "wc -l $input" true)
  args=()
  for ((i = 0; i < ${#commands[@]}; i += 3)); do
    args+=(-n "${commands[i]}" --prepare "${commands[i + 2]}" "${commands[i + 1]}")
  done
  csv="$results/$name.csv"
  hyperfine -N -w 2 -r "$RUNS" --style none --export-csv "$csv" "${args[@]}" > /dev/null 2>&1
  seqtkA=$(median "$csv" "seqtk -A")
  seqtk60=$(median "$csv" "seqtk -l 60")
  for ((i = 0; i < ${#commands[@]}; i += 3)); do
    label=${commands[i]}
    t=$(median "$csv" "$label")
    awk -v f="$name" -v l="$label" -v t="$t" -v a="$seqtkA" -v b="$seqtk60" \
      'BEGIN { printf "%-16s %-16s %10.3f %14.2f %16.2f\n", f, l, t, t / a, t / b }'
    printf '%s %s\n' "$name $label" "$t" >> "$results/medians.$$"
  done
done

echo
lookup() { awk -v k="$1" '{ t = $NF; $NF = ""; sub(/ $/, ""); if ($0 == k) print t }' "$results/medians.$$"; }
chromSquash=$(lookup "chrom250.fa squash")
awk -v s="$chromSquash" -v a="$(lookup "chrom250.fa seqtk -A")" \
  'BEGIN { printf "target: squash chrom250 <= 0.30 x seqtk seq -A:         %.2f x  %s\n", s / a, s / a <= 0.30 ? "met" : "MISSED" }'
awk -v s="$chromSquash" -v t="$(lookup "assembly250.fa squash")" \
  'BEGIN { printf "target: squash assembly250 at most 10%% above chrom250:  %+.1f%%  %s\n", (t / s - 1) * 100, t <= 1.1 * s ? "met" : "MISSED" }'
unsquash=$(lookup "chrom250.fa unsquash")
if [ -n "$unsquash" ]; then
  awk -v u="$unsquash" -v b="$(lookup "chrom250.fa seqtk -l 60")" \
    'BEGIN { printf "target: unsquash chrom250 <= 0.20 x seqtk seq -l 60:     %.2f x  %s\n", u / b, u / b <= 0.20 ? "met" : "MISSED" }'
else
  echo "target: unsquash: not available in this build"
fi
rm -f "$results/medians.$$"

# Peak memory of squash against what it must hold: the input mapping, the
# packed words and the region records.
for name in chrom250.fa assembly250.fa chrom1000.fa; do
  input="$BENCH_DATA/$name"
  peak=$(/usr/bin/time -f %M "$PACKTOOL" "$out" "$input" 2>&1 > /dev/null | tail -n 1)
  vld=$(stat -c %s "$out/$name.vld")
  comment=$(head -n 1 "$input" | wc -c)
  awk -v n="$name" -v p="$peak" -v i="$(stat -c %s "$input")" -v w="$(stat -c %s "$out/$name.2bpb")" \
    -v r="$((vld - comment))" \
    'BEGIN { m = 1048576; extra = p * 1024 - i - w - r;
             printf "squash peak memory %-15s %7.1f MiB = input %.1f + packed %.1f + regions %.2f + %.1f MiB  %s\n",
                    n, p * 1024 / m, i / m, w / m, r / m, extra / m, extra <= 16 * m ? "met" : "MISSED" }'
done

# Random access (--fetch, --list, --records) against samtools faidx.
bash bench/random-access.sh

# .2bit written from FASTA and from a set, and squashed, against squash.
bash bench/twobit.sh

# The outputs other tools take (--stats, index files and BGZF, .2bit read in place) against those tools.
bash bench/interop.sh

# Compressed input and the per-record form.
prepared() {  # name command: runs command once to make the file if it is missing
  [ -s "$BENCH_DATA/$1" ] || eval "$2"
}
prepared chrom250.fa.gz "gzip -6 -c $BENCH_DATA/chrom250.fa > $BENCH_DATA/chrom250.fa.gz"
prepared chrom250.bgzf.gz "bgzip -@ 4 -c $BENCH_DATA/chrom250.fa > $BENCH_DATA/chrom250.bgzf.gz"
perrecord="$BENCH_DATA/per-record"
mkdir -p "$perrecord"
row() { printf '%-34s %8.3f s\n' "$1" "$(median "$2" "$1")"; }
for f in chrom250.fa chrom250.fa.gz chrom250.bgzf.gz; do read_into_page_cache "$BENCH_DATA/$f"; done
csv="$results/compressed.csv"
timed "$csv" \
  "inflate .gz to /dev/null" "$BENCH_BUILD/bench/inflateFile $BENCH_DATA/chrom250.fa.gz" true \
  "squash .gz" "$PACKTOOL $out $BENCH_DATA/chrom250.fa.gz" "rm -f $out/chrom250.fa.gz.2bpb $out/chrom250.fa.gz.vld" \
  "squash plain" "$PACKTOOL $out $BENCH_DATA/chrom250.fa" "rm -f $out/chrom250.fa.2bpb $out/chrom250.fa.vld" \
  "seqtk seq -A .gz" "seqtk seq -A $BENCH_DATA/chrom250.fa.gz" true \
  "per-record bgzf --threads 8" "$PACKTOOL --per-record --quiet --threads 8 $perrecord $BENCH_DATA/chrom250.bgzf.gz" \
  "rm -f $perrecord/*"
echo
echo "chrom250 (250 MB, one record), compressed:"
for label in "inflate .gz to /dev/null" "squash .gz" "squash plain" "seqtk seq -A .gz" "per-record bgzf --threads 8"; do
  row "$label" "$csv"
done
awk -v s="$(median "$csv" "squash .gz")" -v i="$(median "$csv" "inflate .gz to /dev/null")" \
  'BEGIN { printf "target: squash .gz <= 1.15 x inflating alone:          %.2f x  %s\n", s / i, s <= 1.15 * i ? "met" : "MISSED" }'
awk -v s="$(median "$csv" "per-record bgzf --threads 8")" \
  'BEGIN { printf "target: per-record bgzf --threads 8 <= 0.22 s:         %.3f s  %s\n", s, s <= 0.22 ? "met" : "MISSED" }'

# --threads against the floors of each job (bench/threads.sh).
echo
bash bench/threads.sh

[ "${GENOME:-1}" = 0 ] && exit 0
genome="$BENCH_DATA/genome3200.fa"
prepared genome3200.fa "$BENCH_BUILD/bench/makeFasta $genome 3200 24 2"  # seed 2: 24 records
prepared genome3200.fa.gz "bgzip -@ 4 -c $genome > $genome.gz"
split="$BENCH_DATA/genome-split"
if [ ! -d "$split" ]; then
  mkdir -p "$split"
  awk '/^>/ { close(out); out = dir "/" substr($1, 2) } { print > out }' dir="$split" "$genome"
fi
read_into_page_cache "$genome"
read_into_page_cache "$genome.gz"
for f in "$split"/*; do read_into_page_cache "$f"; done
csv="$results/genome.csv"
commands=("split files default form" "$PACKTOOL $out $(echo "$split"/*)" "rm -f $out/scaffold_*")
for threads in 1 2 4 8 15; do
  commands+=("per-record --threads $threads" "$PACKTOOL --per-record --quiet --threads $threads $perrecord $genome" "rm -f $perrecord/*")
done
commands+=("per-record bgzf --threads 8" "$PACKTOOL --per-record --quiet --threads 8 $perrecord $genome.gz" "rm -f $perrecord/*")
RUNS=${GENOME_RUNS:-5} timed "$csv" "${commands[@]}"
echo
echo "genome3200.fa (3.2 GB, 24 records):"
for ((i = 0; i < ${#commands[@]}; i += 3)); do row "${commands[i]}" "$csv"; done
one=$(median "$csv" "per-record --threads 1")
awk -v p="$one" -v s="$(median "$csv" "split files default form")" \
  'BEGIN { printf "target: per-record --threads 1 <= 1.1 x split files:   %.2f x  %s\n", p / s, p <= 1.1 * s ? "met" : "MISSED" }'
eight=$(median "$csv" "per-record --threads 8")
awk -v p="$one" -v e="$eight" \
  'BEGIN { printf "target: --threads 8 >= 5 x faster than --threads 1:   %.2f x  %s\n", p / e, (p >= 5 * e) ? "met" : "MISSED" }'
awk -v e="$eight" -v f="$(median "$csv" "per-record --threads 15")" \
  'BEGIN { printf "target: --threads 15 faster than --threads 8:         %.2f x  %s\n", e / f, (f < e) ? "met" : "MISSED" }'
for input in "$genome" "$genome.gz"; do
  for threads in 1 8; do
    rm -f "$perrecord"/*
    peak=$(/usr/bin/time -f %M "$PACKTOOL" --per-record --quiet --threads $threads "$perrecord" "$input" 2>&1 | tail -n 1)
    awk -v n="$(basename "$input")" -v t=$threads -v p="$peak" \
      'BEGIN { printf "per-record peak memory %-17s --threads %d: %7.1f MiB\n", n, t, p / 1024 }'
  done
done
