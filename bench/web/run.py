#!/usr/bin/env python3
"""Script-engine benchmark: the same scripts through jsrun, duk and mujs.

    run.py [JSRUN] [--runs N]

JSRUN defaults to build/testbin/jsrun. GNU time (/usr/bin/time) measures each run. Each script runs N times (default 5) on each engine that
is installed; the table shows the best wall time, the peak resident memory, and jsrun's time as
a fraction of each other engine's (below 1.00 means jsrun is faster). The outputs must agree.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = ["int_loop.js", "fib.js", "split_join.js", "array.js", "array_2m.js", "objects.js", "delete_readd.js",
           "splice.js", "dom.js"]
# Scripts that need a document: jsrun runs them over PAGE through js_run, the other engines after
# the plain-script document of dom_shim.js.
PAGE_SCRIPTS = {"dom.js"}
# Scripts that take more evaluation steps than a page's budget (50 000 000): jsrun runs them with
# this many instead.
BIG_BUDGET = {"array_2m.js": "200000000"}


def measure(cmd, runs):
    """Best wall time, peak resident memory (KB) and output of `cmd` over `runs` runs.

    GNU time reports the peak (a child forked from this large process would count its pages);
    the time is the wall time around it, so it includes starting the engine."""
    best, peak = None, 0
    with tempfile.NamedTemporaryFile("r") as rep:
        for _ in range(runs):
            t0 = time.perf_counter()
            p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rep.name] + cmd, capture_output=True)
            sec = time.perf_counter() - t0
            if p.returncode != 0:
                return None, 0, b""
            rep.seek(0)
            kb = rep.read().split()[-1]
            best = sec if best is None else min(best, sec)
            peak = max(peak, int(kb))
    return best, peak, p.stdout


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = 5
    if "--runs" in sys.argv:
        runs = int(sys.argv[sys.argv.index("--runs") + 1])
        args = [a for a in args if a != str(runs)]
    jsrun = args[0] if args else os.path.join(HERE, "..", "..", "build", "testbin", "jsrun")
    engines = [("jsrun", jsrun)] + [(e, e) for e in ("duk", "mujs") if shutil.which(e)]
    head = "%-14s" % "script" + "".join("%20s" % name for name, _ in engines) + "".join(
        "%12s" % ("vs " + name) for name, _ in engines[1:])
    print(head)
    print("%-14s" % "" + "".join("%20s" % "time s / peak MB" for _ in engines))
    for sc in SCRIPTS:
        path = os.path.join(HERE, sc)
        if sc in PAGE_SCRIPTS:
            # One file of shim and script: mujs runs only its first file argument.
            joined = tempfile.NamedTemporaryFile("w", suffix=".js", delete=False)
            for part in ("dom_shim.js", sc):
                with open(os.path.join(HERE, part)) as f:
                    joined.write(f.read() + "\n")
            joined.close()
            page = os.path.join(HERE, "page.html")
            cmds = [[jsrun, "--page", page, path]] + [[exe, joined.name] for _, exe in engines[1:]]
        else:
            cmds = [[exe, path] for _, exe in engines]
            if sc in BIG_BUDGET:
                cmds[0] = [jsrun, "--budget", BIG_BUDGET[sc], path]
        res = [measure(cmd, runs) for cmd in cmds]
        if sc in PAGE_SCRIPTS:
            os.unlink(joined.name)
            if res[0][0] is not None:  # jsrun's node count line is its own
                res[0] = (res[0][0], res[0][1], res[0][2].split(b"nodes:")[0])
        line = "%-14s" % sc
        for best, peak, _ in res:
            line += "%20s" % ("failed" if best is None else "%.3f / %.1f" % (best, peak / 1024))
        for best, _, out in res[1:]:
            line += "%12s" % ("-" if best is None or res[0][0] is None else "%.2f" % (res[0][0] / best))
        if any(r[2] != res[0][2] for r in res[1:]):
            line += "   outputs differ"
        print(line)


if __name__ == "__main__":
    main()
