#!/usr/bin/env bash
# Random access to sets, side by side with samtools faidx on the same data,
# the commands of each row timed in one hyperfine run:
#   fetch 100 bp / 10 kb  100,000 random regions of chrom250 from a region file
#                         (--fetch --regions with case applied and with --upper,
#                         samtools faidx -r)
#   one region            one 100-bp region per process, on chrom250 and on a
#                         100,000-record assembly; an empty process for scale
#   list                  --list of the 100,000-record assembly set
#   records               --records of chrom250 next to unsquash
# Run by bench/compare.sh, or alone: bash bench/random-access.sh
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in hyperfine samtools awk; do
  command -v "$tool" > /dev/null || { echo "random-access.sh: missing $tool; install it with: apt-get install hyperfine samtools" >&2; exit 1; }
done
source bench/setup.sh
[ -s "$BENCH_DATA/assembly100k.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$BENCH_DATA/assembly100k.fa" 250 100000
out="$BENCH_DATA/squashed"
results="$BENCH_DATA/random-access"
mkdir -p "$out" "$results"

for name in chrom250.fa assembly100k.fa; do
  input="$BENCH_DATA/$name"
  [ -s "$out/$name.vld" ] || "$PACKTOOL" -q "$out" "$input"
  [ -s "$input.fai" ] || samtools faidx "$input"
  for file in "$input" "$out/$name".*; do read_into_page_cache "$file"; done
done

# COUNT random regions of LENGTH positions over the records of SET, one a line.
regions() {  # set length count seed
  "$PACKTOOL" --list "$1" | awk -v len="$2" -v n="$3" -v seed="$4" -F'\t' '
    BEGIN { k = 0 }
    $2 >= len { name[k] = $1; size[k++] = $2 }
    END { srand(seed); for (i = 0; i < n; i++) { r = int(rand() * k); s = 1 + int(rand() * (size[r] - len + 1));
                                                  printf "%s:%d-%d\n", name[r], s, s + len - 1 } }'
}
chrom="$out/chrom250.fa" assembly="$out/assembly100k.fa"
regions "$chrom" 100 100000 1 > "$results/chrom-100.txt"
regions "$chrom" 10000 100000 2 > "$results/chrom-10k.txt"
oneChrom=$(regions "$chrom" 100 1 3)
oneAssembly=$(regions "$assembly" 100 1 4)

median() { awk -F, -v c="$2" 'NR > 1 && $1 == c { print $4 }' "$1"; }
# Times the labelled commands of one row with `runs` runs each.
row() {  # csv runs label command [label command ...]
  local csv=$1 runs=$2; shift 2
  local args=()
  while [ $# -gt 0 ]; do args+=(-n "$1" "$2"); shift 2; done
  hyperfine -N -w 3 -r "$runs" --style none --export-csv "$csv" "${args[@]}" > /dev/null 2>&1
}
report() {  # csv label per unit
  local t; t=$(median "$1" "$2")
  awk -v l="$2" -v t="$t" -v u="$3" -v n="$4" 'BEGIN { printf "%-34s %10.4f s %14.0f %s/s  %9.3f ms/%s\n", l, t, n / t, u, t * 1000 / n, u }'
}

printf '\n%-34s %12s %22s %15s\n' "command" "median" "rate" "per item"
for kind in 100 10k; do
  list="$results/chrom-$kind.txt" csv="$results/fetch-$kind.csv"
  row "$csv" "$RUNS" "packtool --fetch $kind" "$PACKTOOL --fetch --regions $list $chrom" \
                     "packtool --fetch --upper $kind" "$PACKTOOL --fetch --upper --regions $list $chrom" \
                     "samtools faidx -r $kind" "samtools faidx -r $list $BENCH_DATA/chrom250.fa"
  report "$csv" "packtool --fetch $kind" region 100000
  report "$csv" "packtool --fetch --upper $kind" region 100000
  report "$csv" "samtools faidx -r $kind" region 100000
done
csv="$results/one-region.csv"
row "$csv" 300 "empty process" "true" \
    "packtool one region chrom" "$PACKTOOL --fetch $chrom $oneChrom" \
    "samtools one region chrom" "samtools faidx $BENCH_DATA/chrom250.fa $oneChrom" \
    "packtool one region assembly" "$PACKTOOL --fetch $assembly $oneAssembly" \
    "samtools one region assembly" "samtools faidx $BENCH_DATA/assembly100k.fa $oneAssembly"
for label in "empty process" "packtool one region chrom" "samtools one region chrom" \
             "packtool one region assembly" "samtools one region assembly"; do
  report "$csv" "$label" call 1
done
csv="$results/list.csv"
row "$csv" 50 "packtool --list assembly" "$PACKTOOL --list $assembly"
report "$csv" "packtool --list assembly" listing 1
csv="$results/records.csv"
row "$csv" "$RUNS" "packtool --records chrom" "$PACKTOOL --records $chrom" "packtool unsquash chrom" "$PACKTOOL -q $chrom"
report "$csv" "packtool --records chrom" run 1
report "$csv" "packtool unsquash chrom" run 1
