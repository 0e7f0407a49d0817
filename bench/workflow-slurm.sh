#!/usr/bin/env bash
# Many small genomes through the workflow's SLURM profile on a SLURM of one
# node on this machine (tests/one-machine-slurm.sh; needs root), grouped as the
# profile groups them, against xargs -P over the same commands per input
# (examples/workflow/squash-input.sh, the squash job's script), on the same
# CORES processors, in one hyperfine run:
#   xargs -P CORES, one squash-input.sh per input
#   the profile, --cores CORES (a job takes CORES processors), Snakemake
#     checking its jobs every 10 s (its default)
#   the same, checking every second (CI=true)
# COUNT inputs of 20 records, KB kilobytes each; BATCH inputs a job
# (--group-components; the profile's is 50).
#
#   bash bench/workflow-slurm.sh   (COUNT=200 KB=100 CORES=4 BATCH=50 RUNS=3 PACKTOOL=build/release/packtool)
set -euo pipefail
cd "$(dirname "$0")/.."
COUNT=${COUNT:-200} KB=${KB:-100} CORES=${CORES:-4} BATCH=${BATCH:-50} RUNS=${RUNS:-3}
packtool=$(realpath "${PACKTOOL:-build/release/packtool}")
source tests/one-machine-slurm.sh
for tool in hyperfine snakemake; do
  command -v "$tool" > /dev/null || { echo "workflow-slurm.sh: $tool is missing (apt-get install $tool)" >&2; exit 1; }
done
reason=$(slurm_missing)
[ -z "$reason" ] || { echo "workflow-slurm.sh: $reason" >&2; exit 1; }

work=$(mktemp -d)
trap 'slurm_stop; rm -rf "$work"' EXIT
slurm_start "$work/slurm" "$CORES"
mkdir -p "$work/genomes"
python3 - "$work/genomes" "$COUNT" "$KB" <<'PY'
import random, sys
folder, count, kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1)
for i in range(count):
    with open(f"{folder}/g{i}.fa", "w") as out:
        for r in range(20):
            seq = "".join(rng.choice("ACGTacgtN") for _ in range(kb * 1000 // 20))
            out.write(f">g{i}.r{r}\n" + "\n".join(seq[k:k + 60] for k in range(0, len(seq), 60)) + "\n")
PY

snakefile=$(realpath examples/workflow/Snakefile)
profile=$(realpath examples/workflow/profiles/slurm)
workflow="snakemake --quiet -s $snakefile --profile $profile --cores $CORES --group-components batch=$BATCH"
workflow+=" --config packtool=$packtool inputs=$work/genomes layout=per-record"
# sh -c ONE_INPUT SCRIPT PACKTOOL INPUT
one_input='name=$(basename "$2" .fa) && mkdir -p results/sets results/stats results/sizes results/2bit &&
  bash "$0" "$1" 1 "$2" "results/sets/.$name.partial" "results/sets/$name" "results/stats/$name.txt" \
  "results/sizes/$name.chrom.sizes" "results/2bit/$name.2bit" --per-record'
loop="cd $work && printf '%s\0' $work/genomes/*.fa |
  xargs -0 -n 1 -P $CORES sh -c '$one_input' $(realpath examples/workflow/squash-input.sh) $packtool"
clean="rm -rf $work/results $work/.snakemake $work/logs"
hyperfine --runs "$RUNS" --prepare "$clean" --export-markdown "$work/workflow-slurm.md" \
  -n "xargs -P $CORES" "$loop" \
  -n "profile, checks every 10 s" "cd $work && $workflow" \
  -n "profile, checks every second" "cd $work && CI=true $workflow"
jobs=$(scontrol show job -o | grep -c ' JobName=packtool-batch ')
echo "$COUNT inputs, $BATCH a job, $CORES processors: $((jobs / (2 * RUNS))) jobs a run"
cat "$work/workflow-slurm.md"
