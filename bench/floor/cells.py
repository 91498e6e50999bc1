#!/usr/bin/env python3
"""Big cells: one cell of N statements, plain or with a jump each, at N = 4000, 8000 and 16000,
and a loop after N jumps in the same cell; hch against Lua 5.4. The Vextral sources are written
here and compiled with the kit's compiler (`vextral bleed`, not timed); each program runs REPEAT
times (default 5) in turns with its anchors, and the best processor time counts; with COUNT=1
each runs once under valgrind's callgrind and the columns are millions of instructions, which a
busy machine does not disturb. Usage: bench/floor/cells.py [path/to/hch] (the compiler is always
build/kit's)."""
import os
import subprocess
import sys
import tempfile

from run import measure_row

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
KIT = os.path.join(ROOT, "build", "kit", "bin")
HCH = sys.argv[1] if len(sys.argv) > 1 else os.path.join(KIT, "hch")
SIZES = [4000, 8000, 16000]
ROUNDS = 10 ** 6 if os.environ.get("COUNT") else 10 ** 7
ONLY = os.environ.get("ROWS")  # ROWS=vars: only the loop after 250 variables

# Each program in Vextral and in Lua: N statements in one cell (the main chunk for Lua). Every
# gate and every term of the `or` jumps, so each jump is resolved.
def plain(n):
    return (["    s = s + 1;"] * n, ["s = s + 1"] * n)

def gates(n):
    return (["    gate s < 0 then { s = s + 1; }"] * n, ["if s < 0 then s = s + 1 end"] * n)

def or_chain(n):
    terms = ["a == %d" % (i + 1) for i in range(n)]
    return (["    gate " + " or ".join(terms) + " then { s = 1; }"],
            ["if " + " or ".join(terms) + " then s = 1 end"])

def calls(n):
    # N cells of their own, each called once from main: a call site finds its cell by name.
    cells = ["cell f%d(x: float) -> float {\n    output x + 1;\n}\n" % i for i in range(n)]
    funcs = ["function f%d(x) return x + 1 end\n" % i for i in range(n)]
    return (["    s = f%d(s);" % i for i in range(n)], ["s = f%d(s)" % i for i in range(n)],
            "".join(cells), "".join(funcs))

def loop_after(n):
    v, l = gates(n)
    return (v + ["    while i < %d { i = i + 1; }" % ROUNDS, "    s = s + i;"],
            l + ["while i < %d do i = i + 1 end" % ROUNDS, "s = s + i"])

def vars_loop(n, rounds=ROUNDS):
    # The loop's variables first bound in a body that never runs, then n others, then the loop's
    # own: the cell binds them in another order than its text. (Lua's n are globals: a Lua
    # function holds at most 200 locals.) rounds 0: the same cell without the loop.
    v = (["    gate s < 0 then { let k = 0; let t = 0; let q = [0]; s = k + t + q[0]; }"] if n else [])
    v += ["    let v%d = %d;" % (j, j) for j in range(n)]
    v += ["    let k = 0;", "    let t = 0;", "    let q = [0];"]
    l = ["v%d = %d" % (j, j) for j in range(n)] + ["local k, t, q = 0, 0, {0}"]
    if rounds:
        v.append("    while k < %d { k = k + 1; t = t + k %% 7; q[0] = k; }" % rounds)
        l.append("while k < %d do k = k + 1; t = t + k %% 7; q[1] = k end" % rounds)
    return (v + ["    s = s + t + q[0];"], l + ["s = s + t + q[1]"])

def count_once(cmd):
    """Instructions (millions) and standard output of one run under callgrind."""
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       stdin=subprocess.DEVNULL, capture_output=True, check=True)
    refs = [l for l in p.stderr.decode().splitlines() if "refs:" in l][-1]
    return int(refs.split()[-1].replace(",", "")) / 1e6, 0, p.stdout

def measure(cmds):
    return [count_once(c) for c in cmds] if os.environ.get("COUNT") else measure_row(cmds)

