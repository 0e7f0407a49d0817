# Sourced by the tool comparisons (not run by itself): the build and data
# folders, an optimised build of the tool, the generated FASTA files, and
# read_into_page_cache.
export BENCH_BUILD=${BENCH_BUILD:-build/bench}
export BENCH_DATA=${BENCH_DATA:-$BENCH_BUILD/data}
RUNS=${RUNS:-10}
source bench/page-cache.sh
cmake -S . -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DPACKTOOL_TESTS=OFF -DPACKTOOL_BENCH=ON > /dev/null
cmake --build "$BENCH_BUILD" -j "${JOBS:-4}" > /dev/null
PACKTOOL="$BENCH_BUILD/packtool"
mkdir -p "$BENCH_DATA"
bash bench/data.sh
