#!/usr/bin/env python3
"""Task switches and mailbox round trips on hch against Lua 5.4 coroutines doing the same work;
prints processor times and the ratios hch/Lua. Each program runs REPEAT times (default 5) in
turns with its anchor; the best time counts. Usage: bench/floor3/run.py [path/to/hch]"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HCH = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "kit", "bin", "hch")
REPEAT = int(os.environ.get("REPEAT", "5"))
# (program, title, its arguments: the sizes, for the rows measured at 1x, 2x and 4x)
ROWS = [("switch", "10^6 task switches", []), ("mailbox", "10^6 mailbox round trips", []),
        ("modules", "1000 tasks, no plug offer", ["1000", "0"]),
        ("modules", "300 plug offers, 250 tasks", ["250"]), ("modules", "300 plug offers, 500 tasks", ["500"]),
        ("modules", "300 plug offers, 1000 tasks", ["1000"]),
        ("limits", "20 turns each, 250 limited", ["250"]), ("limits", "20 turns each, 500 limited", ["500"]),
        ("limits", "20 turns each, 1000 limited", ["1000"]),
        ("ended", "2*10^5 switches, 1000 ended", ["1000"]), ("ended", "2*10^5 switches, 2000 ended", ["2000"]),
        ("ended", "2*10^5 switches, 4000 ended", ["4000"])]


def run_once(cmd):
    """Standard output of one run; a failure stops the bench."""
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True)
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stderr.decode()))
    return p.stdout


def cpu_time(cmd):
    before = os.times()
    out = run_once(cmd)
    after = os.times()
    return (after.children_user - before.children_user) + (after.children_system - before.children_system), out


print("%-28s %9s %9s %7s" % ("program", "hch s", "lua s", "h/l"))
for name, title, args in ROWS:
    cmds = [[HCH, os.path.join(HERE, name + ".hc")] + (["main", "--"] + args if args else []),
            ["lua5.4", os.path.join(HERE, name + ".lua")] + args]
    best = [None, None]
    for _ in range(REPEAT):
        for i, cmd in enumerate(cmds):
            t, out = cpu_time(cmd)
            if best[i] is None or t < best[i][0]:
                best[i] = (t, out)
    if best[0][1] != best[1][1]:
        print("  outputs differ: hch %r lua %r" % (best[0][1], best[1][1]))
    print("%-28s %9.3f %9.3f %7.2f" % (title, best[0][0], best[1][0],
                                       best[0][0] / best[1][0] if best[1][0] else float("inf")))
