#!/usr/bin/env bash
# Whether two builds of the tool write the same sets: each FASTA file
# squashed by both, on one thread and on all, its .2bpb, .vld and .idx
# compared byte for byte, and its extra file too but for the parts that tell
# the very files apart (the stamp's device and inode, the file-instance block
# and the hash over them: bytes 16-111 and the last 56).
#
#   bash bench/same-sets.sh OLD-PACKTOOL NEW-PACKTOOL SCRATCH FASTA...
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: same-sets.sh OLD-PACKTOOL NEW-PACKTOOL SCRATCH FASTA..." >&2; exit 2; }
old=$1 new=$2 scratch=$3
shift 3
mkdir -p "$scratch/old" "$scratch/new"
differ=0
unstamped() { head -c 16 "$1"; tail -c +113 "$1" | head -c -56; }
for fasta in "$@"; do
  name=$(basename "$fasta")
  for threads in 1 0; do
    args=(-q)
    [ "$threads" = 0 ] || args+=(--threads "$threads")
    "$old" "${args[@]}" "$scratch/old" "$fasta"
    "$new" "${args[@]}" "$scratch/new" "$fasta"
    for suffix in .2bpb .vld .idx; do
      a="$scratch/old/$name$suffix" b="$scratch/new/$name$suffix"
      [ -e "$a" ] || [ -e "$b" ] || continue
      cmp -s "$a" "$b" || { echo "differ: $name$suffix (threads ${threads/#0/all})"; differ=1; }
    done
    a="$scratch/old/$name.extra" b="$scratch/new/$name.extra"
    if [ -e "$a" ] || [ -e "$b" ]; then
      cmp -s <(unstamped "$a") <(unstamped "$b") || { echo "differ: $name.extra (threads ${threads/#0/all})"; differ=1; }
    fi
  done
  rm -f "$scratch"/old/"$name".* "$scratch"/new/"$name".*
done
[ "$differ" = 0 ] && echo "same sets: $# files"
exit "$differ"
