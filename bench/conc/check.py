#!/usr/bin/env python3
"""Checks the invariants of a concurrency run on its store.

  check.py tvx|plain STORE RESULTS

Every commit that a clerk reported is there, nothing is there twice or
without its clerk's report, and the counter "orders" equals the number of
orders. STORE is tvxdrv's SQLite file (tvx) or the yardstick's (plain).
RESULTS holds one line per clerk: "N done S" (the clerk ended by itself
after S commits) or "N killed P" (it was killed after it had reported P
commits: a clerk reports every 100th, so up to 99 more and the one in
flight may have committed unreported). Prints "ok: N orders"
and exits 0, or names each fault and exits 1.
"""
import re
import sqlite3
import struct
import sys


def dd_columns(body):
    """The columns of a dictionary body as tvxdrv keeps it: {name: (size, offset)}."""
    p = body.index(b"\0") + 1
    cols = {}
    while p < len(body) and 0x20 < body[p] < 0x7F:
        z = body.index(b"\0", p)
        name = body[p:z].decode()
        size, offset = struct.unpack(">HH", body[z + 1:z + 5])
        cols[name.split(".")[-1]] = (size, offset)
        p = z + 7
    return cols


def read_tvx(db):
    orders = [bytes(k).decode("latin-1").rstrip(" \0") for (k,) in db.execute('SELECT _key FROM "t_bcord100"')]
    (body,) = db.execute("SELECT body FROM _tvx_dd WHERE name = 'bccnt100'").fetchone()
    cols = dd_columns(bytes(body))
    size, offset = cols["count"]
    counter = None
    for key, row in db.execute('SELECT _key, _row FROM "t_bccnt100"'):
        if bytes(key).decode("latin-1").rstrip(" \0") == "orders":
            counter = struct.unpack(">i", bytes(row)[offset:offset + 4])[0]
    return orders, counter


def read_plain(db):
    orders = [c for (c,) in db.execute("SELECT code FROM orders")]
    row = db.execute("SELECT count FROM counters WHERE name = 'orders'").fetchone()
    return orders, row[0] if row else None


def main():
    kind, store, results = sys.argv[1:4]
    db = sqlite3.connect("file:%s?mode=ro" % store, uri=True)
    orders, counter = (read_tvx if kind == "tvx" else read_plain)(db)
    faults = []
    by_clerk = {}
    for code in orders:
        m = re.fullmatch(r"c(\d{3})-(\d{6})", code)
        if not m:
            faults.append("an order of no clerk: %r" % code)
            continue
        by_clerk.setdefault(int(m.group(1)), []).append(int(m.group(2)))
    if len(set(orders)) != len(orders):
        faults.append("orders kept twice")
    if counter != len(orders):
        faults.append("the counter is %s for %d orders" % (counter, len(orders)))
    reported = {}
    for line in open(results):
        no, how, n = line.split()
        reported[int(no)] = (how, int(n))
    for no in sorted(set(by_clerk) - set(reported)):
        faults.append("orders of clerk %d, which did not run" % no)
    for no, (how, n) in sorted(reported.items()):
        seqs = sorted(by_clerk.get(no, []))
        if seqs != list(range(1, len(seqs) + 1)):
            faults.append("clerk %d: its orders are not 1 to %d" % (no, len(seqs)))
        elif how == "done" and len(seqs) != n:
            faults.append("clerk %d reported %d commits, the store has %d" % (no, n, len(seqs)))
        elif how == "killed" and not n <= len(seqs) <= n + 100:
            faults.append("clerk %d, killed after %d commits, has %d in the store" % (no, n, len(seqs)))
    for f in faults:
        print("FAILED: " + f)
    if faults:
        return 1
    print("ok: %d orders" % len(orders))
    return 0


if __name__ == "__main__":
    sys.exit(main())
