#!/usr/bin/env bash
# Prints why the tests of the last ctest run in build folder $1 were skipped,
# which ctest's own summary does not say: one line per reason, with the number
# of tests it skipped and one of them.
log="${1:-.}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = $3; reason = ""; reading = 0; next }
  /: Skipped$/ { reading = 1; next }
  reading && /^\[/ { reading = 0 }
  reading { reason = reason (reason == "" ? "" : " ") $0; next }
  /is not supported by this processor/ && reason == "" { reason = $0 }
  /^Skip regular expression found in output/ {
    if (reason == "") reason = "(no reason given)"
    if (!(reason in count)) { order[++reasons] = reason; example[reason] = name }
    count[reason]++
  }
  END {
    for (i = 1; i <= reasons; i++)
      printf "skipped: %d test%s (for example %s): %s\n", count[order[i]], count[order[i]] == 1 ? "" : "s", example[order[i]], order[i]
  }
' "$log"
