#!/usr/bin/env python3
"""Rebuilds the HazelCode of a wasm golden case from the Vextral source in its comment.

A case's header holds its program under the line "# Built from this Vextral source:" as comment
lines "#   ..."; the kit's compiler builds it, and the result replaces the body of the case's
"### file: p.hc" section. Run by hand after changing
a case's source; then run the case with golden.py --update and check the diff.

    tests/golden/wasm/mkcase.py --kit build/kit tests/golden/wasm/*.case
"""
import argparse
import os
import subprocess
import sys
import tempfile

MARK = "# Built from this Vextral source"


def source_of(lines):
    out, on = [], False
    for ln in lines:
        if ln.startswith(MARK):
            on = True
            continue
        if on:
            if not ln.startswith("#") or ln.startswith("### "):
                break
            out.append(ln[4:] if ln.startswith("#   ") else ln[1:].lstrip())
    return "\n".join(out) + "\n"


def compile_hc(kit, src):
    with tempfile.TemporaryDirectory() as tmp:
        s = os.path.join(tmp, "p.vextral")
        o = os.path.join(tmp, "p.hc")
        with open(s, "w") as f:
            f.write(src)
        env = dict(os.environ, HC_TARGET=s, HC_OUTPUT=o)
        p = subprocess.run([os.path.join(kit, "bin", "hch"), os.path.join(kit, "seed", "compiler.hc"),
                            "main_compile_only"], env=env, capture_output=True, text=True)
        if p.returncode != 0 or not os.path.exists(o):
            sys.exit(f"compile failed:\n{p.stdout}{p.stderr}")
        with open(o) as f:
            hc = f.read()
    return hc


def rebuild(kit, path):
    with open(path) as f:
        lines = f.read().split("\n")
    hc = compile_hc(kit, source_of(lines)).rstrip("\n").split("\n")
    out, skip = [], False
    for ln in lines:
        if ln.startswith("### "):
            skip = ln.strip() == "### file: p.hc"
            out.append(ln)
            if skip:
                out += hc
            continue
        if not skip:
            out.append(ln)
    with open(path, "w") as f:
        f.write("\n".join(out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("cases", nargs="+")
    a = ap.parse_args()
    for c in a.cases:
        rebuild(os.path.abspath(a.kit), c)


if __name__ == "__main__":
    main()
