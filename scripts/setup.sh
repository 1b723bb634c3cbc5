#!/usr/bin/env bash
# Usage: scripts/setup.sh [tests]
#   Installs the Debian packages that are missing: those of
#   scripts/debian-packages.txt (what building and running tolvex need) and,
#   with "tests", those of scripts/debian-packages-tests.txt too (the peers
#   and tools of the tests, fuzzing and benchmarks).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/debian-packages.txt")
for extra in "$@"; do
  case $extra in
    tests) lists+=("$here/debian-packages-tests.txt") ;;
    *) echo "setup: unknown package list '$extra'" >&2; exit 2 ;;
  esac
done
missing=()
while read -r pkg; do
  pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < <(cat "${lists[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
