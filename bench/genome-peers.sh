#!/usr/bin/env bash
# A genome over 2 GiB, generated (never stored), checked against the field's
# own tools record for record and region for region:
#   1. makes a 3.2 GB soft-masked genome of 24 records (bench/makeFasta) and
#      squashes it with the default form: too large for one set, it becomes a
#      genome;
#   2. --list against the .fai of `samtools faidx` (names, lengths, in order);
#   3. --fetch of random regions (and of whole records) against `samtools faidx`,
#      byte for byte, forward and reverse complement (-i);
#   4. --records against the input, byte for byte, and a squash of the gzip of
#      it giving the same genome (same records output);
#   5. --2bit of the genome and --2bit straight from the FASTA: the same file,
#      read by py2bit (names, lengths, regions against pyfaidx); that .2bit
#      squashed again (the .2bit reader past 2 GiB) gives the regions back;
#   6. packtool.open(genome) in Python against pyfaidx, region for region;
#   7. squashes killed at random moments leave the old genome, whole.
# Needs about 9 GB of disk in $WORK (default /tmp) and 4 GB of memory at
# most (page cache aside); everything it makes is removed at the end.
# Not part of `make test`: it takes a few minutes.
#
#   bash bench/genome-peers.sh        (PACKTOOL=build/release/packtool by default)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKTOOL=${PACKTOOL:-build/release/packtool}
MODULE_DIR=${MODULE_DIR:-$(dirname "$PACKTOOL")/python/module}
PYTHON=${PYTHON:-/usr/bin/python3}
for tool in samtools bgzip cmp "$PYTHON" g++; do
  command -v "$tool" > /dev/null || { echo "genome-peers.sh: missing $tool" >&2; exit 1; }
done
"$PYTHON" -c 'import py2bit, pyfaidx' 2> /dev/null ||
  { echo "genome-peers.sh: missing py2bit or pyfaidx (apt-get install python3-py2bit python3-pyfaidx)" >&2; exit 1; }

