#!/usr/bin/env bash
# Python fetch benchmark (bench/python_fetch.py) on the 250 MB chromosome,
# with the module, the tool and bench/fetchRegions of $BENCH_BUILD, run by
# the interpreter the module was built for.
set -euo pipefail
: "${BENCH_DATA:?}" "${BENCH_BUILD:?}" "${PACKTOOL:?}"
module="$BENCH_BUILD/python/module"
if ! ls "$module"/packtool*.so > /dev/null 2>&1; then
  echo "python fetch: the module is not built (Debian pybind11-dev python3-pybind11 python3-dev), left out"
  exit 0
fi
python=$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' "$BENCH_BUILD/CMakeCache.txt")
bash "$(dirname "$0")/data.sh"
out="$BENCH_DATA/python"
mkdir -p "$out"
[ -s "$out/chrom250.fa.vld" ] || "$PACKTOOL" "$out" "$BENCH_DATA/chrom250.fa" 2> /dev/null
PYTHONPATH="$module" "$python" "$(dirname "$0")/python_fetch.py" \
  "$BENCH_DATA/chrom250.fa" "$out/chrom250.fa" "$out/chrom250.2bit" "$BENCH_BUILD/bench/fetchRegions"
