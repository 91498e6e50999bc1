#!/usr/bin/env python3
"""Times the compute-heavy fleet (heavy.vextral) on one core (VEXTRAL_THREADS=1) and on every
processor (VEXTRAL_THREADS=<processors>), alternating the two; prints the medians, the speed-up
and the goal (0.7 x processors), and fails when the two runs differ in a byte.

    bench/fleet/run.py [KIT] [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
kit = sys.argv[1] if len(sys.argv) > 1 else "build/kit"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
hch = os.path.join(kit, "bin", "hch")
cpus = os.cpu_count() or 1

with tempfile.TemporaryDirectory() as tmp:
    prog = os.path.join(tmp, "heavy.hc")
    env = dict(os.environ, HC_TARGET=os.path.join(here, "heavy.vextral"), HC_OUTPUT=prog)
    subprocess.run([hch, os.path.join(kit, "seed", "compiler.hc"), "main_compile_only"],
                   env=env, check=True, stdout=subprocess.DEVNULL)

    def run(threads):
        env = dict(os.environ, VEXTRAL_THREADS=str(threads))
        t = time.perf_counter()
        out = subprocess.run([hch, prog], env=env, check=True, capture_output=True).stdout
        return time.perf_counter() - t, out

    one, many, first = [], [], None
    for _ in range(runs):
        for threads, times in ((1, one), (cpus, many)):
            dt, out = run(threads)
            times.append(dt)
            if first is None:
                first = out
            elif out != first:
                sys.exit("the runs differ")
    a, b = statistics.median(one), statistics.median(many)
    print(f"1 core {a:.3f} s, {cpus} workers {b:.3f} s: speed-up {a / b:.2f}x "
          f"(goal {0.7 * cpus:.2f}x)")
