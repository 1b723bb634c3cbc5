#!/bin/bash
# Seeds of the login decoders, written from the readable forms below:
#   login_seeds.sh OUTDIR   (OUTDIR/reply and OUTDIR/request)
set -eu
out=$1
mkdir -p "$out/reply" "$out/request"
# Replies: success, a refusal with its text, another version; security
# blocks: a token, another package, the end with an error text.
printf '\0\1\0\3\0\0\0' >"$out/reply/ok"
printf '\0\1\0\022\0\3Login incorrect\0' >"$out/reply/refused"
printf '\0\2\0\5abcde' >"$out/reply/version2"
printf '\0\1\0\3\0\0\0\0\2\0\4\140\2\6\0\0\1\0\011kerberos\0\0\0\0\026Authentication failed\0' >"$out/reply/blocks"
# Request bodies: method, user, password, action, command, version.
printf '\0\1user\0secret\0\0\1/zre/bin/ipc_boot\0006.2\0' >"$out/request/boot"
printf '\0\3DOM\\user\0pw\0\0\0/bin/true a b\0006.2\0' >"$out/request/domain"
printf '\0\1u\0p\0\0\2c\0v\0' >"$out/request/action2"
printf '\140\013\006\011\052\206\110\206\367\022\001\002\002' >"$out/request/krb5_token"
