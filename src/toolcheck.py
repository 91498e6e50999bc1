#!/usr/bin/env python3
"""Checks of the kit's Vextral programs, run by CTest.

    toolcheck.py rebuild --kit KIT [--write] SOURCE BUILT
        compiles SOURCE with the kit's compiler on the kit's floor and requires the bytes of BUILT
        (the shipped artifact), as the driver's verify does. With --write, a BUILT that differs is
        replaced (through BUILT.vxpart) by what the compiler made: run it after the compiler's
        output changes, and commit both.
    toolcheck.py manual --kit KIT PAGE.md
        runs every ```vextral example of the page that a ```output block follows with
        `vextral drip` (so imports link) and compares standard output with the block.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "stage0"))
from langcheck import manual_examples  # noqa: E402  the manual pages' example blocks


def rebuild(a):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "built.hc")
        env = dict(os.environ, HC_TARGET=os.path.abspath(a.source), HC_OUTPUT=out)
        r = subprocess.run([os.path.join(a.kit, "bin", "hch"), os.path.join(a.kit, "seed", "compiler.hc"),
                            "main_compile_only"], env=env, capture_output=True, timeout=120)
        if r.returncode != 0 or not os.path.exists(out):
            sys.stderr.write(r.stderr.decode("utf-8", "replace"))
            print(f"{a.source} does not compile")
            return 1
        got = open(out, "rb").read()
    want = open(a.built, "rb").read()
    if got != want and a.write:
        with open(a.built + ".vxpart", "wb") as f:
            f.write(got)
        os.replace(a.built + ".vxpart", a.built)
        print(f"{a.built} rebuilt from {a.source}")
        return 0
    if got != want:
        print(f"{a.built} is not what {a.source} compiles to: run src/toolcheck.py rebuild --write")
        return 1
    print(f"{a.built} rebuilds from {a.source}, byte for byte")
    return 0


def manual(a):
    bad = n = 0
    with tempfile.TemporaryDirectory() as tmp:
        for source, want in manual_examples(a.page):
            n += 1
            src = os.path.join(tmp, "example.vextral")
            with open(src, "w") as f:
                f.write(source)
            r = subprocess.run([os.path.join(a.kit, "bin", "vextral"), "drip", src], cwd=tmp,
                               capture_output=True, timeout=60)
            if r.stdout != want:
                bad += 1
                print(f"example {n} prints {r.stdout!r} (stderr {r.stderr!r}), the page says {want!r}")
    print(f"{n} examples run, {bad} differ")
    return 1 if bad or n == 0 else 0


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("rebuild")
    r.add_argument("--kit", required=True)
    r.add_argument("--write", action="store_true")
    r.add_argument("source")
    r.add_argument("built")
    m = sub.add_parser("manual")
    m.add_argument("--kit", required=True)
    m.add_argument("page")
    a = p.parse_args()
    a.kit = os.path.abspath(a.kit)
    return rebuild(a) if a.cmd == "rebuild" else manual(a)


if __name__ == "__main__":
    sys.exit(main())
