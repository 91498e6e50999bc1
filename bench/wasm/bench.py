#!/usr/bin/env python3
"""Benchmark of the WebAssembly interpreter against wabt's wasm-interp on the same clang-built
compute modules; prints times and ratios measured in one run. Run by hand, never in CI.

    bench/wasm/bench.py BUILD_DIR [REPEATS]      BUILD_DIR holds wasm/wasm-run or the root build's
                                                 toolchain/boot/wasm/wasm-run
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The SHA-256 kernel shares its compression function with the interpreter's C test programs.
INCLUDE = "-I" + os.path.join(HERE, "..", "..", "toolchain", "boot", "wasm", "progs")
KERNELS = ["sha256", "nbody", "fib", "sieve"]

def find_runner(build):
    for rel in ("wasm/wasm-run", "toolchain/boot/wasm/wasm-run"):
        p = os.path.join(build, rel)
        if os.path.exists(p):
            return p
    sys.exit(f"no wasm-run under {build}")

def floor_driver(build, tmp):
    """The kit's hch and progs/floor_run.vextral built by the kit's compiler, or None without a kit."""
    hch = os.path.join(build, "kit", "bin", "hch")
    comp = os.path.join(build, "kit", "seed", "compiler.hc")
    if not (os.path.exists(hch) and os.path.exists(comp)):
        return None
    out = os.path.join(tmp, "floor_run.hc")
    src = os.path.join(HERE, "..", "..", "toolchain", "boot", "wasm", "progs", "floor_run.vextral")
    subprocess.run([hch, comp, "main_compile_only"], check=True, capture_output=True,
                   env=dict(os.environ, HC_TARGET=src, HC_OUTPUT=out))
    return hch, out

def timed(cmd):
    t = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True)
    took = time.perf_counter() - t
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({p.returncode}):\n{p.stdout.decode()}{p.stderr.decode()}")
    return took

def best(cmds, reps):
    """Best time of each command, the commands taking turns so that load on the machine hits all."""
    times = [[] for _ in cmds]
    for _ in range(reps):
        for i, c in enumerate(cmds):
            times[i].append(timed(c))
    return [min(t) for t in times]

def main():
    runner = find_runner(sys.argv[1])
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    for tool in ("clang", "gcc", "wasm-interp"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed (packages clang, lld, wabt)")
    with tempfile.TemporaryDirectory(prefix="wasm-bench-") as tmp:
        floor = floor_driver(sys.argv[1], tmp)
        empty = os.path.join(tmp, "empty")
        open(empty, "wb").close()
        print(f"{'kernel':8} {'steps':>12} {'ours s':>8} {'wasm-interp s':>14} {'ratio':>6}"
              f" {'slice 1000 s':>13} {'slicing cost':>13}" + (f" {'floor s':>8} {'floor cost':>11}" if floor else ""))
        for k in KERNELS:
            src = os.path.join(HERE, k + ".c")
            native = os.path.join(tmp, k)
            subprocess.run(["gcc", "-O2", INCLUDE, "-o", native, src, "-lm"], check=True)
            expect = subprocess.run([native], capture_output=True, check=True).stdout.decode().strip()
            mod = os.path.join(tmp, k + ".wasm")
            subprocess.run(["clang", "--target=wasm32", "-O2", "-nostdlib", "-Wl,--no-entry",
                            f"-DEXPECT={expect}ull", INCLUDE, "-o", mod, src], check=True)
            steps = subprocess.run([runner, "--steps", mod], capture_output=True).stderr.decode()
            steps = steps.split()[-1] if "steps" in steps else "?"
            cmds = [[runner, "--slice", "1000000000000", mod], [runner, "--slice", "1000", mod],
                    ["wasm-interp", "--run-all-exports", mod]]
            if floor:
                cmds.append([floor[0], floor[1], "main", "--", mod, empty, "1000", tmp])
            ours, sliced, theirs, *on_floor = best(cmds, reps)
            print(f"{k:8} {steps:>12} {ours:8.3f} {theirs:14.3f} {theirs / ours:5.2f}x"
                  f" {sliced:13.3f} {100 * (sliced / ours - 1):12.1f}%" +
                  (f" {on_floor[0]:8.3f} {100 * (on_floor[0] / ours - 1):10.1f}%" if on_floor else ""))
    print("ratio: wasm-interp time / ours (above 1: ours is faster); slicing cost: wasm_step"
          " slices of 1000 instructions against one slice for the whole run")
    if floor:
        print("floor: the kit's hch stepping the module through the wasm_ builtins in slices of 1000"
              " (floor_run.vextral); floor cost against one slice for the whole run")

if __name__ == "__main__":
    main()
