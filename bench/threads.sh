#!/usr/bin/env bash
# --threads against what each job must at least cost, every pair timed in one
# hyperfine run (medians; the load is printed first, since a shared machine
# moves every figure):
#   squash chrom250.fa replacing a set, --threads 1 and all threads, against
#     bench/squashFloor (map, read every byte, fill the packed array, one
#     write) with 4 KiB and with huge pages; a 1 MB FASTA, 1 and all threads
#   squash chrom250.fa.gz (gzip -6) against igzip -dc -T 1; the blocked gzip
#     of it, default form, against igzip -dc -T 1 of that file
#   unsquash, --records and --fetch of the whole record into a new and into
#     an existing file against cat of the same bytes into the same kind of
#     file; unsquash of the 1 MB set, one and all threads
#   --per-record --threads 8 on the blocked gzip
# Every squash replaces the set of the run before.
# (bench/compare.sh runs it, and times --per-record on the 3.2 GB genome.)
#
#   bash bench/threads.sh        (needs hyperfine, igzip from isal, bgzip from tabix)
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in hyperfine igzip bgzip gzip; do
  command -v "$tool" > /dev/null || { echo "threads.sh: missing $tool (apt-get install hyperfine isal tabix)" >&2; exit 1; }
done
source bench/setup.sh
out="$BENCH_DATA/threads"
results="$BENCH_DATA/compare"
mkdir -p "$out" "$results"
data=$BENCH_DATA
[ -s "$data/chrom250.fa.gz" ] || gzip -6 -c "$data/chrom250.fa" > "$data/chrom250.fa.gz"
[ -s "$data/chrom250.bgzf.gz" ] || bgzip -@ 4 -c "$data/chrom250.fa" > "$data/chrom250.bgzf.gz"
[ -s "$data/chrom1.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$data/chrom1.fa" 1 1
for f in chrom250.fa chrom250.fa.gz chrom250.bgzf.gz chrom1.fa; do read_into_page_cache "$data/$f"; done
"$PACKTOOL" -q "$out" "$data/chrom250.fa"
"$PACKTOOL" -q "$out/chrom250.fa" > "$out/chrom250.again.fa"
"$PACKTOOL" -q --records "$out/chrom250.fa" > "$out/chrom250.records.fa"
FLOOR="$BENCH_BUILD/bench/squashFloor"

ratio() {  # csv label reference limit what
  awk -v a="$(median "$1" "$2")" -v b="$(median "$1" "$3")" -v l="$4" -v w="$5" \
    'BEGIN { printf "target: %-52s %.2f x  %s\n", w, a / b, a <= l * b ? "met" : "MISSED" }'
}
rows() {  # csv label...
  local csv=$1
  shift
  for label in "$@"; do printf '  %-40s %8.4f s\n' "$label" "$(median "$csv" "$label")"; done
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
csv="$results/threads-squash.csv"
timed "$csv" \
  "floor 4 KiB pages" "$FLOOR $data/chrom250.fa $out/floor" true \
  "floor huge pages" "$FLOOR $data/chrom250.fa $out/floor huge" true \
  "squash --threads 1" "$PACKTOOL -q --threads 1 $out $data/chrom250.fa" true \
  "squash all threads" "$PACKTOOL -q $out $data/chrom250.fa" true \
  "squash 1 MB --threads 1" "$PACKTOOL -q --threads 1 $out $data/chrom1.fa" true \
  "squash 1 MB all threads" "$PACKTOOL -q $out $data/chrom1.fa" true
echo "chrom250.fa (250 MB), squash replacing an existing set:"
rows "$csv" "floor 4 KiB pages" "floor huge pages" "squash --threads 1" "squash all threads" \
  "squash 1 MB --threads 1" "squash 1 MB all threads"
ratio "$csv" "squash --threads 1" "floor 4 KiB pages" 1.0 "squash --threads 1 <= 1.0 x floor (4 KiB pages)"
ratio "$csv" "squash all threads" "floor huge pages" 0.6 "squash all threads <= 0.6 x floor (huge pages)"
ratio "$csv" "squash 1 MB all threads" "squash 1 MB --threads 1" 1.03 "1 MB all threads <= 1.03 x one thread"

csv="$results/threads-gzip.csv"
timed "$csv" \
  "igzip -dc -T 1 .gz" "igzip -dc -T 1 $data/chrom250.fa.gz" true \
  "squash .gz" "$PACKTOOL -q $out $data/chrom250.fa.gz" true \
  "igzip -dc -T 1 bgzf" "igzip -dc -T 1 $data/chrom250.bgzf.gz" true \
  "squash bgzf" "$PACKTOOL -q $out $data/chrom250.bgzf.gz" true \
  "per-record bgzf --threads 8" "$PACKTOOL --per-record -q --threads 8 $out $data/chrom250.bgzf.gz" true
echo "chrom250, compressed:"
rows "$csv" "igzip -dc -T 1 .gz" "squash .gz" "igzip -dc -T 1 bgzf" "squash bgzf" "per-record bgzf --threads 8"
ratio "$csv" "squash .gz" "igzip -dc -T 1 .gz" 1.15 "squash gzip -6 <= 1.15 x igzip -dc -T 1"
ratio "$csv" "squash bgzf" "igzip -dc -T 1 bgzf" 0.5 "squash BGZF <= 0.5 x igzip -dc -T 1"
awk -v s="$(median "$csv" "per-record bgzf --threads 8")" \
  'BEGIN { printf "target: %-52s %.3f s  %s\n", "per-record BGZF --threads 8 <= 0.22 s", s, s <= 0.22 ? "met" : "MISSED" }'

csv="$results/threads-unsquash.csv"
new="rm -f $out/written.fa"
"$PACKTOOL" -q "$out" "$data/chrom1.fa"
record=$(head -1 "$out/chrom250.records.fa" | cut -c2- | cut -d' ' -f1)
TIMED_IN_SHELL=1 timed "$csv" \
  "cat > new file" "cat $out/chrom250.again.fa > $out/written.fa" "$new" \
  "unsquash > new file" "$PACKTOOL -q $out/chrom250.fa > $out/written.fa" "$new" \
  "cat > existing file" "cat $out/chrom250.again.fa > $out/written.fa" true \
  "unsquash > existing file" "$PACKTOOL -q $out/chrom250.fa > $out/written.fa" true \
  "cat records > new file" "cat $out/chrom250.records.fa > $out/written.fa" "$new" \
  "records > new file" "$PACKTOOL -q --records $out/chrom250.fa > $out/written.fa" "$new" \
  "fetch > new file" "$PACKTOOL -q --fetch $out/chrom250.fa $record > $out/written.fa" "$new" \
  "cat records > existing file" "cat $out/chrom250.records.fa > $out/written.fa" true \
  "records > existing file" "$PACKTOOL -q --records $out/chrom250.fa > $out/written.fa" true \
  "unsquash 1 MB --threads 1" "$PACKTOOL -q --threads 1 $out/chrom1.fa > $out/written1.fa" true \
  "unsquash 1 MB all threads" "$PACKTOOL -q $out/chrom1.fa > $out/written1.fa" true
echo "unsquash chrom250 into a file:"
rows "$csv" "cat > new file" "unsquash > new file" "cat > existing file" "unsquash > existing file" \
  "cat records > new file" "records > new file" "fetch > new file" "cat records > existing file" \
  "records > existing file" "unsquash 1 MB --threads 1" "unsquash 1 MB all threads"
ratio "$csv" "unsquash > new file" "cat > new file" 1.05 "unsquash into a new file <= 1.05 x cat"
ratio "$csv" "unsquash > existing file" "cat > existing file" 1.05 "unsquash into an existing file <= 1.05 x cat"
ratio "$csv" "records > new file" "cat records > new file" 1.05 "records into a new file <= 1.05 x cat"
ratio "$csv" "records > existing file" "cat records > existing file" 1.05 "records into an existing file <= 1.05 x cat"
ratio "$csv" "unsquash 1 MB all threads" "unsquash 1 MB --threads 1" 1.03 "unsquash 1 MB all threads <= 1.03 x one thread"
