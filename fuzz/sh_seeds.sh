#!/bin/bash
# Seeds of the shell-server request decoder: requests as the run time sends
# them (program, arguments, pid, mode and three texts, big-endian words).
set -e
out=$1
mkdir -p "$out"
printf 'sh\0-c "exit 3"\0\0\0\0\x07\0\0\0\x01\0\0\0' > "$out/wait"
printf 'sleep\0001\0\xff\xff\xff\xfe\0\0\0\x02\0\0\0' > "$out/background"
printf ':prog\0a "b c" \\"q\\"\0\0\0\0\x01\0\0\0\0t4\0t5\0t6\0' > "$out/vesk"
printf 'QUIT\0\0\0\0\0\0\0\0\0\0\0\0\0' > "$out/quit"
