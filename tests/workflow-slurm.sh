#!/usr/bin/env bash
# The workflow (examples/workflow) through a real SLURM of one node on this
# machine (tests/one-machine-slurm.sh), against a run of the workflow on one
# machine over the same inputs:
#   - the profile (examples/workflow/profiles/slurm): 200 small inputs in few
#     jobs, as the profile groups them, every output as on one machine;
#   - Snakemake's own SLURM executor (--slurm), where Snakemake has it;
#   - a job cancelled with scancel, and one over its time limit: Snakemake
#     sees it end at once (the profile's cluster-status), the inputs of the
#     job leave no output, part of one or temporary file, and a second run
#     completes them.
# The time-limited job waits about a minute for SLURM to kill it, so it runs
# beside the other cases.
#
#   workflow-slurm.sh PACKTOOL SOURCE_DIR
set -euo pipefail
packtool=$1 source=$2
source "$source/tests/one-machine-slurm.sh"
skip() { printf '%s: Skipped\n%s\n[  SKIPPED ]\n' "$0" "$1"; exit 0; }
command -v snakemake > /dev/null || skip "snakemake is not installed (Debian: snakemake)"
reason=$(slurm_missing)
[ -z "$reason" ] || skip "$reason"

# Some 10,000 files: on a busy disk their writes and removal take longer
# than the rest, so they go to memory where there is a tmpfs.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
background=()
cleanup() {
  local pid
  for pid in "${background[@]}"; do kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null; done || true
  slurm_stop || status=1
  rm -rf "$work"
}
status=0
trap 'status=$?; cleanup; exit $status' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
fail() { echo "workflow-slurm.sh: $*" >&2; exit 1; }
note() { echo "workflow-slurm.sh: ${SECONDS} s: $*"; }

# Snakemake asks for the state of its cluster jobs every 10 s, every second
# with CI=true (its own setting for test runs). Runs that hang (a job whose
# end is never seen) stop at the timeout and fail, well within ctest's.
export CI=true XDG_CACHE_HOME=$work/.cache USER=${USER:-$(id -un)}
snakefile=$source/examples/workflow/Snakefile
profile=$source/examples/workflow/profiles/slurm
# Per record: the sets of two runs compare file for file (a genome's member
# names differ from run to run).
snakemake_in() {  # FOLDER OPTION...: the workflow from FOLDER, its log in FOLDER/log; this process becomes it
  cd "$1" && shift
  exec timeout 240 snakemake --quiet -s "$snakefile" --config packtool="$work/bin/packtool" threads=1 layout=per-record \
    "$@" > log 2>&1
}
workflow() { (snakemake_in "$@"); }
failed_run() { fail "$1: $(tail -n 30 "$2/log")"; }

# The built packtool, but the --2bit of an input named slow.fa waits while a
# file `pause` is in the working directory, after noting its SLURM job id in
# `started`: the job is then killed with every other output of that input
# made, the moment that leaves most behind.
mkdir -p "$work/bin"
cat > "$work/bin/packtool" <<EOF
#!/bin/sh
if [ "\$1" = --2bit ] && [ "\${3##*/}" = slow.fa ] && [ -e pause ]; then
  echo "\${SLURM_JOB_ID:-none}" > started.tmp && mv started.tmp started
  sleep 200
  exit 1
fi
exec "$packtool" "\$@"
EOF
chmod +x "$work/bin/packtool"

# 200 small inputs of one to three records, some gzip, some soft-masked, and
# slow.fa, of 300 records.
mkdir -p "$work/all/genomes"
for ((i = 0; i < 200; i++)); do
  text=$(printf '>g%d first\nACGTNNNNacgtTTGA%s\n' "$i" "$(printf 'GATTACA%.0s' $(seq $((i % 7 + 1))))")
  ((i % 3)) && text+=$(printf '\n>g%d.plasmid\nCCCCGGGGNNAATT' "$i")
  ((i % 5 == 1)) && text+=$(printf '\n>g%d.empty\n' "$i")
  if ((i % 4 == 3)); then printf '%s\n' "$text" | gzip > "$work/all/genomes/g$i.fa.gz"; else printf '%s\n' "$text" > "$work/all/genomes/g$i.fa"; fi
