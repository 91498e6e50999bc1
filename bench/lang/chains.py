#!/usr/bin/env python3
"""Long chains against plain statements: the seed compiling one cell of N plain statements (the
anchor) and one cell holding an N-term chain of each kind (`+`, `and`, `or`, `else gate`, and the
postfix chains: N indexes `[1][0][0]...`, N field reads `r.r.r...`, N method calls
`r.me().me()...`), each on the floor, best of a few runs, all in one run of this script. Goal:
every chain within 2x of the anchor. With --callgrind, instructions counted by valgrind in place
of seconds (one run each; the same on a busy machine).

  bench/lang/chains.py [--build build] [--terms 8000] [--runs 3] [--callgrind]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

from selfcompile import ROOT, best

sys.path.insert(0, os.path.join(ROOT, "tools", "stage0"))
from langcheck import chain_sources  # noqa: E402  the chains that lang/chains_linear counts


def instructions(cmd, env):
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(re.search(rb"Collected : (\d+)", r.stderr).group(1))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--seed", default=os.path.join(ROOT, "seed/compiler.hc"))
    p.add_argument("--terms", type=int, default=8000)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--callgrind", action="store_true")
    a = p.parse_args()
    hch = os.path.join(a.build, "kit/bin/hch")
    anchor = None
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in chain_sources(a.terms).items():
            src = os.path.join(tmp, "prog.vextral")
            with open(src, "w") as f:
                f.write(text)
            env = dict(os.environ, HC_TARGET=src, HC_OUTPUT=os.path.join(tmp, "prog.hc"))
            cmd = [hch, a.seed, "main_compile_only"]
            if a.callgrind:
                t = instructions(cmd, env)
                anchor = anchor or t
                print(f"{name:28} {a.terms} terms: {t / 1e6:9.1f} M instructions  ratio {t / anchor:5.2f}")
            else:
                t = best(cmd, env, a.runs)
                anchor = anchor or t
                print(f"{name:28} {a.terms} terms: {t:7.3f} s  ratio {t / anchor:5.2f}")


if __name__ == "__main__":
    main()
