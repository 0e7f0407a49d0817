#!/usr/bin/env bash
# The README's one apt-get line installs exactly the packages that the tool,
# the tests and the Python module need (deps/debian-packages).
#   readme-packages.sh SOURCE_DIR
set -euo pipefail
source=$1
line=$(grep -m 1 '^sudo apt-get install ' "$source/README.md") || { echo "README.md has no apt-get install line" >&2; exit 1; }
readme=$(echo "${line#sudo apt-get install }" | tr ' ' '\n' | sort)
listed=$(bash "$source/deps/check.sh" --list build test python | tr ' ' '\n' | sort)
if [ "$readme" != "$listed" ]; then
  echo "README.md's apt-get line and deps/debian-packages differ:" >&2
  diff <(echo "$readme") <(echo "$listed") >&2 || true
  exit 1
fi
