#!/usr/bin/env python3
"""What the driver adds to a run: `vextral drip prog.hc` against `hch prog.hc` on a trivial program.

Usage: bench/driver/overhead.py [KIT] [RUNS]   (KIT defaults to build/kit, RUNS to 200)

The two commands run alternately, so a busy machine slows both alike; the report is the median of
each, the time added and the ratio. The goal is under 5 ms added."""
import os
import shutil
import statistics
import sys
import tempfile
import time

PROGRAM = b"block|main|0\npulse|_|0\noutput|_|0\nend||0\n"


def once(argv):
    null = os.open(os.devnull, os.O_WRONLY)
    t = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status = os.waitpid(pid, 0)
    took = time.perf_counter() - t
    os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed with status {os.waitstatus_to_exitcode(status)}")
    return took


def main():
    kit = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/kit")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    hch, vextral = os.path.join(kit, "bin", "hch"), os.path.join(kit, "bin", "vextral")
    with tempfile.TemporaryDirectory(prefix="vxbench-") as tmp:
        if not os.path.isfile(os.path.join(kit, "seed", "compiler.hc")):
            # drip of a .hc file never starts the compiler, but the kit must look whole.
            print("(the kit has no compiler yet: timing a copy of the driver in a kit of its own)")
            os.makedirs(os.path.join(tmp, "kit", "bin"))
            os.makedirs(os.path.join(tmp, "kit", "seed"))
            vextral = os.path.join(tmp, "kit", "bin", "vextral")
            shutil.copy(os.path.join(kit, "bin", "vextral"), vextral)
            os.symlink(hch, os.path.join(tmp, "kit", "bin", "hch"))
            open(os.path.join(tmp, "kit", "seed", "compiler.hc"), "w").close()
        prog = os.path.join(tmp, "prog.hc")
        with open(prog, "wb") as f:
            f.write(PROGRAM)
        floor, driver = [hch, prog], [vextral, "drip", prog]
        for _ in range(10):  # warm the caches
            once(floor)
            once(driver)
        a, b = [], []
        for _ in range(runs):
            a.append(once(floor))
            b.append(once(driver))
    ma, mb = statistics.median(a) * 1000, statistics.median(b) * 1000
    print(f"hch prog.hc           median {ma:7.3f} ms")
    print(f"vextral drip prog.hc  median {mb:7.3f} ms")
    print(f"added by the driver   {mb - ma:7.3f} ms  (ratio {mb / ma:.2f}; goal: under 5 ms added)")


if __name__ == "__main__":
    main()
