#!/usr/bin/env bash
# Windows into numpy (bench/python_windows.py) on the 250 MB chromosome: the
# sides checked against one another, then timed in turn, each in its own
# process, and 16 forked DataLoader workers when torch is installed.
#   WINDOWS (default 1000000) random windows of LENGTH (default 1000) positions;
#   WORKER_WINDOWS (default 10000000) for the workers; GENOME=1 also times a
#   3.2 GB genome of 24 records (member sets and their manifest), made for the
#   run and removed after it (about 5 GB of disk) unless KEEP_GENOME=1.
#   WARMUP_WINDOWS=N: each timed side first reads N other windows, untimed.
#   THREADS=1 adds one-hot on 1 to 8 threads against bench/writeFloor, which
#   writes the same bytes and nothing else.
set -euo pipefail
BENCHMARK="python windows"
. "$(dirname "$0")/python-setup.sh"
[ -s "$out/chrom250.2bit" ] || "$PACKTOOL" --2bit "$out/chrom250.2bit" -q "$out/chrom250.fa"
script="$(dirname "$0")/python_windows.py"
data=("$BENCH_DATA/chrom250.fa" "$out/chrom250.fa" "$out/chrom250.2bit")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
PYTHONPATH="$module" "$python" "$script" check "${data[@]}" "${WINDOWS:-1000000}" "${LENGTH:-1000}"
PYTHONPATH="$module" "$python" "$script" paired "${data[@]}" "${WINDOWS:-1000000}" "${LENGTH:-1000}"
if [ "${THREADS:-0}" = 1 ]; then
  PYTHONPATH="$module" "$python" "$script" threads "${data[@]}" "${WINDOWS:-1000000}" "${LENGTH:-1000}"
  "$BENCH_BUILD/bench/writeFloor" $(( ${WINDOWS:-1000000} / 1024 )) $(( 1024 * ${LENGTH:-1000} * 16 )) 1 2 4 5 8
fi
if [ "${GENOME:-0}" = 1 ]; then
  fasta="$BENCH_DATA/genome3200.fa"
  [ -s "$fasta" ] || "$BENCH_BUILD/bench/makeFasta" "$fasta" 3200 24
  # Over 2^31 positions: squash makes a genome of member sets by the same name.
  [ -s "$out/genome3200.fa.genome" ] || "$PACKTOOL" -q "$out" "$fasta"
  [ -s "$out/genome3200.2bit" ] || "$PACKTOOL" --2bit "$out/genome3200.2bit" -q "$out/genome3200.fa"
  genome=("$fasta" "$out/genome3200.fa" "$out/genome3200.2bit")
  PYTHONPATH="$module" "$python" "$script" check "${genome[@]}" "${WINDOWS:-1000000}" "${LENGTH:-1000}"
  PYTHONPATH="$module" "$python" "$script" paired "${genome[@]}" "${WINDOWS:-1000000}" "${LENGTH:-1000}"
  if [ "${KEEP_GENOME:-0}" != 1 ]; then
    rm -rf "$fasta" "$fasta.fai" "$out/genome3200.fa.genome" "$out/genome3200.fa.parts" "$out/genome3200.2bit"
  fi
fi
if PYTHONPATH="$module" "$python" -c "import torch" 2> /dev/null; then
  PYTHONPATH="$module" "$python" "$script" workers "${data[@]}" "${WORKER_WINDOWS:-10000000}" "${LENGTH:-1000}"
else
  echo "workers: torch not installed (Debian python3-torch), left out"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
