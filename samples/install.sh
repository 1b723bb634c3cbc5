#!/usr/bin/env bash
# Usage: samples/install.sh DEST [BIN_DIR]
#   Makes a sample installation tree ($ZRE) under DEST from the readable
#   sources in samples/zre and samples/progs, with the objasm and tsscomp of
#   BIN_DIR (default: $BUILD_DIR/bin, else build-sample/bin). Extra programs:
#   SAMPLE_EXTRA_PROGS="a.s b.s" assembles these too (object name = file name),
#   SAMPLE_EXTRA_FORMS="fx.frm" these forms (after the sample's: the same
#   name replaces one of them), SAMPLE_EXTRA_DICTS="dxx.pd dxxyyy100" these
#   dictionary files (zre/dict/README.md; the same name replaces one),
#   SAMPLE_EXTRA_SOURCES="pxx" program sources for the debugger.
#   SAMPLE_TOOL_CACHE=DIR keeps the objects, forms and menus made in DIR and
#   copies them from there when the same tool makes one again from the same
#   sources (the tests set it: they install the sample some 200 times); a
#   new tree (DEST missing or empty) is also kept there whole, and copied
#   from there when one is made again from the same inputs.
# The tree holds lib/fd6.2.tst, the development tools' release object
# under tools/, lib/defaults/all, lib/hmq_mask, lib/dtopt2,
# the server table lib/ipc_info with the file server, the program sources
# the debugger shows under src/, the boot program and
# the database driver in bin/ and shlib/, the table definitions
# lib/tabledef6.2, the compiled character sets, the zone files lib/zoneinfo
# (from tzdata), a user file lib/user/u<user> for the user who runs this
# (with the machine's time zone), the data dictionary under dict/, the
# assembled objects under objs/ and empty log/ and tmp/ directories.
# An existing DEST is refreshed in place: only files whose contents change
# are written (the zone files are copied once per tzdata version), so a
# second run rewrites nothing. Nothing outside DEST is written.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
here=$(cd -P "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
dest=$1
bin=${2:-${BUILD_DIR:-$root/build-sample}/bin}
for tool in objasm formasm tsscomp; do
  [ -x "$bin/$tool" ] || { echo "install.sh: $bin/$tool not found (build it first)" >&2; exit 1; }
done
user=$(id -un)
case $user in
  "" | .* | *[!A-Za-z0-9_.-]*) echo "install.sh: user name '$user' cannot name a user file" >&2; exit 1 ;;
esac

