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
#
#   bash bench/compare.sh            (RUNS=10 and BENCH_BUILD=build/bench by default)
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for tool in hyperfine seqtk samtools wc awk; do
  command -v "$tool" > /dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=("time")
if [ ${#missing[@]} -gt 0 ]; then
  echo "compare.sh: missing ${missing[*]}; install them with: apt-get install hyperfine seqtk samtools time" >&2
  exit 1
fi

export BENCH_BUILD=${BENCH_BUILD:-build/bench}
export BENCH_DATA=${BENCH_DATA:-$BENCH_BUILD/data}
RUNS=${RUNS:-10}
source bench/page-cache.sh
cmake -S . -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_TESTS=OFF -DPACKTOOL_BENCH=ON > /dev/null
cmake --build "$BENCH_BUILD" -j "${JOBS:-4}" > /dev/null
PACKTOOL="$BENCH_BUILD/packtool"
mkdir -p "$BENCH_DATA"
bash bench/data.sh
[ -s "$BENCH_DATA/chrom1000.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$BENCH_DATA/chrom1000.fa" 1000 1
out="$BENCH_DATA/squashed"
results="$BENCH_DATA/compare"
mkdir -p "$out" "$results"

# Median of one command from a hyperfine CSV export (columns: command, mean,
# stddev, median, ...).
median() { awk -F, -v c="$2" 'NR > 1 && $1 == c { print $4 }' "$1"; }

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