done
for ((i = 0; i < 300; i++)); do printf '>r%d\nACGTACGTTTGGCCAANNacgt\n' "$i"; done > "$work/all/genomes/slow.fa"
inputs_of() {  # FOLDER NAME...: a working directory with those inputs of all/
  mkdir -p "$1/genomes"
  local folder=$1 name
  shift
  for name; do cp "$work/all/genomes/$name" "$folder/genomes/"; done
}

names_in() {  # FOLDER: the NAME of each input in FOLDER/genomes
  local input
  for input in "$1"/genomes/*; do
    input=${input##*/}
    input=${input%.gz}
    echo "${input%.fa}"
  done
}
outputs_of() {  # NAME: its outputs under results/
  printf '%s\n' "sets/$1" "stats/$1.txt" "sizes/$1.chrom.sizes" "2bit/$1.2bit"
}

# FOLDER/results holds every output of each input, as the run on one machine
# made it, and the summary, and nothing else. The extra files differ from
# those of the other run in the device and inode numbers of their stamps, so
# each set is compared unsquashed, which reads them.
same_as_one_machine() {
  local folder=$1 name output set
  for name in $(names_in "$folder"); do
    for output in $(outputs_of "$name"); do
      diff -r -x '*.extra' -x .snakemake_timestamp "$work/one-machine/results/$output" "$folder/results/$output" ||
        fail "$folder/results/$output differs from that of the run on one machine"
    done
    for set in "$folder/results/sets/$name"/*.2bpb; do
      set=${set%.2bpb}
      "$packtool" "$set" > "$work/unsquashed" 2> "$work/unsquash.err" || fail "$(cat "$work/unsquash.err")"
      "$packtool" "$work/one-machine/results/${set#"$folder/results/"}" 2> "$work/unsquash.err" |
        cmp -s - "$work/unsquashed" || fail "$set unsquashes to another text than on one machine"
    done
  done
  diff <(sed 1d "$folder/results/summary.tsv") \
    <(names_in "$folder" | sed 's/^/^/; s/$/\t/' | grep -f - "$work/one-machine/results/summary.tsv") ||
    fail "$folder/results/summary.tsv differs from the lines of its inputs on one machine"
  diff <(cd "$folder/results" && find . -mindepth 1 ! -path './sets/*/*' | sort) \
    <({ printf './%s\n' summary.tsv sets stats sizes 2bit
        for name in $(names_in "$folder"); do outputs_of "$name" | sed 's|^|./|'; done; } | sort) ||
    fail "$folder/results holds other files than the outputs of its inputs"
}

# After a job was killed: no temporary file (hidden, but for Snakemake's
# markers), and of each input all of its outputs or none; none of slow.fa.
nothing_half_made() {
  local folder=$1 name made output left
  left=$(find "$folder" -path "$folder/results/*" -name '.*' ! -name .snakemake_timestamp)
  [ -z "$left" ] || fail "temporary files left after the kill: $left"
  for name in $(names_in "$folder"); do
    made=0
    for output in $(outputs_of "$name"); do [ -e "$folder/results/$output" ] && made=$((made + 1)); done
    [ $made = 0 ] || { [ $made = 4 ] && [ "$name" != slow ]; } || fail "$folder: $made of the 4 outputs of $name left after the kill"
  done
}

# Jobs of the runs from FOLDER that the controller knows, one line each.
jobs_from() { scontrol show job -o | grep -F " WorkDir=$1 " || true; }

