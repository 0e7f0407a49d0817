#!/usr/bin/env bash
# The workflow's SLURM profile (examples/workflow/profiles/slurm) through a
# stand-in sbatch that runs each job script on this machine: every squash is
# submitted with its threads and memory, and the outputs are those of a run on
# one machine; a second run submits nothing.
#
#   workflow-cluster.sh PACKTOOL SOURCE_DIR
set -euo pipefail
packtool=$1 source=$2
if ! command -v snakemake > /dev/null; then
  printf '%s: Skipped\nsnakemake is not installed (Debian: snakemake)\n[  SKIPPED ]\n' "$0"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "workflow-cluster.sh: $*" >&2; exit 1; }

mkdir -p "$work/bin" "$work/cluster/genomes"
cat > "$work/bin/sbatch" <<'EOF'
#!/bin/sh
# Notes its options, runs the job script (the last argument) in the background, prints a job id.
for last; do :; done
echo "$*" >> "$SBATCH_CALLS"
nohup sh "$last" > "$SBATCH_CALLS.$$.out" 2>&1 &
echo $$
EOF
chmod +x "$work/bin/sbatch"
printf '>chrA one\nACGTNNNNacgtAC\n>chrB\nGGGGCCCCNN\n' > "$work/cluster/genomes/two.fa"
printf '>chrC\nACGT\n' | gzip > "$work/cluster/genomes/one.fa.gz"
cp -r "$work/cluster" "$work/local"
export XDG_CACHE_HOME=$work/.cache SBATCH_CALLS=$work/sbatch.calls
# Per record: the sets of two runs compare file for file (a genome's member names differ from run to run).
workflow=(snakemake --quiet -s "$source/examples/workflow/Snakefile" --config packtool="$packtool" threads=2 layout=per-record)
cluster() { (cd "$work/cluster" && PATH="$work/bin:$PATH" "${workflow[@]}" --profile "$source/examples/workflow/profiles/slurm"); }

cluster || fail "the cluster run failed"
(cd "$work/local" && "${workflow[@]}" --cores 2) || fail "the run on one machine failed"
[ "$(wc -l < "$SBATCH_CALLS")" -eq 2 ] || fail "not one submission per input: $(cat "$SBATCH_CALLS")"
while read -r line; do
  [[ $line == "--parsable --job-name=packtool-squash --cpus-per-task=2 --mem=200 --time=60 "* ]] ||
    fail "unexpected submission: $line"
done < "$SBATCH_CALLS"
diff -r -x '*.extra' -x .snakemake_timestamp "$work/cluster/results" "$work/local/results" ||
  fail "the cluster run's outputs differ from those of a run on one machine"
[ "$(cut -f 1,3-5 "$work/cluster/results/summary.tsv")" = "$(printf 'name\trecords\tbases\tvalid_bases\none\t1\t4\t4\ntwo\t2\t24\t18')" ] ||
  fail "unexpected summary: $(cat "$work/cluster/results/summary.tsv")"

cluster || fail "the second cluster run failed"
[ "$(wc -l < "$SBATCH_CALLS")" -eq 2 ] || fail "the second run submitted jobs"
