# Sourced by the tool comparisons (not run by itself): the build and data
# folders, an optimised build of the tool, the generated FASTA files, and
# read_into_page_cache, median and timed.
export BENCH_BUILD=${BENCH_BUILD:-build/bench}
export BENCH_DATA=${BENCH_DATA:-$BENCH_BUILD/data}
RUNS=${RUNS:-10}
source bench/page-cache.sh
cmake -S . -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_TESTS=OFF -DPACKTOOL_BENCH=ON > /dev/null
cmake --build "$BENCH_BUILD" -j "${JOBS:-4}" > /dev/null
PACKTOOL="$BENCH_BUILD/packtool"
mkdir -p "$BENCH_DATA"
bash bench/data.sh

# median CSV NAME: the median of one command from a hyperfine CSV export
# (columns: command, mean, stddev, median, ...).
median() { awk -F, -v c="$2" 'NR > 1 && $1 == c { print $4 }' "$1"; }

# timed CSV NAME COMMAND PREPARE...: the commands in one hyperfine run, $RUNS
# runs each after 2 warm-ups, run without a shell unless TIMED_IN_SHELL=1
# (for redirections).
timed() {
  local csv=$1
  shift
  local args=()
  while [ $# -gt 0 ]; do
    args+=(-n "$1" --prepare "$3" "$2")
    shift 3
  done
  [ "${TIMED_IN_SHELL:-0}" = 1 ] || args=(-N "${args[@]}")
  hyperfine -w 2 -r "$RUNS" --style none --export-csv "$csv" "${args[@]}" > /dev/null 2>&1
}
