#!/usr/bin/env bash
# Usage: fuzz/tz_seeds.sh CORPUS_DIR
# Seeds of fuzz_tz: zone files that zic compiles from the sources below,
# and rule strings (a leading 'R' marks them).
set -euo pipefail
out=${1:?corpus directory}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/zones.zi" <<'ZONES'
Rule D 1970 max - Mar lastSun 1:00u 1:00 S
Rule D 1970 max - Oct lastSun 1:00u 0 -
Zone Seed/Dst 1:00 D TS%sT
Zone Seed/Fixed 5:30 - FIX
Zone Seed/Shift -3:00 - OLD 1990
		-2:00 - NEW
ZONES
printf 'Leap 1972 Jun 30 23:59:60 + S\nLeap 1972 Dec 31 23:59:60 + S\n' >"$tmp/leaps"
zic -b fat -d "$tmp/z" "$tmp/zones.zi"
zic -b fat -d "$tmp/zl" -L "$tmp/leaps" "$tmp/zones.zi"
cp "$tmp/z/Seed/Dst" "$out/dst"
cp "$tmp/z/Seed/Fixed" "$out/fixed"
cp "$tmp/z/Seed/Shift" "$out/shift"
cp "$tmp/zl/Seed/Dst" "$out/dst_leaps"
for r in EST5EDT,M3.2.0,M11.1.0 "AAA-10BBB,M10.1.0,M4.1.0/3" "ABC-1DEF,J60,300/1:30" JST-9 CST6CDT; do
  printf 'R%s' "$r" >"$out/rule_$(printf '%s' "$r" | tr -c 'A-Za-z0-9' '_')"
done