def write(tmp, name, body):
    v, l, v_cells, l_funcs = body + ("", "") if len(body) == 2 else body
    src = os.path.join(tmp, name + ".vextral")
    with open(src, "w") as f:
        f.write(v_cells + "cell main() -> float {\n")
        f.write("    let s = 0;\n    let a = 0;\n    let i = 0;\n")
        f.write("\n".join(v) + "\n    output s;\n}\n")
    hc = os.path.join(tmp, name + ".hc")
    subprocess.run([os.path.join(KIT, "vextral"), "bleed", src, hc], check=True,
                   stdout=subprocess.DEVNULL)
    lua = os.path.join(tmp, name + ".lua")
    with open(lua, "w") as f:
        f.write(l_funcs + "local s, a, i = 0, 0, 0\n" + "\n".join(l) + "\nprint(s)\n")
    return [HCH, hc], ["lua5.4", lua]

def main():
    unit = "Mi" if os.environ.get("COUNT") else "s"
    print("%-34s %8s %8s %7s %8s %8s %7s" % ("program", "hch " + unit, "anchor", "ratio",
                                              "lua " + unit, "lua anc", "hch/lua"))
    with tempfile.TemporaryDirectory() as tmp:
        if ONLY and "vars" in ONLY.split(","):
            return vars_rows(tmp)
        for n in SIZES:
            p = write(tmp, "plain%d" % n, plain(n))
            rows = [("%d gate statements" % n, write(tmp, "gate%d" % n, gates(n))),
                    ("%d-term or chain" % n, write(tmp, "or%d" % n, or_chain(n))),
                    ("%d calls to %d cells" % (n, n), write(tmp, "calls%d" % n, calls(n)))]
            for title, prog in rows:
                # The row and its anchor (the plain cell of the same size), hch and Lua, in turns.
                h, ha, l, la = measure([prog[0], p[0], prog[1], p[1]])
                if h[2] != l[2] or ha[2] != la[2]:
                    print("  outputs differ: %r %r %r %r" % (h[2], l[2], ha[2], la[2]))
                print("%-34s %8.3f %8.3f %7.2f %8.3f %8.3f %7.2f" % (
                    title, h[0], ha[0], h[0] / ha[0], l[0], la[0], h[0] / l[0]))
        # A loop's cost: N gates then the rounds, less the N gates alone; the anchor
        # is the same loop in a small cell (N = 0).
        small = write(tmp, "loop0", loop_after(0))
        for n in SIZES:
            g = write(tmp, "gate%d" % n, gates(n))
            lp = write(tmp, "loop%d" % n, loop_after(n))
            h, hg, hs, l, lg, ls = measure([lp[0], g[0], small[0], lp[1], g[1], small[1]])
            if h[2] != l[2]:
                print("  outputs differ: %r %r" % (h[2], l[2]))
            loop, lua_loop = h[0] - hg[0], l[0] - lg[0]
            print("%-34s %8.3f %8.3f %7.2f %8.3f %8.3f %7.2f" % (
                "10^%d rounds after %d gates" % (len(str(ROUNDS)) - 1, n), loop, hs[0],
                loop / hs[0], lua_loop, ls[0], loop / lua_loop))
        vars_rows(tmp)

def vars_rows(tmp):
    # A loop's cost in a cell of 250 variables bound out of text order, less the same cell
    # without the loop; the anchor is the same loop in a small cell.
    small = write(tmp, "vars0", vars_loop(0))
    n = 250
    lp, base = write(tmp, "vars%d" % n, vars_loop(n)), write(tmp, "vars%d_r0" % n, vars_loop(n, 0))
    h, hb, hs, l, lb, ls = measure([lp[0], base[0], small[0], lp[1], base[1], small[1]])
    if h[2] != l[2] or hs[2] != ls[2]:
        print("  outputs differ: %r %r %r %r" % (h[2], l[2], hs[2], ls[2]))
    loop, lua_loop = h[0] - hb[0], l[0] - lb[0]
    print("%-34s %8.3f %8.3f %7.2f %8.3f %8.3f %7.2f" % (
        "10^%d rounds after %d variables" % (len(str(ROUNDS)) - 1, n), loop, hs[0], loop / hs[0],
        lua_loop, ls[0], loop / lua_loop))

if __name__ == "__main__":
    main()
