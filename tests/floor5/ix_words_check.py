#!/usr/bin/env python3
"""Checks the full-text index's word rule and term counts against a coreutils pipeline.

    ix_words_check.py IX_WORDS [CORPUS_DIR] [MAX_FILES]

Takes up to MAX_FILES (default 400) regular files under CORPUS_DIR (default /usr/share/doc) in
sorted order, indexes them with the ix_words tool, and for the files the index took as text (put
answered 0 or more and below its 60000-word cap) counts the words with

    head -c 524288 FILE | LC_ALL=C tr -c '0-9A-Za-z\\200-\\377' '\\n' | LC_ALL=C grep -E '^.{2,32}$'
      | tr A-Z a-z | sort | uniq -c

The two tables must be equal, and each put's answer must equal its file's word count. Exits 0
when they agree (or, printing why, when there is no corpus to read).
"""
import collections
import os
import subprocess
import sys


def main():
    tool = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/doc"
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else 400
    files = []
    for root, dirs, names in os.walk(corpus):
        dirs.sort()
        for n in sorted(names):
            p = os.path.join(root, n)
            if os.path.isfile(p) and not os.path.islink(p):
                files.append(p)
    files = files[:limit]
    if not files:
        print("no corpus under", corpus, "- nothing checked")
        return 0
    out = subprocess.run([tool] + files, capture_output=True, check=True).stdout.decode("latin-1")
    index_counts, taken = {}, []
    for line in out.split("\n")[:-1]:
        kind, n, rest = line.split(" ", 2)
        if kind == "put":
            if 0 <= int(n) < 60000:
                taken.append((rest, int(n)))
        else:
            index_counts[rest] = int(n)
    want = collections.Counter()
    bad = 0
    for path, n in taken:
        pipe = ("head -c 524288 \"$1\" | LC_ALL=C tr -c '0-9A-Za-z\\200-\\377' '\\n' | "
                "LC_ALL=C grep -E '^.{2,32}$' | LC_ALL=C tr A-Z a-z | LC_ALL=C sort | uniq -c")
        res = subprocess.run(["sh", "-c", pipe, "sh", path], capture_output=True, check=True)
        words = 0
        for line in res.stdout.decode("latin-1").split("\n")[:-1]:
            c, w = line.lstrip(" ").split(" ", 1)
            want[w] += int(c)
            words += int(c)
        if words != n:
            print("put answered %d for %s, the pipeline counts %d" % (n, path, words))
            bad += 1
    skipped = [p for p in files if p not in dict(taken)]
    if skipped:
        # a binary file adds no words; one past the word cap adds what the index took of it
        print("left out of the comparison (binary or past the cap): %d files" % len(skipped))
        for p in skipped:
            res = subprocess.run([tool, p], capture_output=True, check=True).stdout.decode("latin-1")
            for line in res.split("\n")[:-1]:
                kind, n, rest = line.split(" ", 2)
                if kind == "W":
                    want[rest] += int(n)
    if dict(want) != index_counts:
        diff = set(want.items()) ^ set(index_counts.items())
        print("term counts differ, e.g.", sorted(diff)[:10])
        bad += 1
    print("%d files, %d taken as text, %d distinct words, %d occurrences: %s" % (
        len(files), len(taken), len(index_counts), sum(index_counts.values()),
        "agree" if not bad else "DISAGREE"))
    return 1 if bad else 0


sys.exit(main())
