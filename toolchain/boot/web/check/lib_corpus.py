#!/usr/bin/env python3
"""Library corpus: hand-written scripts (lib_corpus/*.js) run by jsrun, Node and Debian's duk.

    lib_corpus.py JSRUN

Each script stays where this engine's rules and the references' agree (integers, ASCII text,
results logged as strings) and prints with console.log. Every installed reference must print
exactly what jsrun prints; a script whose first line says "reference: node" is compared with Node
only. With no reference installed the check is skipped (exit 77).
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib_corpus")


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, timeout=60)
    return p.stdout.decode("utf-8", "replace")


def main():
    jsrun = sys.argv[1]
    refs = {name: shutil.which(name) for name in ("node", "duk")}
    refs = {k: v for k, v in refs.items() if v}
    if not refs:
        print("lib_corpus: neither node nor duk is installed; skipped")
        return 77
    bad = 0
    files = sorted(f for f in os.listdir(HERE) if f.endswith(".js"))
    for f in files:
        path = os.path.join(HERE, f)
        with open(path) as fh:
            first = fh.readline()
        want = run([jsrun, path])
        for name, exe in refs.items():
            if "reference: node" in first and name != "node":
                continue
            got = run([exe, path])
            if got != want:
                bad += 1
                print("%s: %s prints\n%s\njsrun prints\n%s" % (f, name, got, want))
    print("lib_corpus: %d scripts, %d disagreements (%s)" % (len(files), bad, ", ".join(refs)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
