#!/usr/bin/env bash
# The mixing loop: two versions A and B of one set are squashed alternately
# into one directory while readers running as another user read the set in a
# loop; then writers are SIGKILLed at random moments, also between their
# renames, and the readers read what they left. Every read must give exactly
# A's output, exactly B's, or fail with one clean line ("set changed or
# damaged", or an open failure). Exit status 0 with any other output is a MIX.
#
# The set's directory has mode 0711 and belongs to root: the readers (user
# nobody) cannot open it for reading, so they read without the set lock and
# only the extra file's stamp stands between them and a mix.
#
# Run as root, from the checkout, after a release build:
#   bench/mixing-loop.sh [PACKTOOL]        (default build/release/packtool)
# Environment: READS (reads per phase, default 10000), READERS (2-4, default 3),
#   WRITERS (concurrent writers in the first phase, default 2).
# Prints the figures; exit status 0 when no read mixed and the next squash
# removed the killed writers' temporary files, 1 otherwise, 2 when it cannot run.
set -u

packtool=$(readlink -f "${1:-build/release/packtool}")
reads=${READS:-10000}
readers=${READERS:-3}
writers=${WRITERS:-2}

die() { echo "mixing-loop: $*" >&2; exit 2; }
[[ $(id -u) == 0 ]] || die "run as root (the readers run as user nobody)"
[[ -x $packtool ]] || die "no packtool at $packtool"
command -v setpriv >/dev/null || die "setpriv (util-linux) is missing"
getent passwd nobody >/dev/null || die "no user nobody"
have_strace=0
command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null && have_strace=1

work=$(mktemp -d /tmp/mixing-loop.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  touch "$work/stop"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The tool where user nobody can reach it, whatever the checkout's place.
mkdir "$work/bin"
cp "$packtool" "$work/bin/packtool"
cp -P "$(dirname "$packtool")"/libpackutils.so* "$work/bin/" 2>/dev/null
chmod -R a+rX "$work/bin"
tool=(env "LD_LIBRARY_PATH=$work/bin" "$work/bin/packtool")

# Two versions of one multi-record input: the bases, the lower-case runs, the
# N runs, the number of records and their lengths all differ.
make_fasta() {  # seed records
  awk -v seed="$1" -v records="$2" 'BEGIN {
    srand(seed); split("ACGT", base, "");
    for (r = 1; r <= records; ++r) {
      print ">r" r " version " seed;
      n = 3000 + int(rand() * 20000); line = "";
      lower = 0; nrun = 0;
      for (i = 0; i < n; ++i) {
        if (lower == 0 && rand() < 0.002) lower = 50 + int(rand() * 400);
        if (nrun == 0 && rand() < 0.0008) nrun = 20 + int(rand() * 200);
        c = nrun > 0 ? "N" : base[1 + int(rand() * 4)];
        if (nrun > 0) --nrun;
        if (lower > 0) { c = tolower(c); --lower }
        line = line c;
        if (length(line) == 60) { print line; line = "" }
      }
      if (line != "") print line;
    }
  }'
}
mkdir -p "$work/in/A" "$work/in/B" "$work/exp" "$work/set"
: >"$work/kills"
make_fasta 11 6 >"$work/in/A/x.fa"
make_fasta 22 8 >"$work/in/B/x.fa"
chmod 711 "$work/set"

# What each read gives from A and from B alone.
regions=(r1:10-900 r2 r3:100- r5:1-1000000 r4:2000-2100)
read_args() {  # kind base
  case $1 in
    fetch) echo --fetch "$2" "${regions[@]}" ;;
    records) echo --records "$2" ;;
    list) echo --list "$2" ;;
    unsquash) echo -q "$2" ;;
  esac
}
kinds=(fetch records list unsquash)
for v in A B; do
  mkdir -p "$work/ref$v"
  "${tool[@]}" -q "$work/ref$v" "$work/in/$v/x.fa" || die "squash of version $v failed"
  for k in "${kinds[@]}"; do
    # shellcheck disable=SC2046
    "${tool[@]}" $(read_args "$k" "$work/ref$v/x.fa") >"$work/exp/$v.$k" || die "$k of version $v failed"
  done
done
for k in "${kinds[@]}"; do
  cmp -s "$work/exp/A.$k" "$work/exp/B.$k" && die "A and B give the same $k output"
done
chmod -R a+rX "$work/exp"
"${tool[@]}" -q "$work/set" "$work/in/A/x.fa" || die "first squash failed"

