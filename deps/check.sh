#!/usr/bin/env bash
# Checks that the Debian packages of the given groups (deps/debian-packages) are
# installed, and installs the missing ones with apt-get when run as root.
#   deps/check.sh [--list | --no-install] GROUP...
# Exit status 0 when everything is there (or was installed); otherwise the
# missing packages are named with the line that installs them, exit status 1.
# --list prints the packages of the groups on one line and checks nothing;
# --no-install checks without installing, also as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list_only=0 install=1
case ${1:-} in
  --list) list_only=1; shift ;;
  --no-install) install=0; shift ;;
esac
[ $# -gt 0 ] || { echo "usage: deps/check.sh [--list | --no-install] GROUP..." >&2; exit 2; }

python=/usr/bin/python3
present() {  # KIND ARGUMENT
  case $1 in
    command) command -v "$2" >/dev/null 2>&1 ;;
    header) [ -f "/usr/include/$2" ] ;;
    python) [ -x "$python" ] && "$python" -c "import $2" >/dev/null 2>&1 ;;
    python-headers) [ -x "$python" ] && "$python" -c 'import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' >/dev/null 2>&1 ;;
    file) compgen -G "$2" >/dev/null ;;
    *) echo "deps/check.sh: unknown check '$1' in deps/debian-packages" >&2; exit 2 ;;
  esac
}

packages=() missing=() reasons=()
while read -r package group kind argument; do
  case $package in '' | '#'*) continue ;; esac
  wanted=0
  for g in "$@"; do [ "$g" = "$group" ] && wanted=1; done
  [ $wanted = 1 ] || continue
  packages+=("$package")
  [ $list_only = 1 ] && continue
  if ! present "$kind" "${argument:-}"; then
    missing+=("$package")
    reasons+=("$package (for $group: $kind${argument:+ $argument})")
  fi
done <"$here/debian-packages"

if [ $list_only = 1 ]; then echo "${packages[*]}"; exit 0; fi
[ ${#missing[@]} -eq 0 ] && exit 0
echo "missing Debian packages: ${reasons[*]}" >&2
if [ $install = 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  exit 0
fi
echo "install them with: sudo apt-get install ${missing[*]}" >&2
exit 1
