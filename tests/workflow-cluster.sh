#!/usr/bin/env bash
# The workflow's SLURM profile (examples/workflow/profiles/slurm) through a
# stand-in sbatch that runs each job script on this machine, and a stand-in
# scontrol for the profile's cluster-status: the squashes of both inputs go
# in one submission, a group, with the sum of their threads and memory, and
# the outputs are those of a run on one machine; a second run submits nothing.
# tests/workflow-slurm.sh runs the profile through a real SLURM, where there
# is one.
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
# Notes its options, runs the job script (the last argument) in the background
# and prints that process's id as the job id; the job leaves its exit status
# in a file, for scontrol below.
for last; do :; done
echo "$*" >> "$SBATCH_CALLS"
nohup sh -c 'bash "$1" > "$2.$$.out" 2>&1; echo $? > "$2.$$.tmp"; mv "$2.$$.tmp" "$2.$$.status"' \
  sh "$last" "$SBATCH_CALLS" > "$SBATCH_CALLS.nohup" 2>&1 &
echo $!
EOF
# `scontrol show job -o ID`, as the profile's cluster-status asks it.
cat > "$work/bin/scontrol" <<'EOF'
#!/bin/sh
status=$SBATCH_CALLS.$4.status
if [ ! -e "$status" ]; then echo "JobId=$4 JobState=RUNNING"
elif [ "$(cat "$status")" = 0 ]; then echo "JobId=$4 JobState=COMPLETED"
else echo "JobId=$4 JobState=FAILED"; fi
EOF
chmod +x "$work/bin/sbatch" "$work/bin/scontrol"
printf '>chrA one\nACGTNNNNacgtAC\n>chrB\nGGGGCCCCNN\n' > "$work/cluster/genomes/two.fa"
printf '>chrC\nACGT\n' | gzip > "$work/cluster/genomes/one.fa.gz"
cp -r "$work/cluster" "$work/local"
# CI=true: Snakemake checks its jobs every second, not every 10 s.
export XDG_CACHE_HOME=$work/.cache SBATCH_CALLS=$work/sbatch.calls CI=true
# Per record: the sets of two runs compare file for file (a genome's member names differ from run to run).
workflow=(snakemake --quiet -s "$source/examples/workflow/Snakefile" --config packtool="$packtool" threads=2 layout=per-record)
cluster() { (cd "$work/cluster" && PATH="$work/bin:$PATH" "${workflow[@]}" --profile "$source/examples/workflow/profiles/slurm"); }

cluster || fail "the cluster run failed"
(cd "$work/local" && "${workflow[@]}" --cores 2) || fail "the run on one machine failed"
[[ $(cat "$SBATCH_CALLS") == "--parsable --job-name=packtool-batch --cpus-per-task=4 --mem=400 --time=10 "*" "*/snakejob.batch.*.sh ]] ||
  fail "not one submission of both inputs: $(cat "$SBATCH_CALLS")"
diff -r -x '*.extra' -x .snakemake_timestamp "$work/cluster/results" "$work/local/results" ||
  fail "the cluster run's outputs differ from those of a run on one machine"
[ "$(cut -f 1,3-5 "$work/cluster/results/summary.tsv")" = "$(printf 'name\trecords\tbases\tvalid_bases\none\t1\t4\t4\ntwo\t2\t24\t18')" ] ||
  fail "unexpected summary: $(cat "$work/cluster/results/summary.tsv")"

cluster || fail "the second cluster run failed"
[ "$(wc -l < "$SBATCH_CALLS")" -eq 1 ] || fail "the second run submitted jobs"