# A reader: as user nobody, reads the set until the stop file appears, one
# line per read into its log: kind and verdict.
cat >"$work/reader.sh" <<'EOF'
#!/usr/bin/env bash
work=$1 id=$2 set=$3; shift 3
tool=(env "LD_LIBRARY_PATH=$work/bin" "$work/bin/packtool")
regions=(r1:10-900 r2 r3:100- r5:1-1000000 r4:2000-2100)
dir=$work/reader$id
kinds=(fetch fetch records list list unsquash)
n=0
while [[ ! -e $work/stop ]]; do
  kind=${kinds[RANDOM % ${#kinds[@]}]}
  case $kind in
    fetch) args=(--fetch "$set" "${regions[@]}") ;;
    records) args=(--records "$set") ;;
    list) args=(--list "$set") ;;
    unsquash) args=(-q "$set") ;;
  esac
  "${tool[@]}" "${args[@]}" >"$dir/out" 2>"$dir/err"
  status=$?
  if ((status == 0)); then
    if cmp -s "$dir/out" "$work/exp/A.$kind"; then verdict=A
    elif cmp -s "$dir/out" "$work/exp/B.$kind"; then verdict=B
    else verdict=MIX; fi
    [[ -s $dir/err && $verdict != MIX ]] && verdict=NOISE   # exit 0 with something on stderr
  else
    lines=$(wc -l <"$dir/err")
    if ((lines == 1)) && grep -q 'set changed or damaged' "$dir/err"; then verdict=REFUSED
    elif ((lines == 1)) && grep -q 'could not open file' "$dir/err"; then verdict=OPENFAIL
    else verdict=OTHERFAIL; fi
  fi
  echo "$kind $verdict" >>"$dir/log"
  if [[ $verdict == MIX || $verdict == OTHERFAIL || $verdict == NOISE ]]; then
    ((n++ < 20)) && { cp "$dir/out" "$dir/$verdict.$n.$kind.out"; cp "$dir/err" "$dir/$verdict.$n.$kind.err"; }
  fi
done
EOF
chmod 755 "$work/reader.sh"

# Reads counted so far, of every kind.
checked_reads() { cat "$work"/reader*/log 2>/dev/null | wc -l; }

start_readers() {
  rm -f "$work/stop"
  for ((i = 0; i < readers; ++i)); do
    mkdir -p "$work/reader$i"
    : >"$work/reader$i/log"
    chown -R nobody "$work/reader$i"
    setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
      "$work/reader.sh" "$work" "$i" "$work/set/x.fa" &
    pids+=($!)
  done
}

stop_all() {
  touch "$work/stop"
  wait
  pids=()
}

# Phase 1: writers squash A and B in turn while the readers loop.
writer_alternating() {  # first version
  local v=$1
  while [[ ! -e $work/stop ]]; do
    "${tool[@]}" -q "$work/set" "$work/in/$v/x.fa" || echo "squash failed" >>"$work/writer-errors"
    [[ $v == A ]] && v=B || v=A
  done
}

# A squash of version $2 killed by strace at the entry of its rename number $1
# (in a subshell, so that the shell does not report the kill).
killed_at_rename() {
  (strace -f -qq -o /dev/null -e trace=rename -e "inject=rename:signal=KILL:when=$1" \
    "${tool[@]}" -q "$work/set" "$work/in/$2/x.fa"; exit $?) 2>/dev/null
}

# Phase 2: squashes killed at random: by strace at the entry of their Nth
# rename (N = 1..4: before the first rename, between two, before the last;
# 5: not killed), or after a random delay; then a pause in which the readers
# read what was left.
writer_killed() {
  local v=A
  while [[ ! -e $work/stop ]]; do
    if ((have_strace && RANDOM % 4 != 0)); then
      local when=$((1 + RANDOM % 5))
      killed_at_rename "$when" "$v"
      local status=$?
      ((status == 0)) && echo completed >>"$work/kills" || echo "rename$when" >>"$work/kills"
    else
      "${tool[@]}" -q "$work/set" "$work/in/$v/x.fa" 2>/dev/null &
      local p=$! status
      sleep "0.00$((RANDOM % 10))"
      kill -KILL "$p" 2>/dev/null
      wait "$p" 2>/dev/null
      status=$?
      ((status == 0)) && echo completed >>"$work/kills" || echo timed >>"$work/kills"
    fi
    # Every killed squash was replacing the version in place by the other one.
    ((status == 0)) && { [[ $v == A ]] && v=B || v=A; }
    sleep "0.0$((RANDOM % 4))"
  done
}

