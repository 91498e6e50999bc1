#!/usr/bin/env python3
"""What the driver adds to a run: `vextral drip prog.hc` against `hch prog.hc` on a trivial program.

Usage: bench/driver/overhead.py [KIT] [RUNS] [--before DRIVER]
       (KIT defaults to build/kit, RUNS to 200)

The commands run alternately, so a busy machine slows them alike; the report is the median of
each, of wall time and of processor time (user and system, the children's included), the time
added and the ratio. With --before, another build of the driver (a copy of an earlier one) is
timed in the same run, so a change is measured before and after under the same load. The goal is
under 5 ms added."""
import os
import shutil
import statistics
import sys
import tempfile
import time

PROGRAM = b"block|main|0\npulse|_|0\noutput|_|0\nend||0\n"


def once(argv):
    """Wall time and processor time (the child's and its children's) of one run, in ms."""
    null = os.open(os.devnull, os.O_WRONLY)
    t = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status, usage = os.wait4(pid, 0)
    took = time.perf_counter() - t
    os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed with status {os.waitstatus_to_exitcode(status)}")
    return took * 1000, (usage.ru_utime + usage.ru_stime) * 1000


def kit_of_its_own(tmp, name, driver, hch):
    """A copy of the driver in a kit of its own: drip of a .hc file never starts the compiler,
    but the kit must look whole."""
    root = os.path.join(tmp, name)
    os.makedirs(os.path.join(root, "bin"))
    os.makedirs(os.path.join(root, "seed"))
    copy = os.path.join(root, "bin", "vextral")
    shutil.copy(driver, copy)
    os.symlink(hch, os.path.join(root, "bin", "hch"))
    open(os.path.join(root, "seed", "compiler.hc"), "w").close()
    return copy


def main():
    args = sys.argv[1:]
    before = None
    if "--before" in args:
        i = args.index("--before")
        before = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    kit = os.path.abspath(args[0] if args else "build/kit")
    runs = int(args[1]) if len(args) > 1 else 200
    hch, vextral = os.path.join(kit, "bin", "hch"), os.path.join(kit, "bin", "vextral")
    with tempfile.TemporaryDirectory(prefix="vxbench-") as tmp:
        if not os.path.isfile(os.path.join(kit, "seed", "compiler.hc")):
            print("(the kit has no compiler yet: timing a copy of the driver in a kit of its own)")
            vextral = kit_of_its_own(tmp, "kit", vextral, hch)
        prog = os.path.join(tmp, "prog.hc")
        with open(prog, "wb") as f:
            f.write(PROGRAM)
        rows = [("hch prog.hc", [hch, prog]), ("vextral drip prog.hc", [vextral, "drip", prog])]
        if before:
            rows.append(("before: drip prog.hc", [kit_of_its_own(tmp, "before", before, hch),
                                                  "drip", prog]))
        for _ in range(10):  # warm the caches
            for _, argv in rows:
                once(argv)
        got = [[] for _ in rows]
        for _ in range(runs):
            for i, (_, argv) in enumerate(rows):
                got[i].append(once(argv))
    wall = [statistics.median(t for t, _ in g) for g in got]
    cpu = [statistics.median(c for _, c in g) for g in got]
    for (name, _), w, c in zip(rows, wall, cpu):
        print(f"{name:22}median {w:7.3f} ms wall, {c:7.3f} ms processor")
    for i in range(1, len(rows)):
        label = "added before" if rows[i][0].startswith("before") else "added by the driver"
        print(f"{label:22}{wall[i] - wall[0]:7.3f} ms wall "
              f"(ratio {wall[i] / wall[0]:.2f}), {cpu[i] - cpu[0]:7.3f} ms processor "
              f"(ratio {cpu[i] / cpu[0]:.2f}); goal: under 5 ms added")


if __name__ == "__main__":
    main()
