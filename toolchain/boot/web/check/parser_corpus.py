#!/usr/bin/env python3
"""Parser corpus check over the npm package test262-parser-tests.

    parser_corpus.py JSRUN NPMDIR

Every file of the package (pass, pass-explicit, fail, early) must give a tree or exactly one
syntax error, and must then run on its own (with a small step budget) without a crash or a hang.
The package is looked for under NPMDIR/node_modules; when it is missing and npm is at hand it is
installed there first (NPMDIR lies in the build folder, which git ignores). Without it the check
is skipped (exit 77).
"""
import glob
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
PKG = "test262-parser-tests"


def find_package(npmdir):
    pkg = os.path.join(npmdir, "node_modules", PKG)
    if os.path.isdir(os.path.join(pkg, "pass")):
        return pkg
    if not shutil.which("npm"):
        return None
    os.makedirs(npmdir, exist_ok=True)
    try:
        subprocess.run(["npm", "install", "--prefix", npmdir, "--no-audit", "--no-fund", "--silent", PKG],
                       capture_output=True, timeout=240)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return pkg if os.path.isdir(os.path.join(pkg, "pass")) else None


def run_chunks(cmd, files, timeout):
    out = []
    for i in range(0, len(files), 500):
        p = subprocess.run(cmd + files[i:i + 500], capture_output=True, timeout=timeout)
        if p.returncode != 0:
            sys.stderr.write(p.stderr.decode("utf-8", "replace"))
            raise SystemExit(f"jsrun ended with status {p.returncode} on files {i}..{i + 499}")
        out += p.stdout.decode("utf-8", "surrogateescape").splitlines()
    return out


def main():
    jsrun, npmdir = sys.argv[1], sys.argv[2]
    pkg = find_package(npmdir)
    if not pkg:
        print(f"skipped: the npm package {PKG} is not installed and cannot be installed")
        return SKIP
    dirs = ["pass", "pass-explicit", "fail", "early"]
    files = []
    for d in dirs:
        files += sorted(glob.glob(os.path.join(pkg, d, "*.js")))
    parsed = run_chunks([jsrun, "--parse"], files, 300)
    if len(parsed) != len(files):
        raise SystemExit(f"{len(files)} files but {len(parsed)} answers")
    answer = re.compile(r"^(.*): (ok|syntax: .+ near line \d+)$")
    counts = {d: [0, 0] for d in dirs}
    for f, line in zip(files, parsed):
        m = answer.match(line)
        if not m or m.group(1) != f:
            raise SystemExit(f"not a tree or one syntax error: {line!r}")
        counts[os.path.basename(os.path.dirname(f))][0 if m.group(2) == "ok" else 1] += 1
    ran = run_chunks([jsrun, "--each", "--budget", "200000"], files, 600)
    if len(ran) != len(files):
        raise SystemExit(f"{len(files)} files but {len(ran)} runs")
    for d in dirs:
        print(f"{d}: {counts[d][0]} trees, {counts[d][1]} syntax errors")
    print(f"{len(files)} files: each a tree or one syntax error, each ran to its end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