run_phase() {  # name writer-function...
  local name=$1; shift
  start_readers  # with empty logs
  for w in "$@"; do "$w" & pids+=($!); done
  local began=$SECONDS
  while (($(checked_reads) < reads)); do
    sleep 0.5
    ((SECONDS - began > 1800)) && { echo "mixing-loop: phase $name too slow, stopped" >&2; break; }
  done
  stop_all
  local secs=$((SECONDS - began))
  mkdir -p "$work/result/$name"
  cat "$work"/reader*/log >"$work/result/$name/log"
  for i in "$work"/reader*; do cp "$i"/MIX.* "$i"/OTHERFAIL.* "$i"/NOISE.* "$work/result/$name/" 2>/dev/null; rm -f "$i"/MIX.* "$i"/OTHERFAIL.* "$i"/NOISE.*; done
  echo "phase $name: ${secs}s"
}

tally() {  # name
  local log=$work/result/$1/log
  printf '  %-9s %7s %7s %7s %8s %8s %9s %6s %6s\n' read reads A B refused openfail otherfail noise MIX
  for k in fetch records list unsquash all; do
    local lines
    if [[ $k == all ]]; then lines=$(cat "$log"); else lines=$(grep "^$k " "$log"); fi
    count() { [[ -z $lines ]] && echo 0 || grep -c " $1\$" <<<"$lines"; }
    local total=0
    [[ -n $lines ]] && total=$(wc -l <<<"$lines")
    printf '  %-9s %7d %7d %7d %8d %8d %9d %6d %6d\n' "$k" "$total" "$(count A)" "$(count B)" "$(count REFUSED)" \
      "$(count OPENFAIL)" "$(count OTHERFAIL)" "$(count NOISE)" "$(count MIX)"
  done
}

echo "packtool: $packtool; $readers readers as nobody, set directory mode $(stat -c %a "$work/set")"
echo "A: $(grep -c '>' "$work/in/A/x.fa") records, $(stat -c %s "$work/in/A/x.fa") bytes; B: $(grep -c '>' "$work/in/B/x.fa") records, $(stat -c %s "$work/in/B/x.fa") bytes"
phase1_writers=()
for ((i = 0; i < writers; ++i)); do
  eval "writer$i() { writer_alternating $([[ $((i % 2)) == 0 ]] && echo A || echo B); }"
  phase1_writers+=("writer$i")
done
run_phase alternating "${phase1_writers[@]}"
run_phase killed writer_killed

# The killed writers' leftovers, and the next squash's clean-up of them: one
# more squash killed before its first rename (all four temporary files
# written; each squash cleans up before it writes, so the leftovers of the
# ones before are gone), then a squash that is let finish.
((have_strace)) && killed_at_rename 1 B
temps_before=$(find "$work/set" -maxdepth 1 -name '.x.fa.*' | wc -l)
"${tool[@]}" -q "$work/set" "$work/in/A/x.fa" || echo "the last squash failed" >>"$work/writer-errors"
temps_after=$(find "$work/set" -maxdepth 1 -name '.x.fa.*' | wc -l)
setpriv --reuid=nobody --regid=nogroup --clear-groups "${tool[@]}" --fetch "$work/set/x.fa" "${regions[@]}" \
  >"$work/final" 2>&1
cmp -s "$work/final" "$work/exp/A.fetch" && final=A || final="neither A nor B"

echo
echo "alternating squashes ($writers writers), reads as nobody:"
tally alternating
echo "squashes killed at random (strace: $([[ $have_strace == 1 ]] && echo yes || echo no)):"
tally killed
echo "  writers: $(sort "$work/kills" | uniq -c | awk '{printf "%s %s, ", $2, $1}')"
[[ -s $work/writer-errors ]] && echo "  writer errors: $(sort "$work/writer-errors" | uniq -c | tr '\n' ' ')"
echo "leftover temporary files: $temps_before before the next squash, $temps_after after; the set then reads as $final"
for f in "$work"/result/*/OTHERFAIL.*.err; do
  [[ -e $f ]] && echo "first other failure ($(basename "$f" .err)): $(head -c 300 "$f")"
  break
done

mixes=$(cat "$work"/result/*/log | grep -c ' MIX$')
if ((mixes > 0)); then
  kept=/tmp/mixing-loop-mixes.$$
  cp -r "$work/result" "$kept"
  echo "MIXES: $mixes (outputs kept in $kept)"
fi
((mixes == 0 && temps_after == 0)) && [[ $final == A ]]