# SLURM kills the job of FOLDER (started in the background as $2) as `how`
# says, while its slow.fa waits; Snakemake sees it fail, nothing is left,
# and a second run completes it.
killed_and_completed() {
  local folder=$1 pid=$2 how=$3 id state i
  for ((i = 0; i < 1200; i++)); do
    [ -e "$folder/started" ] && break
    sleep 0.1
  done
  [ -e "$folder/started" ] || failed_run "slow.fa's job did not start" "$folder"
  id=$(cat "$folder/started")
  if [ "$how" = scancel ]; then
    compgen -G "$folder/results/sets/.slow.partial/sets/*.2bpb" > /dev/null || fail "no set of slow.fa written before the kill"
    scancel "$id"
  fi
  wait "$pid" && fail "the run of the killed job succeeded"
  [ $? = 124 ] && failed_run "the run did not see its job $id end ($how)" "$folder"
  state=$(scontrol show job -o "$id" | sed -n 's/.* JobState=\([A-Z]*\) .*/\1/p')
  [ "$state" = "$([ "$how" = scancel ] && echo CANCELLED || echo TIMEOUT)" ] || fail "job $id ($how) ended as $state"
  grep -q "external: $id," "$folder/log" || failed_run "the run did not report its job $id" "$folder"
  nothing_half_made "$folder"
  note "$how: seen, nothing left"
  rm "$folder/pause"
  workflow "$folder" --profile "$profile" --cores 2 || failed_run "the run after the kill failed" "$folder"
  same_as_one_machine "$folder"
}

slurm_start "$work/slurm" 3
note "a SLURM of one node with 3 processors: $SLURM_CONF"

# The time-limited job first (a minute, SLURM's shortest limit, and up to
# half a minute more until its controller checks), in the background.
inputs_of "$work/time-limit" slow.fa
touch "$work/time-limit/pause"
(snakemake_in "$work/time-limit" --profile "$profile" --cores 2 --set-resources squash:runtime=1) &
time_limited=$!
background+=($time_limited)

note "the run on one machine"
inputs_of "$work/one-machine" $(cd "$work/all/genomes" && ls)
workflow "$work/one-machine" --cores 2 || failed_run "the run on one machine failed" "$work/one-machine"

# The profile as it is, on 200 inputs; --cores 2: a job takes two of the
# node's processors (the time-limited job holds the third).
note "the profile on 200 inputs"
inputs_of "$work/profile" $(cd "$work/all/genomes" && ls g*)
workflow "$work/profile" --profile "$profile" --cores 2 || failed_run "the run with the profile failed" "$work/profile"
same_as_one_machine "$work/profile"
jobs=$(jobs_from "$work/profile")
[ "$(wc -l <<< "$jobs")" -le 4 ] || fail "200 inputs in more than two jobs per processor: $jobs"
grep -v -q ' NumCPUs=2 ' <<< "$jobs" && fail "a job of the profile's run did not take two processors: $jobs"
workflow "$work/profile" --profile "$profile" --cores 2 || failed_run "the second run with the profile failed" "$work/profile"
grep -q "Nothing to be done" "$work/profile/log" || failed_run "the second run with the profile did something" "$work/profile"
[ "$(jobs_from "$work/profile")" = "$jobs" ] || fail "the second run with the profile submitted jobs"

# Snakemake's own executor (7.x: --slurm; it asks sinfo for the default
# partition, and sacct, absent here, for an account).
note "the --slurm executor"
if snakemake --help | grep -q -- '^ *--slurm '; then
  inputs_of "$work/executor" g0.fa g1.fa g3.fa.gz
  workflow "$work/executor" --slurm --jobs 3 --max-status-checks-per-second 1 --latency-wait 60 ||
    failed_run "the run with --slurm failed" "$work/executor"
  same_as_one_machine "$work/executor"
  [ "$(jobs_from "$work/executor" | grep -c ' JobName=snakejob_squash_')" = 3 ] ||
    fail "not one SLURM job per input with --slurm: $(jobs_from "$work/executor")"
else
  echo "workflow-slurm.sh: this snakemake has no --slurm executor; only the profile was run" >&2
fi

note "scancel"
inputs_of "$work/cancel" slow.fa g0.fa g1.fa g3.fa.gz
touch "$work/cancel/pause"
(snakemake_in "$work/cancel" --profile "$profile" --cores 2) &
background+=($!)
killed_and_completed "$work/cancel" $! scancel

note "the time limit"
killed_and_completed "$work/time-limit" $time_limited "time limit"
note "passed"