WORK=$(mktemp -d "${WORK:-/tmp}/genome-peers.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
say() { printf '%s %s\n' "$(date +%T)" "$*"; }

g++ -O2 -std=c++20 -o "$WORK/makeFasta" bench/makeFasta.cpp
fa="$WORK/hg.fa"
say "making a 3.2 GB genome of 24 records"
"$WORK/makeFasta" "$fa" 3200 24 2
mkdir "$WORK/out"
say "squash (default form)"
"$PACKTOOL" -q "$WORK/out" "$fa"
genome="$WORK/out/hg.fa"
[ -f "$genome.genome" ] && [ ! -e "$genome.vld" ] || { echo "no genome made" >&2; exit 1; }
ls "$WORK/out/hg.fa.parts" | sed 's/^/  member file /'

say "samtools faidx: index"
samtools faidx "$fa"
cut -f1,2 "$fa.fai" > "$WORK/fai.names"
"$PACKTOOL" --list "$genome" | cut -f1,2 > "$WORK/list.names"
cmp "$WORK/fai.names" "$WORK/list.names"
say "--list: the .fai's names and lengths, in order ($(wc -l < "$WORK/list.names") records)"

# Regions: every record whole-ends, and random ones, a few spanning N runs.
"$PYTHON" - "$WORK/fai.names" > "$WORK/regions" <<'EOF'
import random, sys
random.seed(7)
rows = [line.split("\t") for line in open(sys.argv[1])]
for name, length in rows:
    length = int(length)
    print(f"{name}:1-100")
    print(f"{name}:{length - 99}-{length}")
    for _ in range(8):
        start = random.randrange(1, length)
        print(f"{name}:{start}-{min(length, start + random.choice([1, 59, 60, 61, 5000, 200000]))}")
EOF
samtools faidx "$fa" -r "$WORK/regions" > "$WORK/samtools.fa"
"$PACKTOOL" --fetch "$genome" --regions "$WORK/regions" > "$WORK/packtool.fa"
cmp "$WORK/samtools.fa" "$WORK/packtool.fa"
samtools faidx -i "$fa" -r "$WORK/regions" > "$WORK/samtools.rc.fa"
"$PACKTOOL" --fetch -i "$genome" --regions "$WORK/regions" > "$WORK/packtool.rc.fa"
cmp "$WORK/samtools.rc.fa" "$WORK/packtool.rc.fa"
say "--fetch: $(wc -l < "$WORK/regions") regions as samtools faidx writes them, forward and -i"

"$PACKTOOL" --records "$genome" | cmp - "$fa"
say "--records: the input back, byte for byte ($(stat -c %s "$fa") bytes)"
bgzip -@ 4 -c "$fa" > "$fa.gz"
mkdir "$WORK/gz"
"$PACKTOOL" -q "$WORK/gz" "$fa.gz"
"$PACKTOOL" --records "$WORK/gz/hg.fa.gz" | cmp - "$fa"
rm -rf "$fa.gz" "$WORK/gz"
say "blocked gzip of it: a genome that writes the input back byte for byte"

"$PACKTOOL" -q --2bit "$WORK/genome.2bit" "$genome"
"$PACKTOOL" -q --2bit "$WORK/fasta.2bit" "$fa"
cmp "$WORK/genome.2bit" "$WORK/fasta.2bit"
rm "$WORK/fasta.2bit"
say "--2bit: of the genome and of the FASTA, the same file ($(stat -c %s "$WORK/genome.2bit") bytes)"

PYTHONPATH="$MODULE_DIR" "$PYTHON" - "$fa" "$WORK/genome.2bit" "$genome" "$WORK/regions" <<'EOF'
import sys
import packtool, py2bit, pyfaidx
fa, twobit, genome, regions = sys.argv[1:]
faidx = pyfaidx.Fasta(fa, sequence_always_upper=False, as_raw=True)
t = py2bit.open(twobit, True)
g = packtool.open(genome)
assert list(t.chroms().keys()) == list(faidx.keys()) == g.records, "record order"
assert t.chroms() == {k: len(faidx[k]) for k in faidx.keys()} == g.lengths, "lengths"
count = 0
for line in open(regions):
    name, span = line.strip().rsplit(":", 1)
    start, end = (int(x) for x in span.split("-"))
    want = faidx[name][start - 1:end]
    assert g.fetch(name, start - 1, end) == want, line
    assert t.sequence(name, start - 1, end) == want, line
    count += 1
print(f"  py2bit and packtool.open against pyfaidx: {count} regions, {len(g.records)} records")
EOF
say "py2bit and Python against pyfaidx agree"

mkdir "$WORK/again"
"$PACKTOOL" -q "$WORK/again" "$WORK/genome.2bit"
"$PACKTOOL" --fetch "$WORK/again/genome.2bit" --regions "$WORK/regions" > "$WORK/again.fa"
cmp "$WORK/samtools.fa" "$WORK/again.fa"
rm -rf "$WORK/again" "$WORK/genome.2bit"
say "the .2bit squashed again (a genome of it): the same regions"

# Kills at random moments of a squash that replaces the genome by itself:
# after each, the genome reads whole (the old one or the new one).
before=$(md5sum < "$WORK/packtool.fa")
for delay in 0.05 0.4 1.0 1.7 2.5 3.5; do
  "$PACKTOOL" -q "$WORK/out" "$fa" & pid=$!
  sleep "$delay"; kill -9 "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true
  after=$("$PACKTOOL" --fetch "$genome" --regions "$WORK/regions" | md5sum)
  [ "$after" = "$before" ] || { echo "killed after ${delay}s: the genome does not read whole" >&2; exit 1; }
done
"$PACKTOOL" -q "$WORK/out" "$fa"
leftovers=$(ls -A "$WORK/out/hg.fa.parts" | wc -l)
say "squashes killed after 0.05 to 3.5 s: the genome read whole each time; $leftovers files in the parts folder after the next squash"
say "all checks passed"
