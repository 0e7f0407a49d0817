#!/usr/bin/env bash
# The man page renders without a single groff warning and names this version.
#   manpage.sh GROFF PAGE VERSION
set -euo pipefail
groff=$1 page=$2 version=$3
warnings=$("$groff" -man -ww -z "$page" 2>&1) || { echo "$warnings"; exit 1; }
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
grep -q "^\.TH PACKTOOL 1 .*\"packtool $version\"" "$page" || { echo "$page: .TH does not name packtool $version"; exit 1; }
