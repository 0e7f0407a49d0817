#!/bin/bash
# properties = {properties}
# The script of every job (Snakemake's --jobscript). SLURM kills whatever is
# left of a job once its script ends, so when the job is stopped (scancel or
# its time limit: TERM to all of its processes, KillWait seconds later KILL)
# this shell outlives Snakemake, which waits for the squash it runs, which
# removes what it was writing. bash waits for the command in the foreground
# and runs the trap (nothing) after it.
trap : TERM
{exec_job}
