#!/usr/bin/env bash
# The example workflow (examples/workflow) against a plain xargs -P loop that
# runs the same commands, on COUNT generated assemblies of MB megabytes and 20
# records each (page-cached), CORES squashes at a time, in one hyperfine run:
#   snakemake --cores CORES, threads: 1 per squash (the config's default: CORES jobs at a time)
#   snakemake --cores CORES, threads: 4 per squash
#   xargs -P CORES, per input the commands of the workflow's squash job, threads 1
#   snakemake again with every output up to date (the workflow's own cost)
# The workflow also writes the summary table, one more job at the end.
#
#   bash bench/workflow.sh     (COUNT=100 MB=10 CORES=8 RUNS=5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in hyperfine snakemake; do
  command -v "$tool" > /dev/null || { echo "workflow.sh: $tool is missing (apt-get install $tool)" >&2; exit 1; }
done
COUNT=${COUNT:-100} MB=${MB:-10} CORES=${CORES:-8}
RUNS=${RUNS:-5}
source bench/setup.sh

genomes=$(realpath "$BENCH_DATA")/workflow-genomes-$COUNT-$MB
work=$(realpath "$BENCH_DATA")/workflow
mkdir -p "$genomes" "$work"
for ((i = 1; i <= COUNT; i++)); do
  [ -s "$genomes/asm$i.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$genomes/asm$i.fa" "$MB" 20 "$i"
  read_into_page_cache "$genomes/asm$i.fa"
done

packtool=$(realpath "$PACKTOOL")
snakefile=$(realpath examples/workflow/Snakefile)
workflow="snakemake --quiet -s $snakefile -d $work --cores $CORES --config packtool=$packtool inputs=$genomes"
one_input='name=$(basename "$1" .fa) && mkdir -p "results/sets/$name" results/stats results/sizes &&
  "$0" --per-record --threads 1 "results/sets/$name" "$1" 2> "results/stats/$name.txt" &&
  "$0" --list "results/sets/$name" | cut -f 1,2 | LC_ALL=C sort -k 2,2nr -k 1,1 > "results/sizes/$name.chrom.sizes"'
loop="cd $work && printf '%s\0' $genomes/*.fa | xargs -0 -n 1 -P $CORES sh -c '$one_input' $packtool"

clean="rm -rf $work/results $work/.snakemake"
hyperfine --runs "$RUNS" --prepare "$clean" --export-markdown "$BENCH_DATA/workflow.md" \
  -n "snakemake --cores $CORES, threads 1" "$workflow threads=1" \
  -n "snakemake --cores $CORES, threads 4" "$workflow threads=4" \
  -n "xargs -P $CORES" "$loop"
$clean && $workflow threads=1
hyperfine --runs "$RUNS" --export-markdown "$BENCH_DATA/workflow-up-to-date.md" \
  -n "snakemake, all up to date" "$workflow threads=1"
cat "$BENCH_DATA/workflow.md" "$BENCH_DATA/workflow-up-to-date.md"
