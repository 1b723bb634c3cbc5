#!/bin/bash
# Seeds of the shell-server protocol, big-endian words and NUL-ended texts:
#   sh_seeds.sh DIR            requests as the run time sends them (program,
#                              arguments, pid, mode and three texts)
#   sh_seeds.sh DIR answers    what the server sends back: answers and
#                              exit statuses
set -e
out=$1
mkdir -p "$out"
if [ "${2:-}" = answers ]; then
  printf '\0\0\0\0' > "$out/accepted"
  printf '\0\0\0\x01\0\0\0\x02cannot start '"'"'x'"'"': No such file or directory\0' > "$out/refused"
  printf '\0\0\0\x02\xff\xff\xff\xff\0\0\0\x03\0\0\0\0' > "$out/status_first"
  printf '\0\0\0\0\0\0\0\x02\0\0\0\x07\0\0\0\xff\0\0\0\x09' > "$out/later"
  exit 0
fi
printf 'sh\0-c "exit 3"\0\0\0\0\x07\0\0\0\x01\0\0\0' > "$out/wait"
printf 'sleep\0001\0\xff\xff\xff\xfe\0\0\0\x02\0\0\0' > "$out/background"
printf ':prog\0a "b c" \\"q\\"\0\0\0\0\x01\0\0\0\0t4\0t5\0t6\0' > "$out/vesk"
printf 'QUIT\0\0\0\0\0\0\0\0\0\0\0\0\0' > "$out/quit"
