#!/usr/bin/env python3
"""Long chains against plain statements: the seed compiling one cell of N plain statements (the
anchor) and one cell holding an N-term chain of each kind (`+`, `and`, `or`, `else gate`), each on
the floor, best of a few runs, all in one run of this script. Goal: every chain within 2x of the
anchor.

  bench/lang/chains.py [--build build] [--terms 8000] [--runs 3]
"""
import argparse
import os
import tempfile

from selfcompile import ROOT, best


def cell(body):
    return "cell main() -> float {\n    let x = 1;\n    let y = 0;\n" + body + "    output y;\n}\n"


def sources(n):
    terms = range(n)
    return {
        "plain statements (anchor)": cell("".join(f"    y = y + {i};\n" for i in terms)),
        "+ chain": cell("    y = " + " + ".join(f"x * {i}" for i in terms) + ";\n"),
        "and chain": cell("    y = " + " and ".join(f"x > {i}" for i in terms) + ";\n"),
        "or chain": cell("    y = " + " or ".join(f"x == {i}" for i in terms) + ";\n"),
        "else gate chain": cell("    gate x == 0 then { y = 0; }\n" + "".join(
            f"    else gate x == {i} then {{ y = {i}; }}\n" for i in range(1, n)) + "    else { y = 1; }\n"),
    }


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--seed", default=os.path.join(ROOT, "seed/compiler.hc"))
    p.add_argument("--terms", type=int, default=8000)
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    hch = os.path.join(a.build, "kit/bin/hch")
    anchor = None
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in sources(a.terms).items():
            src = os.path.join(tmp, "prog.vextral")
            with open(src, "w") as f:
                f.write(text)
            env = dict(os.environ, HC_TARGET=src, HC_OUTPUT=os.path.join(tmp, "prog.hc"))
            t = best([hch, a.seed, "main_compile_only"], env, a.runs)
            anchor = anchor or t
            print(f"{name:28} {a.terms} terms: {t:7.3f} s  ratio {t / anchor:5.2f}")


if __name__ == "__main__":
    main()
