#!/bin/bash
# The shipped driver program and library must not read TVXDRV_FAULTS; the
# tests' builds must, or the check of the shipped ones proves nothing.
#   no_faults.sh SHIPPED... -- FAULTS...
fail=0
shipped=1
for f in "$@"; do
  if [ "$f" = -- ]; then shipped=; continue; fi
  if grep -q TVXDRV_FAULTS "$f"; then
    [ -n "$shipped" ] && { echo "FAILED: $f has the fault switches (TVXDRV_FAULTS)"; fail=1; }
  else
    [ -z "$shipped" ] && { echo "FAILED: $f lacks TVXDRV_FAULTS"; fail=1; }
  fi
done
exit $fail
