#!/bin/bash
# Runs the built-in programs of this folder in a sample installation with
# the test agent arm.so, and compares their log lines and the agent's log
# with what they must be.
#   run.sh TOLVEX OBJASM SHMSERV SHMADM ARM_SO
set -u
tolvex=$1 objasm=$2 shmserv=$3 shmadm=$4 arm=$5
here=$(cd "$(dirname "$0")" && pwd)
samples=$(cd "$here/../../samples" && pwd)
. "$here/../e2e_lib.sh"
e2e_init tlx_bi
SAMPLE_EXTRA_PROGS="$here/ottstbmem.s $here/ottstblib.s $here/ottstbact.s" \
  bash "$samples/install.sh" "$zre" "$(dirname "$objasm")" >/dev/null || { echo "sample installation failed"; exit 1; }
mkdir -p "$zre/shlib"
cp "$arm" "$zre/shlib/arm.so"
export ZRE=$zre ZRE_TMP=$zre/tmp SHM_SERVER_TIMEOUT=3000 TLX_E2E=value
export VESK_ART_ENABLE=1 ARM_AGENT_LOG=$tmp/arm.log
unset ZRE_LOG ZRE_REM ZRE_NAME SHMTYPE CORE SPECIAL_SERVER ZRE_USER VESK_ARM_LIB VESK_ART_TRACE
with_shm
run_program ottstbmem
# The temporary file's name: the directory ($zre/tmp), "/", "tmp" and nine digits.
len=$((${#zre} + 4 + 1 + 3 + 9))
sed "s/LEN/$len/" "$here/expected.txt" >"$tmp/want"
messages >"$tmp/got"
check "the program's lines" diff "$tmp/want" "$tmp/got"
check "one temporary file made" [ "$(ls "$zre/tmp" | grep -c '^tmp[0-9]\{9\}$')" = 1 ]
check "the agent saw init, class, start, stop and end" \
  diff <(cut -d' ' -f1 "$tmp/arm.log") <(printf '%s\n' arm_init arm_getid arm_start arm_stop arm_end)
check "the start buffer holds metric 1" grep -q '^arm_start class=101 flags=0 size=256 data=0100000000860000070000000000000000' "$tmp/arm.log"

# A release-60 program from the command line.
mkdir -p "$zre/objs/ottstr"
"$objasm" --release 60 "$here/ottstr60a.s" -o "$zre/objs/ottstr/ostr60a" >/dev/null || { echo "assembling release 60 failed"; exit 1; }
: >"$rtlog"
run_program ottstr60a
check "the release-60 program ran" diff <(echo "hello from release 60") <(messages)
# And as the child of a release-61 program (activate).
: >"$rtlog"
run_program ottstbact
check "the release-60 child ran" diff <(printf '%s\n' "hello from release 60" "parent: child ended") <(messages)
exit $fail
