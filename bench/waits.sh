#!/usr/bin/env bash
# Where users wait, each figure from paired runs (bench/pairedRuns: A B A B
# ..., the median of the ratios of the pairs; RUNS pairs, 15 by default) on
# data like users':
#   masked250.fa    a 250 MB chromosome about half soft-masked, in runs of a
#                   few hundred bases (makeFasta --soft-masked)
#   chrom250.fa     makeFasta's chromosome (few, long case runs)
#   records1m.fa    1,000,000 records of about 290 bases, and record1m.fa, one
#                   record of the same bytes
# Figures, with the target of each:
#   fetch: one region near the end of masked250, one process, against
#     samtools faidx (<= 0.5 x); 1,000 regions against one (<= 2 x); 100,000
#     regions against samtools faidx -r (>= 10 x faster) and against the same
#     set without its extra file (<= 1.1 x); 1,000 regions against that set too
#   squash of records1m.fa against record1m.fa (<= 3 x), both on all threads
#     and on one; the extra file's bytes per record beyond the headers (<= 16)
#   squash --threads 1 against the floor (bench/squashFloor ... replace: the
#     input read whole, the packed array filled on huge pages, written into
#     reserved blocks of a new file renamed over the old) on both
#     chromosomes (<= 1.3 x), all threads against it (<= 0.6 x), squash of
#     the gzip -6 file against igzip -dc -T 1 (<= 1.05 x)
# With INSTRUCTIONS=1 (needs valgrind) the one-region calls are also counted
# in instructions, which a loaded machine does not move; with FETCH=0 only the
# squash figures are taken; with BEFORE=another-build the many-record squash is
# also paired against that build. The load is printed first: on a shared machine
# every wall-clock figure moves with it. "All threads" are the processors the
# script may run on: pin it (taskset -c ...) and say which.
#
#   RUNS=15 bash bench/waits.sh      (needs samtools, igzip from isal, gzip)
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in samtools igzip gzip awk; do
  command -v "$tool" > /dev/null || { echo "waits.sh: missing $tool (apt-get install samtools isal)" >&2; exit 1; }
done
source bench/setup.sh
data=$BENCH_DATA
out="$data/waits"
mkdir -p "$out/sets" "$out/plain" "$out/squash"
PAIRED="$BENCH_BUILD/bench/pairedRuns"
FLOOR="$BENCH_BUILD/bench/squashFloor"

