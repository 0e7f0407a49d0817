#!/usr/bin/env bash
# Windows into numpy (bench/python_windows.py) on the 250 MB chromosome: the
# sides checked against one another, then timed in turn, each in its own
# process, and 16 forked DataLoader workers when torch is installed.
#   WINDOWS (default 1000000) random windows of LENGTH (default 1000) positions;
#   WORKER_WINDOWS (default 10000000) for the workers; GENOME=1 also times a
#   2.0 GB genome of 24 records (the largest one set holds), made once.
set -euo pipefail
BENCHMARK="python windows"
. "$(dirname "$0")/python-setup.sh"
[ -s "$out/chrom250.2bit" ] || "$PACKTOOL" --2bit "$out/chrom250.2bit" -q "$out/chrom250.fa"
script="$(dirname "$0")/python_windows.py"
data=("$BENCH_DATA/chrom250.fa" "$out/chrom250.fa" "$out/chrom250.2bit")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
PYTHONPATH="$module" "$python" "$script" check "${data[@]}" "${WINDOWS:-1000000}" "${LENGTH:-1000}"
PYTHONPATH="$module" "$python" "$script" paired "${data[@]}" "${WINDOWS:-1000000}" "${LENGTH:-1000}"
if [ "${GENOME:-0}" = 1 ]; then
  [ -s "$BENCH_DATA/genome2000.fa" ] || "$BENCH_BUILD/bench/makeFasta" "$BENCH_DATA/genome2000.fa" 2000 24
  [ -s "$out/genome2000.fa.vld" ] || "$PACKTOOL" "$out" "$BENCH_DATA/genome2000.fa" 2> /dev/null
  [ -s "$out/genome2000.2bit" ] || "$PACKTOOL" --2bit "$out/genome2000.2bit" -q "$out/genome2000.fa"
  genome=("$BENCH_DATA/genome2000.fa" "$out/genome2000.fa" "$out/genome2000.2bit")
  PYTHONPATH="$module" "$python" "$script" check "${genome[@]}" "${WINDOWS:-1000000}" "${LENGTH:-1000}"
  PYTHONPATH="$module" "$python" "$script" paired "${genome[@]}" "${WINDOWS:-1000000}" "${LENGTH:-1000}"
fi
if PYTHONPATH="$module" "$python" -c "import torch" 2> /dev/null; then
  PYTHONPATH="$module" "$python" "$script" workers "${data[@]}" "${WORKER_WINDOWS:-10000000}" "${LENGTH:-1000}"
else
  echo "workers: torch not installed (Debian python3-torch), left out"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
