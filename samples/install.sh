#!/usr/bin/env bash
# Usage: samples/install.sh DEST [BIN_DIR]
#   Makes a sample installation tree ($ZRE) under DEST from the readable
#   sources in samples/zre and samples/progs, with the objasm and tsscomp of
#   BIN_DIR (default: $BUILD_DIR/bin, else build/bin). Extra programs:
#   SAMPLE_EXTRA_PROGS="a.s b.s" assembles these too (object name = file name).
# The tree holds lib/fd6.2.tst, the development tools' release object
# under tools/, lib/defaults/all, lib/hmq_mask, lib/dtopt2,
# the server table lib/ipc_info with the file server, the boot program and
# the database driver in bin/ and shlib/, the table definitions
# lib/tabledef6.2, the compiled character sets, the zone files lib/zoneinfo
# (from tzdata), a user file
# lib/user/u<user> for the user who runs this, the data dictionary under
# dict/, the assembled objects under objs/ and empty log/ and tmp/
# directories.
# An existing DEST is refreshed in place; nothing outside DEST is written.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
dest=$1
bin=${2:-${BUILD_DIR:-$root/build}/bin}
for tool in objasm tsscomp; do
  [ -x "$bin/$tool" ] || { echo "install.sh: $bin/$tool not found (build it first)" >&2; exit 1; }
done
user=$(id -un)
case $user in
  "" | .* | *[!A-Za-z0-9_.-]*) echo "install.sh: user name '$user' cannot name a user file" >&2; exit 1 ;;
esac

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
mkdir -p "$dest/lib/defaults" "$dest/lib/user" "$dest/log" "$dest/tmp" "$dest/objs"
install -m 0644 "$here/zre/lib/fd6.2.tst" "$dest/lib/fd6.2.tst"
install -m 0644 "$here/zre/lib/defaults/all" "$dest/lib/defaults/all"
install -m 0644 "$here/zre/lib/hmq_mask" "$dest/lib/hmq_mask"
install -m 0644 "$here/zre/lib/dtopt2" "$dest/lib/dtopt2"
install -m 0644 "$here/zre/lib/ipc_info" "$dest/lib/ipc_info"
# The servers that lib/ipc_info names, when they are built.
for server in tolvex_fs sh_server; do
  if [ -x "$bin/$server" ]; then
    mkdir -p "$dest/bin"
    install -m 0755 "$bin/$server" "$dest/bin/$server"
  fi
done
# The boot program that a login on this host runs (rexec asks for it with
# the version text appended).
if [ -x "$bin/ipc_boot" ]; then
  mkdir -p "$dest/bin"
  install -m 0755 "$bin/ipc_boot" "$dest/bin/ipc_boot"
  install -m 0755 "$bin/ipc_boot" "$dest/bin/ipc_boot6.2"
fi
install -m 0644 "$here/zre/lib/tabledef6.2" "$dest/lib/tabledef6.2"
if [ -x "$bin/tvxdrv" ]; then
  mkdir -p "$dest/bin"
  install -m 0755 "$bin/tvxdrv" "$dest/bin/tvxdrv"
fi
if [ -f "$bin/libtvxdrv.so" ]; then
  mkdir -p "$dest/shlib"
  install -m 0755 "$bin/libtvxdrv.so" "$dest/shlib/libtvxdrv.so"
fi
install -m 0600 "$here/zre/lib/user.template" "$dest/lib/user/u$user"
# The tools' leak report at exit costs a third of a second a run in a
# sanitized build, and a tree takes a score of runs: skip it for them.
tool_env=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
"${tool_env[@]}" "$bin/tsscomp" -o "$dest" "$root/tools/tsscomp/standard.tss" >/dev/null
# The zone files of Debian's tzdata; `localtime` is the machine's own zone.
if [ -d /usr/share/zoneinfo ]; then
  mkdir -p "$dest/lib/zoneinfo"
  cp -a /usr/share/zoneinfo/. "$dest/lib/zoneinfo/"
  rm -f "$dest/lib/zoneinfo/localtime"
  [ -e /etc/localtime ] && cp -L /etc/localtime "$dest/lib/zoneinfo/localtime"
fi

# A dictionary file dNAME lives in dict/<its first 6 characters>/dNAME, as
# the path table's pattern for F_ZNPT names wants.
for src in "$here"/zre/dict/d*; do
  name=$(basename "$src")
  mkdir -p "$dest/dict/${name:0:6}"
  install -m 0644 "$src" "$dest/dict/${name:0:6}/$name"
done

# An object "oPPMMMrest" lives in objs/oPPMMM/oMMMrest (package PP, module MMM).
assemble() { # source file
  local src=$1 name
  name=$(basename "$src" .s)
  case $name in
    o?????*) ;;
    *) echo "install.sh: $src: an object name is o, package, module and more (e.g. ospsmpmain)" >&2; exit 1 ;;
  esac
  local dir=$dest/objs/${name:0:6}
  mkdir -p "$dir"
  "${tool_env[@]}" "$bin/objasm" "$src" -o "$dir/o${name:3}" >/dev/null
}
for src in "$here"/progs/*.s ${SAMPLE_EXTRA_PROGS:-}; do
  assemble "$src"
done
# The development tools' release object: the database logon finds it
# along the path table (lib/fd6.2.tst) and reads the release from its
# directory.
mkdir -p "$dest/tools/TT7.1_A/ottiex"
"${tool_env[@]}" "$bin/objasm" "$here/tools/ottiex1287.s" -o "$dest/tools/TT7.1_A/ottiex/oiex1287" >/dev/null
echo "$dest"
