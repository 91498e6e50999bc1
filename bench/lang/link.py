#!/usr/bin/env python3
"""The compiler and the linker as programs grow: a module of N cells, each calling the one before it,
and an entry making N calls into it, at N, 2N and 4N. The seed compiling the module is timed, then
only the linker (toolchain/lib/linker.hc on hch) on both compiled modules; best of a few runs.
Goal: linear, about 2x per doubling.

  bench/lang/link.py [--build build] [--cells 8000] [--runs 3]
"""
import argparse
import os
import subprocess
import tempfile

from selfcompile import ROOT, best


def sources(n):
    big = ["circuit big;\ncell f0(x: float) -> float { output x; }\n"]
    big += ["cell f%d(x: float) -> float { output f%d(x) + 1; }\n" % (k, k - 1) for k in range(1, n)]
    main = ["import big;\ncell main() -> float {\n    let s = 0;\n"]
    main += ["    s = s + big.f%d(0) * 0;\n" % k for k in range(n)]
    main.append("    output s;\n}\n")
    return {"big": "".join(big), "main": "".join(main)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--seed", default=os.path.join(ROOT, "seed/compiler.hc"))
    p.add_argument("--cells", type=int, default=8000)
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    hch = os.path.join(a.build, "kit/bin/hch")
    linker = os.path.join(a.build, "kit/toolchain/lib/linker.hc")
    last = [None, None]
    with tempfile.TemporaryDirectory() as tmp:
        for n in (a.cells, 2 * a.cells, 4 * a.cells):
            job = []
            for name, text in sources(n).items():
                src = os.path.join(tmp, name + ".vextral")
                art = os.path.join(tmp, name + ".hc")
                with open(src, "w") as f:
                    f.write(text)
                env = dict(os.environ, HC_TARGET=src, HC_OUTPUT=art)
                if name == "big":
                    tc = best([hch, a.seed, "main_compile_artifact"], env, a.runs)
                else:
                    subprocess.run([hch, a.seed, "main_compile_artifact"], env=env, check=True,
                                   stdout=subprocess.DEVNULL)
                with open(art) as f:
                    body = f.read().replace("__MODULE_NAME__", name, 1)
                with open(art, "w") as f:
                    f.write(body)
                job.append("artifact|%s|%s|0\n" % (name, art))
            jobfile = os.path.join(tmp, "job.txt")
            with open(jobfile, "w") as f:
                f.write("entry|main|0\n" + "".join(reversed(job)))
            env = dict(os.environ, HC_LINK_JOB=jobfile, HC_LINK_OUTPUT=os.path.join(tmp, "out.hc"))
            t = best([hch, linker, "main"], env, a.runs)
            grow = lambda now, before: "" if before is None else " (x%.2f)" % (now / before)
            print("%6d cells, %6d calls between modules:  compile %7.3f s%-9s  link %7.3f s%s"
                  % (n, n, tc, grow(tc, last[0]), t, grow(t, last[1])))
            last = [tc, t]


if __name__ == "__main__":
    main()
