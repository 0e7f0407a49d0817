#!/usr/bin/env bash
# Runs every benchmark: the tool timings (bench/tool-*.sh) and the library
# micro-benchmarks (the *Bench programs). Data is generated, never committed.
set -euo pipefail
cd "$(dirname "$0")/.."
export BENCH_BUILD=${BENCH_BUILD:-build/bench}
export BENCH_DATA=${BENCH_DATA:-$BENCH_BUILD/data}
mkdir -p "$BENCH_DATA"
export PACKTOOL="$BENCH_BUILD/packtool"
for script in bench/tool-*.sh bench/python-fetch.sh bench/python-windows.sh; do
  [ -e "$script" ] || continue
  echo "== $script"
  bash "$script"
done
for program in "$BENCH_BUILD"/bench/*Bench; do
  [ -x "$program" ] || continue
  echo "== $program"
  "$program"
done
