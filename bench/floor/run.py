#!/usr/bin/env python3
"""Runs each benchmark on hch, Lua 5.4 and Python 3 in one go and prints times, peak memory and
the ratios hch/Lua (the goal: at most 1.5 on every row). Times are processor time (user + system),
which a busy machine disturbs less than the wall clock. Each program runs REPEAT times (default
5); the best time and its peak memory count. Usage: bench/floor/run.py [path/to/hch]"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HCH = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "kit", "bin", "hch")
REPEAT = int(os.environ.get("REPEAT", "5"))
# (program, title, its argument: the size, for the rows measured at 1x, 2x and 4x)
ROWS = [("fib", "recursive fib(30)", None), ("count", "10^7-step counting loop", None),
        ("string", "building a 1 MB string", None), ("list", "10^6 list pushes and reads", None),
        ("concat", "2.5*10^5 concat digits", "250000"), ("concat", "5*10^5 concat digits", "500000"),
        ("concat", "10^6 concat digits", "1000000"), ("join", "text.join, 5*10^4 items", "50000"),
        ("join", "text.join, 10^5 items", "100000"), ("join", "text.join, 2*10^5 items", "200000")]
ONLY = os.environ.get("ROWS")  # e.g. ROWS=concat,join runs only those programs

def run_once(cmd):
    """One run: (processor seconds, peak resident kilobytes, standard output) of that child."""
    with open(os.devnull, "rb") as devnull:
        # /usr/bin/time starts small, so its peak memory is the program's; wait4 gives the
        # processor time of it and the program it waited for.
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + cmd, stdin=devnull, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = p.stdout.read()
        err = p.stderr.read()
        _, status, ru = os.wait4(p.pid, 0)
        p.returncode = 0  # reaped above
    if status != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), err.decode()))
    return ru.ru_utime + ru.ru_stime, int(err.decode().strip().splitlines()[-1]), out

def measure_row(cmds):
    """Runs the programs of a row in turns, REPEAT rounds, so they share the machine's moods;
    the best time of each counts, with its peak memory."""
    best = [None] * len(cmds)
    for _ in range(REPEAT):
        for i, cmd in enumerate(cmds):
            sample = run_once(cmd)
            if best[i] is None or sample[0] < best[i][0]:
                best[i] = sample
    return best

def main():
    print("%-28s %9s %9s %9s %7s %7s %9s %9s" % ("program", "hch s", "lua s", "py s", "t h/l",
                                                    "t h/py", "hch MB", "mem h/l"))
    for name, title, size in ROWS:
        if ONLY and name not in ONLY.split(","):
            continue
        row(name, title, [size] if size else [])

def row(name, title, args):
    h, l, p = measure_row([[HCH, os.path.join(HERE, name + ".hc")] + (["main", "--"] + args if args else []),
                           ["lua5.4", os.path.join(HERE, name + ".lua")] + args,
                           ["python3", os.path.join(HERE, name + ".py")] + args])
    if not (h[2] == l[2] == p[2]):
        print("  outputs differ: hch %r lua %r python %r" % (h[2], l[2], p[2]))
    ratio = lambda a, b: a / b if b else float("inf")
    print("%-28s %9.3f %9.3f %9.3f %7.2f %7.2f %9.1f %9.2f" % (
        title, h[0], l[0], p[0], ratio(h[0], l[0]), ratio(h[0], p[0]), h[1] / 1024,
        ratio(h[1], l[1])))

if __name__ == "__main__":
    main()