cache=${SAMPLE_TOOL_CACHE:-}
[ -z "$cache" ] || mkdir -p "$cache" || cache=
declare -A tool_ids=()
inputs=()
inputs_of() { # file [depth]: appends it and what it includes to inputs; fails on one
  # missing, or on includes nested past 32 (a cycle): the tool then runs uncached
  local f=$1 depth=${2:-0} line inc
  [ -f "$f" ] && [ "$depth" -lt 32 ] || return 1
  inputs+=("$f")
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^[[:space:]]*\.include[[:space:]]+([^[:space:];]+) ]] || continue
    inc=${BASH_REMATCH[1]}
    inc=${inc#\"}
    inc=${inc%\"}
    case $inc in /*) ;; *) inc=${f%/*}/$inc ;; esac
    inputs_of "$inc" $((depth + 1)) || return 1
  done <"$f"
}

# The zone that `date` uses: TZ when it names a zone file, else the
# machine's own (/etc/localtime, installed as the zone `localtime`).
zone=localtime
tz=${TZ:-}
tz=${tz#:}
case $tz in
  "" | /* | *..*) ;;
  *) [ -f "/usr/share/zoneinfo/$tz" ] && zone=$tz ;;
esac

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

# A new tree with SAMPLE_TOOL_CACHE: kept whole in the cache, named by a
# digest of everything it is made from (these files, the extra sources
# and what they include, each by its name and contents; the programs of
# BIN_DIR by path, size, time and inode; the user, the zone, the machine's
# zone file, the zone files' version and the umask), and copied from there
# when the same tree is made again: a copy instead of some 200 processes.
# The tree holds no path of DEST (an object records a checksum of its
# place's package folder and name only), so a tree made elsewhere serves.
# Without an included file the tree is made as without the cache.
tree_key=
if [ -n "$cache" ] && [ -z "$(ls -A "$dest")" ]; then
  tree_meta="$(umask) $user $zone $(head -n 1 /usr/share/zoneinfo/tzdata.zi 2>/dev/null || true)"
  inputs=()
  tree_ok=1
  for a in "$here"/progs/*.s "$here"/forms/f*.frm "$here"/menus/m*.mnu "$here/tools/ottiex1287.s" \
    ${SAMPLE_EXTRA_PROGS:-} ${SAMPLE_EXTRA_FORMS:-}; do
    [ -f "$a" ] || continue
    inputs_of "$a" || { tree_ok=; break; }
  done
  for a in ${SAMPLE_EXTRA_PROGS:-} ${SAMPLE_EXTRA_FORMS:-} ${SAMPLE_EXTRA_DICTS:-} ${SAMPLE_EXTRA_SOURCES:-}; do
    tree_meta+=$'\n'"extra ${a##*/}"
    [ -f "$a" ] && inputs+=("$a")
  done
  if [ -n "$tree_ok" ]; then
    while IFS= read -r -d '' a; do inputs+=("$a"); done < <(find "$here" -type f -print0 | sort -z)
    inputs+=("$root/tools/tsscomp/standard.tss")
    [ -e /etc/localtime ] && inputs+=(/etc/localtime)
    for a in "${inputs[@]}"; do tree_meta+=$'\n'${a##*/}; done
    tree_meta+=$'\n'$(cd "$bin" && stat -L -c '%n %s %Y %i' objasm formasm tsscomp tolvex_fs sh_server ipc_boot \
      tvxdrv libtvxdrv.so 2>/dev/null || true)
    tree_key=$(sha256sum - "${inputs[@]}" <<<"$tree_meta")
    tree_key=$(printf '%s' "$tree_key" | sha256sum)
    tree_key=tree-${tree_key%% *}
    if [ -d "$cache/$tree_key" ]; then
      cp -a --no-preserve=links "$cache/$tree_key/." "$dest/"
      echo "$dest"
      exit 0
    fi
  fi
fi
mkdir -p "$dest/lib/defaults" "$dest/lib/user" "$dest/log" "$dest/tmp" "$dest/objs"
stage=$(mktemp -d "$dest/tmp/install.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Installs SRC as DEST with MODE unless DEST already holds the same bytes
# with that mode.
put() { # src dest mode
  if [ -f "$2" ] && cmp -s "$1" "$2" && [ "$(stat -c %a "$2")" = "${3#0}" ]; then return 0; fi
  # Without dirname and with mkdir only for a new folder: a process each
  # costs more than the copy, and the tests install the sample 200 times.
  [ -d "${2%/*}" ] || mkdir -p "${2%/*}"
  install -m "$3" "$1" "$2"
}

put "$here/zre/lib/fd6.2.tst" "$dest/lib/fd6.2.tst" 0644
put "$here/zre/lib/defaults/all" "$dest/lib/defaults/all" 0644
put "$here/zre/lib/hmq_mask" "$dest/lib/hmq_mask" 0644
put "$here/zre/lib/dtopt2" "$dest/lib/dtopt2" 0644
put "$here/zre/lib/ipc_info" "$dest/lib/ipc_info" 0644
# The build's programs in the tree, each "source place" (for the cache).
programs=()
put_program() { # src dest
  put "$1" "$2" 0755
  programs+=("$1 ${2#"$dest"/}")
}
# The servers that lib/ipc_info names, when they are built.
for server in tolvex_fs sh_server; do
  [ -x "$bin/$server" ] && put_program "$bin/$server" "$dest/bin/$server"
done
# The boot program that a login on this host runs (rexec asks for it with
# the version text appended).
if [ -x "$bin/ipc_boot" ]; then
  put_program "$bin/ipc_boot" "$dest/bin/ipc_boot"
  put_program "$bin/ipc_boot" "$dest/bin/ipc_boot6.2"
fi
put "$here/zre/lib/tabledef6.2" "$dest/lib/tabledef6.2" 0644
[ -x "$bin/tvxdrv" ] && put_program "$bin/tvxdrv" "$dest/bin/tvxdrv"
[ -f "$bin/libtvxdrv.so" ] && put_program "$bin/libtvxdrv.so" "$dest/shlib/libtvxdrv.so"

{
  cat "$here/zre/lib/user.template"
  echo "# The machine's time zone, so that the logs' times are those of date."
  echo "timezone: $zone"
} >"$stage/user"
put "$stage/user" "$dest/lib/user/u$user" 0600

# The tools' leak report at exit costs a third of a second a run in a
# sanitized build, and a tree takes a score of runs: skip it for them.
tool_env=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")

# made OUTPUT SOURCE TOOL ARG...: runs the tool, which writes OUTPUT from
# SOURCE. With SAMPLE_TOOL_CACHE the output is also kept there, named by a
# digest of the tool (path, size, time, inode), its arguments (OUTPUT by its
# name only; DEST as a mark, since a name checksum covers only the package
# folder and the name) and the contents of SOURCE and of the files its
# .include lines name, recursively; a kept one is copied instead of running
# the tool again. Where an included file is missing the tool runs and says
# so. Two processes instead of a sanitized tool's start.
made() {
  local out=$1 src=$2 meta a key
  shift 2
  inputs=()
  if [ -z "$cache" ] || ! inputs_of "$src"; then
    "${tool_env[@]}" "$@" >/dev/null
    return
  fi
  [ -n "${tool_ids[$1]:-}" ] || tool_ids[$1]=$(stat -L -c '%n %s %Y %i' "$1")
  meta=${tool_ids[$1]}
  for a in "${@:2}"; do
    [ "$a" = "$out" ] && a="-> ${out##*/}"
    meta+=$'\n'${a/#"$dest"\//DEST/}
  done
  for a in "${inputs[@]}"; do meta+=$'\n'${a##*/}; done
  # One digest per input; the kept file's name is the digest of the first
  # line (the arguments) and the inputs' digests joined.
  key=$(sha256sum - "${inputs[@]}" <<<"$meta")
  key=$(printf '%s' "$key" | sha256sum)
  key=${key%% *}
  if [ -f "$cache/$key" ]; then
    cp "$cache/$key" "$out"
    return
  fi
  "${tool_env[@]}" "$@" >/dev/null
  cp "$out" "$cache/$key.$$" && mv -f "$cache/$key.$$" "$cache/$key"
}
"${tool_env[@]}" "$bin/tsscomp" -o "$stage/tss" "$root/tools/tsscomp/standard.tss" >/dev/null
(cd "$stage/tss" && find . -type f) | while read -r f; do
  put "$stage/tss/$f" "$dest/$f" 0644
done
# The zone files of Debian's tzdata, copied again only for another version;
# `localtime` is the machine's own zone.
if [ -d /usr/share/zoneinfo ]; then
  version=$(head -n 1 /usr/share/zoneinfo/tzdata.zi 2>/dev/null || true)
  mark=$dest/lib/zoneinfo/.tzdata
  if [ -z "$version" ] || [ ! -f "$mark" ] || [ "$(cat "$mark")" != "$version" ]; then
    mkdir -p "$dest/lib/zoneinfo"
    cp -a /usr/share/zoneinfo/. "$dest/lib/zoneinfo/"
    rm -f "$dest/lib/zoneinfo/localtime"
    [ -n "$version" ] && printf '%s\n' "$version" >"$mark"
  fi
  if [ -e /etc/localtime ]; then
    cp -L /etc/localtime "$stage/localtime"
    put "$stage/localtime" "$dest/lib/zoneinfo/localtime" 0644
  fi
fi

# A dictionary file dNAME lives in dict/<its first 6 characters>/dNAME, as
# the path table's pattern for F_ZNPT names wants: a domain package dPP.pd,
# a table dPPMMMnnn.
for src in "$here"/zre/dict/d* ${SAMPLE_EXTRA_DICTS:-}; do
  name=${src##*/}
  case $name in
    d??.pd | d??.pd.new | d?????[0-9][0-9][0-9] | d?????[0-9][0-9][0-9].new) ;;
    *) echo "install.sh: $src: a dictionary file is dPP.pd (a domain package) or dPPMMMnnn (a table)" >&2; exit 1 ;;
  esac
  [ -f "$src" ] || { echo "install.sh: $src: no such file" >&2; exit 1; }
  put "$src" "$dest/dict/${name:0:6}/$name" 0644
done

# A form "fNAME" lives in forms/<first 6 characters><language>/f<from the
# 4th character><language>, as the path table's forms line wants (names of
# up to 14 characters; the language is the sample user's).
lang=$(sed -n 's/^language: *//p' "$here/zre/lib/user.template")
for src in "$here"/forms/f*.frm ${SAMPLE_EXTRA_FORMS:-}; do
  name=${src##*/}
  name=${name%.frm}
  case $name in
    f?* ) ;;
    *) echo "install.sh: $src: a form's name is f and its code (e.g. fspsmp100)" >&2; exit 1 ;;
  esac
  made "$stage/$name.form" "$src" "$bin/formasm" "$src" -o "$stage/$name.form"
  put "$stage/$name.form" "$dest/forms/${name:0:6}$lang/${name:0:1}${name:3}$lang" 0644
done

# A menu "mNAME" lives in menus/<first 6 characters><language>/m<from the
# 4th character><language> (the path table's menus line); the menu text
# files lib/<name><language> are copied as they are.
for src in "$here"/menus/m*.mnu; do
  [ -f "$src" ] || continue
  name=${src##*/}
  name=${name%.mnu}
  made "$stage/$name.menu" "$src" "$bin/formasm" "$src" -o "$stage/$name.menu"
  put "$stage/$name.menu" "$dest/menus/${name:0:6}$lang/${name:0:1}${name:3}$lang" 0644
done
put "$here/zre/lib/spsmpbar$lang" "$dest/lib/spsmpbar$lang" 0644

# A program source "pPPMMMrest" lives in src/pPPMMM/pMMMrest (the path
# table's p line), in the installation's character set; the repository
# holds it in UTF-8.
for src in "$here"/src/p* ${SAMPLE_EXTRA_SOURCES:-}; do
  [ -f "$src" ] || continue
  name=${src##*/}
  iconv -f UTF-8 -t ISO-8859-15 "$src" >"$stage/$name" ||
    { echo "install.sh: $src: not convertible to ISO-8859-15" >&2; exit 1; }
  put "$stage/$name" "$dest/src/${name:0:6}/${name:0:1}${name:3}" 0644
done

# An object "oPPMMMrest" lives in objs/oPPMMM/oMMMrest (package PP, module MMM).
# It is assembled into the stage and installed when its bytes differ (an
# object records its own path, so it is assembled for its place).
assemble() { # source file
  local src=$1 name
  name=${src##*/}
  name=${name%.s}
  case $name in
    o?????*) ;;
    *) echo "install.sh: $src: an object name is o, package, module and more (e.g. ospsmpmain)" >&2; exit 1 ;;
  esac
  local obj=$dest/objs/${name:0:6}/o${name:3}
  made "$stage/$name" "$src" "$bin/objasm" "$src" -o "$stage/$name" --name-path "$obj"
  put "$stage/$name" "$obj" 0644
}
for src in "$here"/progs/*.s ${SAMPLE_EXTRA_PROGS:-}; do
  assemble "$src"
done
# The development tools' release object: the database logon finds it
# along the path table (lib/fd6.2.tst) and reads the release from its
# directory.
made "$stage/oiex1287" "$here/tools/ottiex1287.s" "$bin/objasm" "$here/tools/ottiex1287.s" -o "$stage/oiex1287" \
  --name-path "$dest/tools/TT7.1_A/ottiex/oiex1287"
put "$stage/oiex1287" "$dest/tools/TT7.1_A/ottiex/oiex1287" 0644
# The new tree into the cache, whole or not at all (a tree of the same
# inputs made meanwhile by another run stays). The build's programs in it
# (some 90 MB of sanitized ones) are links to the build's files where
# these have the tree's mode: a copy out of the cache copies them, so a
# case that writes over its own tree's program (cp) changes neither.
if [ -n "$tree_key" ]; then
  rm -rf "$stage"
  kept=$cache/$tree_key.$$
  if cp -a "$dest" "$kept"; then
    for p in "${programs[@]}"; do
      [ "$(stat -L -c %a "${p% *}")" = 755 ] && ln -f "${p% *}" "$kept/${p##* }" 2>/dev/null || true
    done
    mv -T "$kept" "$cache/$tree_key" 2>/dev/null || true
  fi
  rm -rf "$kept"
fi
echo "$dest"
