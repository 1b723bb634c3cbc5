#!/usr/bin/env python3
"""The yardstick of the concurrency benchmark: the clerks and readers of
tolvex's workload as processes of Python's sqlite3 on one file in WAL mode,
each waiting on the write lock (a busy time-out of 60 s) instead of
failing.

  yardstick.py N SECONDS STORE PAUSE_MS [SHARE]

N processes, of which N / SHARE are readers (SHARE 4 by default, 0 for
none). A clerk inserts its next order,
reads and bumps the counter "orders" and commits; a reader reads the
orders in key order, at most 50 a scan, and pauses PAUSE_MS after each.
Prints "tx_per_s failed_per_commit commits" for the SECONDS between the
start and the stop, and checks the invariants (check.py plain).
"""
import multiprocessing as mp
import os
import sqlite3
import subprocess
import sys
import time


def connect(store):
    return sqlite3.connect(store, timeout=60, isolation_level=None)


def clerk(no, store, ready, go, stop, out):
    db = connect(store)
    ready.release()
    go.wait()
    seq = failed = 0
    while not stop.is_set():
        try:
            db.execute("BEGIN")
            db.execute("INSERT INTO orders VALUES(?, ?, ?)", ("c%03d-%06d" % (no, seq + 1), no, seq + 1))
            (n,) = db.execute("SELECT count FROM counters WHERE name = 'orders'").fetchone()
            db.execute("UPDATE counters SET count = ? WHERE name = 'orders'", (n + 1,))
            db.execute("COMMIT")
            seq += 1
        except sqlite3.OperationalError:
            if db.in_transaction:
                db.execute("ROLLBACK")
            failed += 1
    out.put(("clerk", no, seq, failed))


def reader(no, store, pause, ready, go, stop, out):
    db = connect(store)
    ready.release()
    go.wait()
    scans = rows = 0
    while not stop.is_set():
        rows += len(db.execute("SELECT code FROM orders ORDER BY code LIMIT 50").fetchall())
        scans += 1
        if pause:
            time.sleep(pause / 1000.0)
    out.put(("reader", no, scans, rows))


def main():
    n, seconds, store, pause = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(store + suffix):
            os.unlink(store + suffix)
    db = connect(store)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("CREATE TABLE orders(code TEXT PRIMARY KEY, clerk INTEGER NOT NULL, seq INTEGER NOT NULL)")
    db.execute("CREATE TABLE counters(name TEXT PRIMARY KEY, count INTEGER NOT NULL)")
    db.execute("INSERT INTO counters VALUES('orders', 0)")
    db.close()
    share = int(sys.argv[5]) if len(sys.argv) > 5 else 4
    readers = n // share if share > 0 else 0
    ctx = mp.get_context("fork")
    ready, go, stop, out = ctx.Semaphore(0), ctx.Event(), ctx.Event(), ctx.Queue()
    procs = [ctx.Process(target=clerk, args=(i + 1, store, ready, go, stop, out)) for i in range(n - readers)]
    procs += [ctx.Process(target=reader, args=(i + 1, store, pause, ready, go, stop, out)) for i in range(readers)]
    for p in procs:
        p.start()
    for _ in procs:
        ready.acquire()
    t0 = time.monotonic()
    go.set()
    time.sleep(seconds)
    stop.set()
    t1 = time.monotonic()
    results = [out.get() for _ in procs]
    for p in procs:
        p.join()
    clerks = [r for r in results if r[0] == "clerk"]
    commits = sum(r[2] for r in clerks)
    failed = sum(r[3] for r in clerks)
    listing = store + ".clerks"
    with open(listing, "w") as f:
        for r in clerks:
            f.write("%d done %d\n" % (r[1], r[2]))
    check = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "check.py"), "plain", store, listing],
                           capture_output=True, text=True)
    if check.returncode != 0:
        sys.stderr.write(check.stdout + check.stderr)
        return 1
    print("%.0f %.2f %d" % (commits / (t1 - t0), failed / max(commits, 1), commits))
    return 0


if __name__ == "__main__":
    sys.exit(main())
