# Sourced by the tool benchmarks (not run by itself).
# best_time RUNS BEFORE COMMAND [ARGS...]: prints the best wall time in
# seconds of COMMAND over RUNS runs; BEFORE (a command, for example true) runs
# untimed before each run.
best_time() {
  local runs=$1 before=$2 best="" start end t
  shift 2
  for ((run = 0; run < runs; run++)); do
    "$before"
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
