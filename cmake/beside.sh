#!/usr/bin/env bash
# A build made beside other work (the Makefile's test and test-ci): at idle
# priority, it takes only the processors that work leaves free.
#   beside.sh run NAME LOG COMMAND...  runs COMMAND, its output to LOG, and
#                                      exits with its status (LOG shown when it fails)
#   beside.sh hurry NAME               the work it ran beside is done: it goes
#                                      on at normal priority
#   beside.sh stop DIR                 that work failed: every build run beside
#                                      it under DIR stops, failing
# NAME is a path prefix for the build's state files (NAME.beside.pid, .hurry,
# .stop). At idle priority a build on a machine that others keep busy
# would hardly move once it is all that is left to wait for, so hurry raises it
# to normal priority where it may (as root), and otherwise stops it for run to
# start again at normal priority; the build then goes on from what it had made.
set -uo pipefail

idle_prefix() {
  if chrt --idle 0 true 2> /dev/null; then echo chrt --idle 0; else echo nice -n 19; fi
}

# Normal priority for every process of session SID; false where that is not allowed.
promote() {
  local sid=$1 pass pid
  for pass in 1 2 3; do  # again for the processes started meanwhile
    for pid in $(pgrep -s "$sid"); do
      chrt --all-tasks --other --pid 0 "$pid" 2> /dev/null && renice -n 0 -p "$pid" > /dev/null 2>&1 ||
        { kill -0 "$pid" 2> /dev/null && return 1; }
    done
  done
}

case ${1:-} in
  run)
    name=$2 log=$3
    shift 3
    rm -f "$name.beside.hurry" "$name.beside.stop" "$name.beside.pid"
    # A new session, so that hurry and stop reach the whole build and only it;
    # an interrupt of the make that runs this (which that session does not
    # see) stops it too.
    # shellcheck disable=SC2016
    setsid sh -c 'echo $$ > "$0.beside.pid"; exec "$@"' "$name" $(idle_prefix) "$@" > "$log" 2>&1 &
    build=$!
    trap 'kill -TERM -- "-$build" 2> /dev/null; wait "$build"; rm -f "$name.beside.pid" "$name.beside.hurry"; exit 130' INT TERM HUP
    wait "$build"
    status=$?
    trap - INT TERM HUP
    rm -f "$name.beside.pid"
    if [ $status -ne 0 ] && [ -e "$name.beside.hurry" ] && [ ! -e "$name.beside.stop" ]; then
      "$@" >> "$log" 2>&1
      status=$?
    fi
    if [ $status -ne 0 ]; then
      cat "$log"
      if [ -e "$name.beside.stop" ]; then
        echo "stopped, since the work beside it failed: $*" >&2
      else
        echo "failed (made beside other work; its output: $log): $*" >&2
      fi
    fi
    rm -f "$name.beside.hurry" "$name.beside.stop"
    exit $status
    ;;
  hurry)
    name=$2
    sid=$(cat "$name.beside.pid" 2> /dev/null) || exit 0
    touch "$name.beside.hurry"
    promote "$sid" || kill -TERM -- "-$sid" 2> /dev/null
    exit 0
    ;;
  stop)
    for pidfile in "$2"/*.beside.pid; do
      [ -e "$pidfile" ] || continue
      touch "${pidfile%.pid}.stop"
      kill -TERM -- "-$(cat "$pidfile")" 2> /dev/null
    done
    exit 0
    ;;
  *)
    echo "usage: beside.sh run NAME LOG COMMAND... | hurry NAME | stop DIR" >&2
    exit 2
    ;;
esac
