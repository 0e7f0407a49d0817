#!/usr/bin/env bash
# The bash completion offers the options of the form being typed, set base
# paths (NAME for NAME.vld) where a set is wanted, and files for inputs.
#   completion.sh COMPLETION_FILE
set -uo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && mkdir sets && touch a.fa sets/x.fa.2bpb sets/x.fa.vld sets/x.fa.idx

status=0
expect() {  # expect "WANTED" WORD...: completing the last WORD offers exactly WANTED
  local wanted=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _packtool 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ' -)
  if [ "$got" != "$wanted" ]; then
    echo "completing '$*': got '$got', wanted '$wanted'"
    status=1
  fi
}
expect "--quiet" packtool --qu
expect "--regions --reverse-complement" packtool --fetch --re
expect "--records" packtool --rec
expect "--threads" packtool --th
expect "--threads" packtool --records --th
expect "--threads" packtool --per-record --th
expect "" packtool --list --th
expect "sets/x.fa" packtool sets/x
expect "sets/x.fa" packtool --list sets/
expect "a.fa" packtool sets a
expect "a.fa" packtool --fetch --regions a
expect "" packtool --width ""
expect "--2bit" packtool --2b
expect "a.fa" packtool --2bit a
expect "--reverse-complement" packtool --fetch sets/x.fa chrM --reverse
expect "a.fa" packtool --list sets/x.fa -o a
exit $status
