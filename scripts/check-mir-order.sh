#!/usr/bin/env bash
# Checks the stated order of logic/mir/mir (mr_int.h):
#   includes     no file of the folder includes a header of a higher level;
#   definitions  with the library's archive (the second argument), no file
#                calls a function that a file of a higher level defines.
#                process_fatal_error, the one entry of every level, is the
#                exception; a lower file that needs a higher one goes
#                through mr_sys_hooks (mr_hooks.h).
# Prints each offence; exit 1 on any, and on a file that the table below
# does not place.
#   bash scripts/check-mir-order.sh [DIR [LIBMIR.a]]
set -euo pipefail
dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/logic/mir/mir}
lib=${2:-}

# Level of each file, lowest first; a header and its sources may stand at
# different levels (a header that only declares, with its code higher up).
declare -A level
put() { # level, files...
  local l=$1
  shift
  for f in "$@"; do level[$f]=$l; done
}
put 1 mr_int.h mr_hooks.h mr_text.h mr_text.cpp mr_options.h mr_options.cpp mr_resource.h mr_resource.cpp \
  mr_opcode.h mr_opcode.cpp mr_role.h mr_role.cpp mr_logon.h mr_logon.cpp mr_dbgrec.h mr_handle.h mr_handle.cpp \
  mr_stack.h mr_symbol.h mr_symbol.cpp mr_symbol_codes.cpp mr_symbol_minsym.cpp mr_proc.h mr_rtlog.h mr_rtlog.cpp \
  mr_object_int.h mr_object_text.cpp mr_share.h mr_share.cpp mr_proc_base.cpp mr_builtin_list.h
put 2 mr_object.h mr_object.cpp mr_object_cache.cpp mr_object_codes.cpp mr_object_dump.cpp mr_verify.h mr_verify.cpp \
  mr_fuse.h mr_fuse.cpp
put 3 mr_assign.h mr_assign.cpp mr_access.h mr_access.cpp mr_access_lists.cpp
put 4 mr_extvar.h mr_extvar.cpp mr_extvar_opt.cpp
put 5 mr_link.h mr_link.cpp mr_object_r60.h mr_object_r60.cpp mr_object_shm.h mr_object_shm.cpp
put 6 mr_builtin.h mr_builtin.cpp mr_builtin_log.cpp mr_builtin_args.h mr_builtin_args.cpp
put 7 mr_sched.h mr_sched.cpp mr_proc.cpp mr_teardown.h mr_teardown.cpp mr_bucket.h mr_bucket.cpp mr_builtin_dump.cpp
put 8 mr_fatal.h mr_fatal.cpp
put 9 mr_cpu.h mr_cpu.cpp mr_cpu_int.h mr_cpu_debug.cpp
put 10 mr_stop.h mr_stop.cpp mr_start.h mr_start.cpp mr_hooks.cpp mr_syslink.h mr_syslink.cpp mr_mhelp.h mr_mhelp.cpp mr_session.h mr_session.cpp \
  mr_rtlog_ctl.cpp

fail=0
for path in "$dir"/*.h "$dir"/*.cpp; do
  f=$(basename "$path")
  mine=${level[$f]:-}
  if [ -z "$mine" ]; then
    echo "check-mir-order: $f has no level (add it to the table and to mr_int.h)"
    fail=1
    continue
  fi
  while read -r inc; do
    theirs=${level[$inc]:-}
    if [ -z "$theirs" ]; then
      echo "check-mir-order: $f includes $inc, which has no level"
      fail=1
    elif [ "$theirs" -gt "$mine" ]; then
      echo "check-mir-order: $f (level $mine) includes $inc (level $theirs)"
      fail=1
    fi
  done < <(sed -n 's|^#include "logic/mir/mir/\([a-z_0-9]*\.h\)".*|\1|p' "$path")
done

if [ -n "$lib" ]; then
  # One line per reference: "file use symbol" (use U) or "file def symbol"
  # (a function the file defines, T); weak definitions are the headers'
  # inline functions, which every file has.
  refs=$(nm -A "$lib" 2>/dev/null | awk '
    { n = split($1, part, ":"); obj = part[n - 1]; sub(/\.o$/, "", obj) }
    $2 == "U" { print obj, "use", $3 }
    $2 == "T" { print obj, "def", $3 }')
  if [ -z "$refs" ]; then
    echo "check-mir-order: no symbols in $lib"
    exit 1
  fi
  declare -A def_of
  while read -r obj kind sym; do
    [ "$kind" = def ] && def_of[$sym]=$obj
  done <<<"$refs"
  while read -r obj kind sym; do
    [ "$kind" = use ] || continue
    home=${def_of[$sym]:-}
    [ -n "$home" ] && [ "$home" != "$obj" ] || continue
    mine=${level[$obj]:-0} theirs=${level[$home]:-0}
    [ "$theirs" -gt "$mine" ] || continue
    name=$(c++filt "$sym")
    case $name in process_fatal_error\(*) continue ;; esac
    echo "check-mir-order: $obj (level $mine) calls $name of $home (level $theirs)"
    fail=1
  done <<<"$refs"
fi
[ $fail = 0 ] && echo "check-mir-order: the order holds"
exit $fail
