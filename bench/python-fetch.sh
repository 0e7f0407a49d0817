#!/usr/bin/env bash
# Python fetch benchmark (bench/python_fetch.py) on the 250 MB chromosome,
# with the module, the tool and bench/fetchRegions of $BENCH_BUILD, run by
# the interpreter the module was built for.
set -euo pipefail
BENCHMARK="python fetch"
. "$(dirname "$0")/python-setup.sh"
PYTHONPATH="$module" "$python" "$(dirname "$0")/python_fetch.py" \
  "$BENCH_DATA/chrom250.fa" "$out/chrom250.fa" "$out/chrom250.2bit" "$BENCH_BUILD/bench/fetchRegions"
