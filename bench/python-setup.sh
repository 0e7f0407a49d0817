# Sourced by the Python benchmarks (bench/python-*.sh) with BENCHMARK naming
# the one that sources it: checks that $BENCH_BUILD holds the module, then
# sets module (its folder), python (the interpreter it was built for) and out
# (a folder of $BENCH_DATA holding the 250 MB chromosome squashed); ends the
# calling script with status 0, saying so, when the module is not built.
: "${BENCH_DATA:?}" "${BENCH_BUILD:?}" "${PACKTOOL:?}" "${BENCHMARK:?}"
module="$BENCH_BUILD/python/module"
if ! ls "$module"/packtool*.so > /dev/null 2>&1; then
  echo "$BENCHMARK: the module is not built (Debian pybind11-dev python3-pybind11 python3-dev), left out"
  exit 0
fi
python=$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' "$BENCH_BUILD/CMakeCache.txt")
bash "$(dirname "${BASH_SOURCE[0]}")/data.sh"
out="$BENCH_DATA/python"
mkdir -p "$out"
[ -s "$out/chrom250.fa.vld" ] || "$PACKTOOL" "$out" "$BENCH_DATA/chrom250.fa" 2> /dev/null
