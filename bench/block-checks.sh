#!/usr/bin/env bash
# What the block checks cost readers: each row pairs (farm-bench: A B A B
# ..., the median of the per-pair ratios) A, a set as squash writes it (the
# block hashes of every file, checked as they are read), against B, the very
# same files with the extra file written again without block hashes
# (bench/reencodeExtras ... none: nothing checked but the stamp); and, for
# the same reads, C, the extra file with the .2bpb's block hashes alone (as
# squashes wrote them before the other files had any: the extra file, .vld
# and .idx hashed whole at each open), against B. Data like users':
#   masked250.fa    a 250 MB chromosome about half soft-masked (makeFasta --soft-masked)
#   chrom250.fa     makeFasta's chromosome
#   records1m.fa    1,000,000 records of about 290 bases
# The load is printed first; with INSTRUCTIONS=1 (needs valgrind) the
# one-region calls are also counted in instructions, which load does not move.
#
#   RUNS=21 bash bench/block-checks.sh        (needs farm-bench on PATH)
set -euo pipefail
cd "$(dirname "$0")/.."

command -v farm-bench > /dev/null || { echo "block-checks.sh: needs farm-bench" >&2; exit 1; }
source bench/setup.sh
data=$BENCH_DATA
out="$data/block-checks"
RUNS=${RUNS:-21}
rm -rf "$out"
mkdir -p "$out/A" "$out/B" "$out/C"
[ -s "$data/masked250.fa" ] || "$BENCH_BUILD/bench/makeFasta" --soft-masked "$data/masked250.fa" 250
[ -s "$data/records1m.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$data/records1m.fa" 288 1000000
sets=(masked250.fa chrom250.fa records1m.fa)
for f in "${sets[@]}"; do
  read_into_page_cache "$data/$f"
  "$PACKTOOL" -q "$out/A" "$data/$f"
  for kind in B:none C:packed; do
    dir=$out/${kind%%:*}
    for suffix in .2bpb .vld .idx; do [ ! -e "$out/A/$f$suffix" ] || ln -f "$out/A/$f$suffix" "$dir/$f$suffix"; done
    "$BENCH_BUILD/bench/reencodeExtras" "$out/A/$f" "$dir/$f" "${kind#*:}"
  done
done

# Regions inside the valid end of each chromosome.
regions() {  # set count length seed
  local length
  length=$("$PACKTOOL" --list "$out/B/$1" | cut -f2)
  awk -v n="$2" -v w="$3" -v seed="$4" -v len="$length" \
    'BEGIN { srand(seed); for (i = 0; i < n; i++) { s = 1 + int(rand() * (len - w)); print "scaffold_1:" s "-" s + w - 1 } }'
}
regions masked250.fa 100000 100 1 > "$out/masked-100.txt"
regions chrom250.fa 100000 100 2 > "$out/chrom-100.txt"
regions chrom250.fa 100000 10000 3 > "$out/chrom-10k.txt"
masked_one="scaffold_1:242895200-242895299"  # 3 Mb before the valid end, across a case run
last_record=$("$PACKTOOL" --list "$out/B/records1m.fa" | tail -1 | cut -f1)

# row WHAT ARGS...: A and C each against B, ARGS after the set's path as SET
row() {
  local what=$1
  shift
  for kind in A C; do
    local a=() b=()
    for arg in "$@"; do a+=("${arg//SET/$out/$kind}"); b+=("${arg//SET/$out/B}"); done
    farm-bench -n "$RUNS" --timeout 600 --vs "${b[*]}" -- "${a[@]}" 2> /dev/null |
      awk -v what="$what" -v kind="$kind" '
        $1 == "A" && $2 == "wall" { a = $4 } $1 == "B" && $2 == "wall" { b = $4 }
        $1 == "A/B" && $2 == "cpu" { cpu = $4 } $1 == "A/B" && $2 == "wall" { wall = $4 }
        END { printf "%-58s %s/B  %8.4f s %8.4f s  cpu %6.3f  wall %6.3f\n", what, kind, a, b, cpu, wall }'
  done
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors; $RUNS pairs a row; columns: wall medians, median ratios"
row "one 100 bp region of masked250 per process" "$PACKTOOL" -q --fetch SET/masked250.fa "$masked_one"
row "masked250 --fetch --regions, 100,000 x 100 bp" "$PACKTOOL" -q --fetch --regions "$out/masked-100.txt" SET/masked250.fa
row "chrom250 --fetch --regions, 100,000 x 100 bp" "$PACKTOOL" -q --fetch --regions "$out/chrom-100.txt" SET/chrom250.fa
row "chrom250 --fetch --regions, 100,000 x 10 kb" "$PACKTOOL" -q --fetch --regions "$out/chrom-10k.txt" SET/chrom250.fa
row "masked250 --records" "$PACKTOOL" -q --records SET/masked250.fa
row "chrom250 --records" "$PACKTOOL" -q --records SET/chrom250.fa
row "records1m --records" "$PACKTOOL" -q --records SET/records1m.fa
row "records1m, one 100 bp region of its last record" "$PACKTOOL" -q --fetch SET/records1m.fa "$last_record:1-100"
if [ "${INSTRUCTIONS:-0}" = 1 ]; then
  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 > /dev/null | awk '/Collected/ { print $4 }'; }
  for kind in A B C; do
    echo "instructions, $kind: one region of masked250 $(count "$PACKTOOL" -q --fetch "$out/$kind/masked250.fa" "$masked_one")," \
      "one region of records1m's last record $(count "$PACKTOOL" -q --fetch "$out/$kind/records1m.fa" "$last_record:1-100")"
  done
fi
rm -rf "$out"
