#!/usr/bin/env python3
"""The floor's tables as they fill: spawning n tasks of n cells, the system picture of n tasks
taken and restored, n sends to n mailboxes, n task ends among n mailboxes and n runs of one task
at a time, each at n, 2n and 4n, with Lua 5.4 doing the same work where it has the like. The
HazelCode is written here (the compiler's builtin list lacks some of these builtins). Each program
runs once under valgrind's callgrind and the columns are millions of instructions, which a busy
machine does not disturb. Usage: bench/floor3/tables.py [path/to/hch [path/to/other/hch]]; a
second floor (an earlier build) gets a column of its own."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HCHS = sys.argv[1:] or [os.path.join(ROOT, "build", "kit", "bin", "hch")]
N0 = int(os.environ.get("N", "0"))  # the first size of every row, for a quick check
END = "pulse|_|0\noutput|_|0\nend||0\n"


def spawn(name):
    return "pulse_str|%s|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n" % name


def loop(n, body):
    """main's `for i < n { body }`; the body may read i."""
    return ("pulse|_|0\nhold|i|0\njunction|_|1\nsense|i|0\npulse|_|%d\nthreshold_lt|_|0\ngate|_|2\n" % n +
            body + "sense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|1\njunction|_|2\n")


RUN_ALL = "builtin|task_run_all|0\ndiscard|_|0\n"


def row_spawn(n, tmp):
    hc = "block|main|0\n" + "".join(spawn("c%d" % i) for i in range(n)) + RUN_ALL + END
    hc += "".join("block|c%d|0\n" % i + END for i in range(n))
    lua = "".join("function c%d() return 0 end\n" % i for i in range(n))
    lua += "".join("coroutine.resume(coroutine.create(c%d))\n" % i for i in range(n)) + "print(0)\n"
    return [("main", hc)], lua


def row_picture(n, tmp):
    path = os.path.join(tmp, "picture.txt")
    take = ("block|take|0\n" + "".join(spawn("s%d" % i) for i in range(n)) +
            "builtin|task_yield|0\ndiscard|_|0\npulse_str|%s|0\npulse|_|1\npulse_str|m|0\n"
            "builtin|img_take|2\nbuiltin|write_file|2\ndiscard|_|0\n" % path + END)
    give = ("block|give|0\nbuiltin|img_progs|0\npulse_str|%s|0\nbuiltin|read_file|1\npulse|_|1\n"
            "builtin|img_restore|3\nsignal|_|0\n" % path + END)
    hc = ("block|main_take|0\n" + spawn("take") + RUN_ALL + END + "block|main_give|0\n" + spawn("give") +
          RUN_ALL + END + take + give +
          "".join("block|s%d|0\npulse|_|1e9\nbuiltin|sleep_ticks|1\ndiscard|_|0\n" % i + END for i in range(n)))
    return [("main_take", hc), ("main_give", hc)], None


def row_sends(n, tmp):
    send = "pulse_str|b|0\nsense|i|0\nbuiltin|concat|2\npulse|_|1\nbuiltin|msg_send|2\ndiscard|_|0\n"
    hc = "block|main|0\n" + loop(n, send) + loop(n, send) + END
    lua = ("local boxes = {}\nfor _ = 1, 2 do for i = 0, %d do local name = 'b' .. i\n"
           "  local q = boxes[name] or {}; boxes[name] = q; q[#q + 1] = 1 end end\nprint(0)\n" % (n - 1))
    return [("main", hc)], lua


def row_ends(n, tmp):
    me = "builtin|task_me|0\nbuiltin|concat|2\n"
    cell = ("block|t|0\npulse_str|b|0\n" + me + "pulse|_|1\nbuiltin|msg_send|2\ndiscard|_|0\npulse_str|g.|0\n" +
            me + "pulse_str|.in|0\nbuiltin|concat|2\npulse|_|1\nbuiltin|msg_send|2\ndiscard|_|0\n" + END)
    hc = "block|main|0\n" + loop(n, spawn("t")) + RUN_ALL + END + cell
    lua = ("local boxes, me = {}, 0\nlocal function t() me = me + 1\n"
           "  boxes['b' .. me] = {1}; boxes['g.' .. me .. '.in'] = {1}; boxes['g.' .. me .. '.in'] = nil end\n"
           "for _ = 1, %d do coroutine.resume(coroutine.create(t)) end\nprint(0)\n" % n)
    return [("main", hc)], lua


def row_one_at_a_time(n, tmp):
    hc = "block|main|0\n" + loop(n, spawn("t") + RUN_ALL) + END + "block|t|0\n" + END
    lua = ("local function t() return 0 end\nfor _ = 1, %d do coroutine.resume(coroutine.create(t)) end\n"
           "print(0)\n" % n)
    return [("main", hc)], lua


ROWS = [(row_spawn, "n tasks of n cells", N0 or 2500), (row_picture, "picture of n tasks, restored", N0 or 1000),
        (row_sends, "2n sends to n mailboxes", N0 or 1000), (row_ends, "n task ends, n mailboxes", N0 or 1000),
        (row_one_at_a_time, "n runs of one task", N0 or 2500)]


def count(cmd):
    """Millions of instructions of one run under callgrind, and its standard output."""
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       stdin=subprocess.DEVNULL, capture_output=True)
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stderr.decode()[-2000:]))
    refs = [l for l in p.stderr.decode().splitlines() if "refs:" in l][-1]
    return int(refs.split()[-1].replace(",", "")) / 1e6, p.stdout


def main():
    heads = ["hch Mi" if i == 0 else "hch%d Mi" % (i + 1) for i in range(len(HCHS))]
    print("%-34s %7s " % ("program", "n") + " ".join("%9s" % h for h in heads) + " %9s" % "lua Mi")
    with tempfile.TemporaryDirectory() as tmp:
        for make, title, n0 in ROWS:
            for n in (n0, 2 * n0, 4 * n0):
                runs, lua = make(n, tmp)
                src = os.path.join(tmp, "p.hc")
                with open(src, "w") as f:
                    f.write(runs[0][1])
                cols, outs = [], []
                for hch in HCHS:
                    done = [count([hch, src, entry]) for entry, _ in runs]
                    cols.append(sum(mi for mi, _ in done))
                    outs.append(done[-1][1])
                lua_mi = None
                if lua:
                    with open(os.path.join(tmp, "p.lua"), "w") as f:
                        f.write(lua)
                    lua_mi, out = count(["lua5.4", os.path.join(tmp, "p.lua")])
                    outs.append(out)
                if len(set(outs)) > 1:
                    print("  outputs differ: %r" % outs)
                print("%-34s %7d " % (title, n) + " ".join("%9.1f" % c for c in cols) +
                      (" %9.1f" % lua_mi if lua_mi is not None else " %9s" % "-"))


if __name__ == "__main__":
    main()