[ -s "$data/masked250.fa" ] || "$BENCH_BUILD/bench/makeFasta" --soft-masked "$data/masked250.fa" 250
[ -s "$data/records1m.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$data/records1m.fa" 288 1000000
[ -s "$data/record1m.fa" ] ||
  "$BENCH_BUILD/bench/makeFasta" "$data/record1m.fa" $(($(stat -c %s "$data/records1m.fa") / 1000000)) 1
[ -s "$data/masked250.fa.gz" ] || gzip -6 -c "$data/masked250.fa" > "$data/masked250.fa.gz"
for f in masked250.fa chrom250.fa records1m.fa record1m.fa masked250.fa.gz; do read_into_page_cache "$data/$f"; done
[ -s "$data/masked250.fa.fai" ] || samtools faidx "$data/masked250.fa"

# The set, and the same set without its extra file.
"$PACKTOOL" -q "$out/sets" "$data/masked250.fa"
set="$out/sets/masked250.fa"
plain="$out/plain/masked250.fa"
for suffix in .2bpb .vld; do ln -f "$set$suffix" "$plain$suffix"; done
rm -f "$plain.extra" "$plain.idx"
# Regions of 100 bp, inside the record's valid end (the length of the set
# without its extra file, which does not count the trailing Ns).
length=$("$PACKTOOL" --list "$plain" | cut -f2)
regions() {  # count seed
  awk -v n="$1" -v seed="$2" -v len="$length" \
    'BEGIN { srand(seed); for (i = 0; i < n; i++) { s = 1 + int(rand() * (len - 100)); print "scaffold_1:" s "-" s + 99 } }'
}
regions 1 1 > "$out/one.txt"
regions 1000 2 > "$out/r1000.txt"
regions 100000 3 > "$out/r100000.txt"
near_end="scaffold_1:$((length - 1000000))-$((length - 999901))"

line() {  # what target result-line
  read -r a b ratio <<< "$3"
  printf '%-62s %9.4f s %9.4f s  %7.3f x  (target %s)\n' "$1" "$a" "$b" "$ratio" "$2"
}
paired() { "$PAIRED" "$RUNS" "$@"; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors; $RUNS pairs each; columns: A, B, median A/B"
if [ "${FETCH:-1}" = 1 ]; then
echo "fetch, masked250 ($(stat -c %s "$set.extra") bytes of extra file):"
line "one region near the end / samtools faidx" "<= 0.5" \
  "$(paired "$PACKTOOL" -q --fetch "$set" "$near_end" -- samtools faidx "$data/masked250.fa" "$near_end")"
line "the same / the set without its extra file" "<= 1.1" \
  "$(paired "$PACKTOOL" -q --fetch "$set" "$near_end" -- "$PACKTOOL" -q --fetch "$plain" "$near_end")"
line "1,000 regions / one region" "<= 2" \
  "$(paired "$PACKTOOL" -q --fetch --regions "$out/r1000.txt" "$set" -- "$PACKTOOL" -q --fetch --regions "$out/one.txt" "$set")"
line "1,000 regions / the set without its extra file" "<= 1.1" \
  "$(paired "$PACKTOOL" -q --fetch --regions "$out/r1000.txt" "$set" -- "$PACKTOOL" -q --fetch --regions "$out/r1000.txt" "$plain")"
line "100,000 regions / the set without its extra file" "<= 1.1" \
  "$(paired "$PACKTOOL" -q --fetch --regions "$out/r100000.txt" "$set" -- "$PACKTOOL" -q --fetch --regions "$out/r100000.txt" "$plain")"
line "100,000 regions / samtools faidx -r" "<= 0.1" \
  "$(paired "$PACKTOOL" -q --fetch --regions "$out/r100000.txt" "$set" -- samtools faidx -r "$out/r100000.txt" "$data/masked250.fa")"
if [ "${INSTRUCTIONS:-0}" = 1 ]; then
  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 > /dev/null | awk '/Collected/ { print $4 }'; }
  echo "instructions of one region near the end: packtool $(count "$PACKTOOL" -q --fetch "$set" "$near_end")," \
    "without the extra file $(count "$PACKTOOL" -q --fetch "$plain" "$near_end")," \
    "samtools faidx $(count samtools faidx "$data/masked250.fa" "$near_end")," \
    "packtool --version $(count "$PACKTOOL" --version)"
fi
fi

echo "many records (records1m.fa: 1,000,000 records; record1m.fa: one record of the same bytes):"
line "squash records1m / record1m, all threads" "<= 3" \
  "$(paired "$PACKTOOL" -q "$out/squash" "$data/records1m.fa" -- "$PACKTOOL" -q "$out/squash" "$data/record1m.fa")"
line "squash records1m / record1m, --threads 1" "<= 3" \
  "$(paired "$PACKTOOL" -q --threads 1 "$out/squash" "$data/records1m.fa" -- "$PACKTOOL" -q --threads 1 "$out/squash" "$data/record1m.fa")"
if [ -n "${BEFORE:-}" ]; then  # another build of the tool, say the one before a change
  for t in 1 0; do
    threads=(); [ "$t" = 0 ] || threads=(--threads "$t")
    line "squash records1m ${threads[*]:-all threads} / BEFORE" "-" \
      "$(paired "$PACKTOOL" -q "${threads[@]}" "$out/squash" "$data/records1m.fa" -- "$BEFORE" -q "${threads[@]}" "$out/squash" "$data/records1m.fa")"
  done
fi
headers=$(awk '/^>/ { n++; bytes += length($0) } END { print n, bytes }' "$data/records1m.fa")
awk -v e="$(stat -c %s "$out/squash/records1m.fa.extra")" -v i="$(stat -c %s "$out/squash/records1m.fa.idx")" \
  -v p="$(stat -c %s "$out/squash/records1m.fa.2bpb")" -v h="$headers" 'BEGIN {
    split(h, f, " ");
    printf "extra file %d bytes (.idx %d, .2bpb %d), headers %d bytes: %.1f bytes per record beyond them (target <= 16)\n",
      e, i, p, f[2], (e - f[2]) / f[1] }'

echo "squash against the floor (replacing the set of the run before):"
for f in chrom250.fa masked250.fa; do
  line "$f --threads 1 / floor" "<= 1.3" \
    "$(paired "$PACKTOOL" -q --threads 1 "$out/squash" "$data/$f" -- "$FLOOR" "$data/$f" "$out/squash/floor" replace)"
  line "$f all threads / floor" "<= 0.6" \
    "$(paired "$PACKTOOL" -q "$out/squash" "$data/$f" -- "$FLOOR" "$data/$f" "$out/squash/floor" replace)"
done
line "masked250.fa.gz (gzip -6) / igzip -dc -T 1" "<= 1.05" \
  "$(paired "$PACKTOOL" -q "$out/squash" "$data/masked250.fa.gz" -- igzip -dc -T 1 "$data/masked250.fa.gz")"
