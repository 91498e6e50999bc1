#!/usr/bin/env python3
"""The floor's full-text index against SQLite's FTS5 over the text files of a corpus.

    bench/floor5/run.py build/toolchain/boot/ix_words [CORPUS_DIR] [REPEAT]

Indexes every regular file of CORPUS_DIR (default /usr/share/doc) that is not compressed and
then runs 1000 two-term queries, a whole word and the start of another word of one document
(type-ahead), asking for the best 60: the floor's index through ix_words --bench, SQLite (the
Debian library behind Python's sqlite3 module, FTS5) with MATCH 'w pre*' ORDER BY rank LIMIT 60.
Prints both times and the ratios, best of REPEAT (default 3).
"""
import os
import random
import re
import sqlite3
import subprocess
import sys
import tempfile
import time


def corpus_files(root):
    out = []
    for d, dirs, names in os.walk(root):
        dirs.sort()
        for n in sorted(names):
            p = os.path.join(d, n)
            if os.path.isfile(p) and not os.path.islink(p) and not n.endswith((".gz", ".xz", ".bz2")):
                out.append(p)
    return out


def queries(files, n=1000, seed=7):
    rnd = random.Random(seed)
    qs = []
    while len(qs) < n:
        with open(rnd.choice(files), "rb") as f:
            words = re.findall(rb"[a-z]{4,12}", f.read(65536).lower())
        if len(words) < 2:
            continue
        a, b = rnd.choice(words), rnd.choice(words)
        qs.append((a.decode(), b[:3].decode()))
    return qs


def fts5(files, qs):
    db = sqlite3.connect(":memory:")
    db.execute("CREATE VIRTUAL TABLE docs USING fts5(path, body)")
    t0 = time.perf_counter()
    for p in files:
        with open(p, "rb") as f:
            body = f.read(524288).decode("utf-8", "replace")
        db.execute("INSERT INTO docs VALUES (?, ?)", (p, body))
    tix = time.perf_counter() - t0
    t1 = time.perf_counter()
    found = 0
    for a, b in qs:
        found += len(db.execute("SELECT path FROM docs WHERE docs MATCH ? ORDER BY rank LIMIT 60",
                                ('"%s" "%s"*' % (a, b),)).fetchall())
    return tix, time.perf_counter() - t1, found


def main():
    tool = sys.argv[1]
    root = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/doc"
    repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    files = corpus_files(root)
    qs = queries(files)
    with tempfile.NamedTemporaryFile("w", delete=False) as qf:
        qf.write("".join("%s %s\n" % q for q in qs))
    best_ix = best_sq = None
    for _ in range(repeat):
        out = subprocess.run([tool, "--bench", qf.name] + files, capture_output=True, text=True,
                             check=True).stdout
        m = re.match(r"index ([\d.]+) s, \d+ queries ([\d.]+) s, (\d+)", out)
        ix = (float(m.group(1)), float(m.group(2)), int(m.group(3)))
        sq = fts5(files, qs)
        best_ix = ix if best_ix is None else tuple(map(min, best_ix, ix))
        best_sq = sq if best_sq is None else tuple(map(min, best_sq, sq))
    os.unlink(qf.name)
    print("%d files, %d queries" % (len(files), len(qs)))
    print("| | floor index | SQLite FTS5 | floor/FTS5 |")
    print("|---|---|---|---|")
    print("| index time s | %.3f | %.3f | %.2f |" % (best_ix[0], best_sq[0], best_ix[0] / best_sq[0]))
    print("| 1000 queries s | %.3f | %.3f | %.2f |" % (best_ix[1], best_sq[1], best_ix[1] / best_sq[1]))
    print("| query latency ms | %.3f | %.3f | |" % (best_ix[1], best_sq[1]))
    print("answer lines: floor %d, FTS5 %d (their word rules and rankings differ)" % (best_ix[2], best_sq[2]))


main()
