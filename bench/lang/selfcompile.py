#!/usr/bin/env python3
"""The seed compiling compiler.vextral on the floor: time, source lines per second, and the ratio
to the anchor, stage 0 (the C++ bootstrap compiler) compiling the same source.

  bench/lang/selfcompile.py [--build build] [--runs 5]
"""
import argparse
import os
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def best(cmd, env, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--runs", type=int, default=5)
    a = p.parse_args()
    src = os.path.join(ROOT, "toolchain/lib/compiler.vextral")
    seed = os.path.join(ROOT, "seed/compiler.hc")
    hch = os.path.join(a.build, "kit/bin/hch")
    stage0 = os.path.join(a.build, "tools/stage0/vextral-stage0")
    lines = open(src, encoding="utf-8").read().count("\n")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.hc")
        env = dict(os.environ, HC_TARGET=src, HC_OUTPUT=out)
        t_seed = best([hch, seed, "main_compile_only"], env, a.runs)
        t_s0 = best([stage0, "main_compile_only", src, out], env, a.runs)
    print(f"compiler.vextral: {lines} lines")
    print(f"seed on hch:  {t_seed:.3f} s, {lines / t_seed:,.0f} lines/s (goal: under 2 s)")
    print(f"stage 0 (anchor): {t_s0:.4f} s, {lines / t_s0:,.0f} lines/s")
    print(f"ratio seed / stage 0: {t_seed / t_s0:.1f}")


if __name__ == "__main__":
    main()
