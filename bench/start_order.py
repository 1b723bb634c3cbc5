#!/usr/bin/env python3
"""Writes the start order of tolvex: the input sections of code and of
zero-filled data that a run touches, for main/tolvex_start.order.

  start_order.py MAP TRACE BASE ENTRY

MAP is the linker's map of the executable (-Wl,-Map), TRACE the memory
trace of one run of it under valgrind's lackey (--trace-mem=yes), BASE
the address valgrind loaded it at and ENTRY its entry point (readelf -h),
both in hex. Every access is looked up in the map; the code sections
(.text.*) come out in the order the run first reached them, the
zero-filled ones (.bss.*) the small ones first, then those of a page or
more, each group in first-touch order, so that the small variables a
start writes share as few pages as they can. Sections that carry no name
of their own (.text, .bss: objects built without a section for each
function) are left out: a pattern of that name would pull in every such
object.
Prints the list on standard output.
"""
import bisect
import re
import sys

KINDS = (".text", ".bss")


def input_sections(path):
    """(address, size, name) of every input section of the output sections KINDS."""
    out, pending, secs = None, None, []
    one_line = re.compile(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S")
    name_only = re.compile(r"^ (\.\S+)$")
    addr_only = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S")
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("."):
                # An output section: ".text  0xADDR  0xSIZE", or its name alone.
                name = line.split()[0]
                out = name if name in KINDS or name.startswith(".text.") or name.startswith(".bss.") else None
                pending = None
                continue
            if out is None:
                continue
            m = one_line.match(line)
            if m:
                secs.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1)))
                pending = None
                continue
            m = name_only.match(line)
            if m:
                pending = m.group(1)
                continue
            m = addr_only.match(line)
            if m and pending:
                secs.append((int(m.group(1), 16), int(m.group(2), 16), pending))
            pending = None
    return sorted(s for s in secs if s[1] > 0 and s[2].split(".")[1] in ("text", "bss"))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    secs = input_sections(sys.argv[1])
    base, entry = int(sys.argv[3], 16), int(sys.argv[4], 16)
    if not secs:
        sys.exit("start_order.py: no code or zero-filled input sections in " + sys.argv[1])
    starts = [s[0] for s in secs]
    end = max(s[0] + s[1] for s in secs)
    seen = {}
    entry_seen = False
    access = re.compile(r"^(?:I |  ?[LSM]) +([0-9a-f]+),")
    with open(sys.argv[2]) as f:
        for line in f:
            m = access.match(line)
            if not m:
                continue
            a = int(m.group(1), 16) - base
            if a == entry and line.startswith("I"):
                entry_seen = True
            if a < 0 or a >= end:
                continue
            i = bisect.bisect_right(starts, a) - 1
            addr, size, name = secs[i]
            if a < addr + size and name not in seen:
                seen[name] = size
    if not entry_seen:
        sys.exit("start_order.py: the trace never runs the entry point at base %#x: another load address?" % base)
    named = [(n, s) for n, s in seen.items() if n not in KINDS]
    text = [n for n, _ in named if n.startswith(".text.")]
    bss = [n for n, s in named if n.startswith(".bss.") and s < 4096]
    bss += [n for n, s in named if n.startswith(".bss.") and s >= 4096]
    for n in text + bss:
        print(n)


if __name__ == "__main__":
    main()
