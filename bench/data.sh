#!/usr/bin/env bash
# Generates (once) the benchmark FASTA files into $BENCH_DATA:
#   chrom250.fa     one 250 MB chromosome-like record
#   assembly250.fa  the same size as 2000 records
: "${BENCH_DATA:?}" "${BENCH_BUILD:?}"
make_fasta() {  # name megabytes records
  [ -s "$BENCH_DATA/$1" ] || "$BENCH_BUILD/bench/makeFasta" "$BENCH_DATA/$1" "$2" "$3"
}
make_fasta chrom250.fa 250 1
make_fasta assembly250.fa 250 2000
