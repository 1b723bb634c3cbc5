#!/usr/bin/env python3
"""Instruction counts of one function, by machine instruction, from a
callgrind profile taken with --dump-instr=yes: the function's disassembly
(objdump) with each instruction's count divided by a number of turns.

Callgrind's source annotation does not map the interpreter loop's lines
here (run_loop shows as ???), so its cost is read against the code itself.

  cg_insns.py PROFILE BINARY FUNCTION [TURNS] [LOAD_BASE] [MIN]

FUNCTION is a part of the name callgrind gives (`run_loop<false>`);
LOAD_BASE the address valgrind loaded the position-independent program at
(hex, default 108000); MIN, when given, prints only the instructions run
at least MIN times a turn, and their sum.
"""
import collections
import re
import subprocess
import sys


def counts_of(profile, fsub):
    names, counts = {}, collections.Counter()
    cur, last, after_calls = None, 0, False
    for line in open(profile):
        line = line.rstrip('\n')
        m = re.match(r'^(c?fn)=\((\d+)\)(?: (.*))?$', line)
        if m:
            kind, key, name = m.groups()
            if name:
                names[key] = name
            if kind == 'fn':
                cur = names.get(key, '')
            continue
        if line.startswith('calls='):
            after_calls = True
            continue
        if not line or not (line[0].isdigit() or line[0] in '+-*'):
            continue
        tok = line.split()
        a = tok[0]
        last = last + int(a[1:], 0) if a[0] == '+' else last - int(a[1:], 0) if a[0] == '-' else last if a == '*' else int(a, 0)
        if after_calls:  # the line of a call carries the callee's inclusive cost
            after_calls = False
            continue
        if cur and fsub in cur and len(tok) >= 3:
            counts[last] += int(tok[2])
    return counts


def main():
    profile, binary, fsub = sys.argv[1:4]
    turns = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    base = int(sys.argv[5], 16) if len(sys.argv) > 5 else 0x108000
    least = float(sys.argv[6]) if len(sys.argv) > 6 else None
    counts = collections.Counter({a - base: c for a, c in counts_of(profile, fsub).items()})
    if not counts:
        sys.exit('cg_insns.py: no instruction of %s in %s' % (fsub, profile))
    print('%s: %.1f a turn' % (fsub, sum(counts.values()) / turns))
    out = subprocess.run(['objdump', '-d', '--no-show-raw-insn', '-C', '--start-address=%#x' % min(counts),
                          '--stop-address=%#x' % (max(counts) + 16), binary],
                         capture_output=True, text=True, check=True).stdout
    total = 0.0
    for line in out.splitlines():
        m = re.match(r'^\s*([0-9a-f]+):\s', line)
        if not m:
            continue
        c = counts.get(int(m.group(1), 16), 0) / turns
        if least is None:
            print('%8.2f %s' % (c, line) if c else ' ' * 9 + line)
        elif c >= least:
            total += c
            print('%8.2f %s' % (c, line))
    if least is not None:
        print('sum %.1f' % total)


main()
