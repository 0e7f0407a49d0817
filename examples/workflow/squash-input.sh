#!/usr/bin/env bash
# The squash rule's job (Snakefile beside this file): every output of one input,
# written into a temporary folder beside them and renamed into place at the end.
# A job that is killed (a scheduler's scancel or time limit, Ctrl-C) thus leaves
# nothing of its input by itself: Snakemake removes the outputs of a failed job,
# but on a cluster it runs inside the job that is killed, so that clean-up dies
# with it.
#
#   squash-input.sh PACKTOOL THREADS INPUT TEMPORARY SETS STATS SIZES TWOBIT SQUASH-OPTION...
#
# SQUASH-OPTION...: how the input becomes SETS (--genome --set-name NAME, or
# --per-record).
set -euo pipefail
packtool=$1 threads=$2 input=$3 tmp=$4
sets=$5 stats=$6 sizes=$7 twobit=$8
shift 8
squash=("$@")

# What one input makes, each under its name in $tmp.
make_outputs() {
  mkdir "$tmp/sets"
  "$packtool" "${squash[@]}" --threads "$threads" "$tmp/sets" "$input" 2> "$tmp/stats" ||
    { status=$?; cat "$tmp/stats" >&2; return $status; }
  "$packtool" --list "$tmp/sets" | cut -f 1,2 | LC_ALL=C sort -k 2,2nr -k 1,1 > "$tmp/sizes"
  "$packtool" --2bit "$tmp/twobit" "$input"
}

# A folder left by a job that was killed without its clean-up (SIGKILL): no
# other job writes this input's outputs while this one runs.
rm -rf "$tmp"
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
# The scheduler's TERM (and Ctrl-C, a hang-up) ends the job through the EXIT
# clean-up above; without a trap bash would die at once and skip it.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
make_outputs
# Into place, deaf to those signals, so that a kill now leaves every output
# or none: the renames take milliseconds, and a scheduler sends KILL only
# some seconds after TERM (SLURM's KillWait, 30 by default). mv -T renames
# onto the name itself, never into a folder of that name.
trap '' TERM INT HUP
mv -T "$tmp/sets" "$sets"
mv -T "$tmp/stats" "$stats"
mv -T "$tmp/sizes" "$sizes"
mv -T "$tmp/twobit" "$twobit"
