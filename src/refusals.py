"""The builtins manual's refusals against the floor's: every way a builtin stops a program (or the
task that called it) must be written in its row, and every message a row quotes must be one the
floor writes.

A row writes each refusal's message in parentheses, ("MESSAGE") or ("MESSAGE", status 1), as the
floor writes it, with the words of PLACEHOLDERS standing for what the call fills in, and says
"refuses" (or "refused"); "refuses as `other` does" takes the other row's messages too. `exit` and
`fail` stop on purpose and are not refusals.

What the floor does comes from three runs on the kit's hch:
  - every builtin of the table, at its counts, with every argument nil, then -1, then "" (the
    kinds of wrong argument that most refusals meet), called from the main program;
  - the same calls, each in a task of a program loaded while the machine runs (a user task),
    all in one run: a fault ends only that task;
  - PROBES, the refusals that need more set-up than a wrong argument: a task, a fleet, a
    mailbox, a buffer, a file that cannot be written.
"""
import os
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor

PLACEHOLDERS = ["NAME", "PATH", "BOX", "KIND", "LINE", "TYPE", "N"]
ON_PURPOSE = {"exit", "fail"}
PATTERNS = [None, -1, ""]
MESSAGE = re.compile(r'\("([^"]*)"(, status 1)?\)')

# Refusals that no run here can reach: a close that loses bytes, 2^30 samples, native code that
# misbehaves (the native tests of the floor run those).
UNREACHED = {
    "hc_exec: sink_open: cannot write 'PATH'",
    "hc_exec: sink_close: cannot write 'PATH'",
    "hc_exec: write_wav has too many samples",
    "hc_exec: native code went too deep (its stack limit)",
    "hc_exec: native code went past its step budget and was stopped",
    "hc_exec: native code returned a list it does not own",
    "hc_exec: native code could not handle its data (a list index out of range, or an item that "
    "is not a number)",
}

# Cells every probe may use: user(c) runs cell c of this same artifact as a user task.
PRELUDE = """
cell idle() -> float {
    output 0;
}
cell user(c: string) -> float {
    prog_load(read_file("probes.hc"));
    prog_spawn(1, c, 0, 0);
    run_all();
    output 0;
}
"""


def cell(name, body, fleet=False):
    """A probe's own cell {p}name (a fleet's cell when fleet) running body."""
    params = "id: float, tick: float" if fleet else ""
    return "cell {p}%s(%s) -> float {\n    %s\n    output 0;\n}\n" % (name, params, body.replace("\n", "\n    "))


# (builtin, status of the run, the line the floor writes, the probe's main body, its own cells).
# {p} is the probe's own prefix. Status 0: a task faulted and the run went on.
PROBES = [
    ("nn_matvec", 2, "hc_exec: nn_matvec expects a numeric vector", "nn_matvec([], 0);", ""),
    ("nn_matvec", 2, "hc_exec: nn_matvec expects numeric rows", "nn_matvec([[nil]], []);", ""),
    ("write_wav", 2, "hc_exec: write_wav: cannot create ''", 'write_wav("", [0]);', ""),
    ("write_wav", 2, "hc_exec: write_wav: cannot write '/dev/full'", 'write_wav("/dev/full", [0]);', ""),
    ("hash_unit", 2, "hc_exec: hash_unit wants whole numbers in [0, 2^53)", "hash_unit(1.5, 0, 0);", ""),
    ("emit_get", 1, "nothing has emitted 'never' yet", 'emit_get("never");', ""),
    ("emit_set", 2, "hc_exec: more than 256 names emitted",
     'let i = 0;\nwhile i < 257 {\n    emit_set(concat("n", i), i);\n    i = i + 1;\n}', ""),
    ("emit_set", 1, "emit only works outside a fleet cell; a cell talks with send",
     "fleet {p}c cells 1 ticks 1;", cell("c", 'emit "x", 1;', fleet=True)),
    ("write_file", 2, "hc_exec: write_file: cannot write '/dev/full'", 'write_file("/dev/full", "x");', ""),
    ("sink_line", 2, "hc_exec: sink_line: cannot write '/dev/full'",
     'sink_open("/dev/full");\nsink_line("x");', ""),
    ("task_spawn", 1, "spawn only works outside a fleet cell", "fleet {p}c cells 1 ticks 1;",
     cell("c", "spawn idle();", fleet=True)),
    ("task_run_all", 0, "run_all() only works outside a task", "spawn {p}t();\nrun_all();",
     cell("t", "run_all();")),
    ("task_kill", 0, "hc_exec: a program may stop only the tasks it started",
     'spawn idle();\nuser("{p}u");', cell("u", "kill(1);")),
    ("box_grant", 0, "hc_exec: box_grant: only init may do that", "spawn idle();\nspawn {p}t();\nrun_all();",
     cell("t", 'box_grant("x", 1);')),
    ("fleet_step", 1, "fleet c needs a whole number of ticks, not -1", 'fleet_step("c", 1, -1);', ""),
    ("fleet_step", 1, "fleet only works outside a fleet cell", "fleet {p}c cells 1 ticks 1;",
     cell("c", "fleet {p}c cells 1 ticks 1;", fleet=True)),
    ("fleet_step", 0, "a fleet is already running in another task", "spawn {p}a();\nspawn {p}b();\nrun_all();",
     cell("y", "yield;", fleet=True) + cell("a", "fleet {p}y cells 1 ticks 1;")
     + cell("b", "fleet {p}y cells 1 ticks 1;")),
    ("fleet_send", 1, "send carries numbers only", "fleet {p}c cells 2 ticks 1;",
     cell("c", 'send(0, "x");', fleet=True)),
    ("fleet_send", 1, "cell 0 sent to cell 5, but the fleet has cells 0 to 1", "fleet {p}c cells 2 ticks 1;",
     cell("c", "send(5, 1);", fleet=True)),
    ("native_call", 2, "hc_exec: native_call: an argument is neither a number nor a list",
     "native_call(1, 0, [nil]);", ""),
    ("grant_next", 2, "hc_exec: grant_next: too many grants waiting for a spawn",
     "let i = 0;\nwhile i < 33 {\n    grant_next(5, 0, 0);\n    i = i + 1;\n}", ""),
    ("pci_write", 2, "hc_exec: pci_write wants a value in [0, 4294967295]", "pci_write(0, 0, 0, 0, -1);", ""),
    ("msi_address", 2, "hc_exec: msi_address: this task does not hold message vector 20",
     "msi_address(20);", ""),
]

# A buffer of 4096 bytes, then: builtin, the call's other arguments, the end of the line.
for _b, _args, _why in [
        ("dma_get", "4096", "offset outside the buffer"), ("dma_get32", "4093", "offset outside the buffer"),
        ("dma_put", "-1, 0", "offset outside the buffer"), ("dma_put", "0, 256", "value out of range"),
        ("dma_put32", "4093, 0", "offset outside the buffer"), ("dma_put32", "0, 0.5", "value out of range"),
        ("dma_read", "1, 4096", "offset or length outside the buffer"),
        ("dma_write", "0, 5", "offset or length outside the buffer"),
        ("dma_gets", "4000, 97", "outside the buffer"), ("dma_puts", '4096, "x"', "outside the buffer")]:
    PROBES.append((_b, 2, f"hc_exec: {_b}: {_why}", f"{_b}(dma_alloc(4096), {_args});", ""))

# A user task sending: text only to a mailbox opened for text, a plug's kind; msg_send and
# msg_reply alike (both lines say msg_send).
for _b, _extra in [("msg_send", ""), ("msg_reply", ", 0")]:
    PROBES += [
        (_b, 0, "hc_exec: msg_send: mailbox 'open' takes text only from programs",
         'box_grant("open", 2);\nuser("{p}u");', cell("u", f'{_b}("open", 5{_extra});')),
        (_b, 0, "hc_exec: msg_send: plug 'p' takes messages of kind 'num.v1' and this is not one",
         'plug_offer("p", "num.v1");\nprog_load(read_file("probes.hc"));\n'
         'let t = prog_spawn(1, "{p}u", 0, 0);\nplug_in(mod_of(t), "p");\nrun_all();',
         cell("u", f'{_b}("p", "text"{_extra});')),
    ]

# A user task reading: another live task's mailbox, a fifth of its own, another task's private
# name; msg_recv and msg_wait alike.
for _b, _call in [("msg_recv", 'msg_recv("{box}");'), ("msg_wait", 'msg_wait("{box}", 0);')]:
    PROBES += [
        (_b, 0, f"hc_exec: {_b}: a program may not read a mailbox that belongs to another task",
         'spawn {p}s();\nuser("{p}u");',
         cell("s", 'msg_wait("{p}box", 5);') + cell("u", _call.format(box="{p}box"))),
        (_b, 0, f"hc_exec: {_b}: a program may own at most 4 mailboxes", 'user("{p}u");',
         cell("u", "".join(f'msg_wait("{{p}}{i}", 0);\n' for i in range(4)) + _call.format(box="{p}4"))),
        (_b, 0, f"hc_exec: {_b}: mailbox 'g.999.x' is private to another task", 'user("{p}u");',
         cell("u", _call.format(box="g.999.x"))),
    ]


def pattern(message):
    """The message as a regular expression over the line the floor writes."""
    text = re.escape(message)
    for word in PLACEHOLDERS:
        text = re.sub(r"\b%s\b" % word, ".*", text)
    return re.compile(text)


# ---- HazelCode for the sweeps ----

def escape(s):
    return "".join("%%%02X" % ord(c) if c in "%|\n\r" else c for c in s)


def push(v):
    if v is None:
        return ["pulse|_|0", "builtin|pause_ms|1"]  # pause_ms answers nil
    if isinstance(v, str):
        return ["pulse_str|%s|0" % escape(v)]
    return ["pulse|_|%r" % v]


def call(name, k, v):
    return [op for _ in range(k) for op in push(v)] + ["builtin|%s|%d" % (name, k), "discard|_|0"]


def calls(table):
    """(name, count, argument) of every call of the sweeps: each pattern at each count."""
    out = []
    for entry in table:
        name, _, k = entry.partition("/")
        k = int(k.rstrip("+"))
        out += [(name, k, v) for v in (PATTERNS if k else [None])]
    return out


def run(hch, cwd, argv, timeout=120):
    # Fleets on one core, whatever the caller's setting. A sanitizer build's leak scan at each exit
    # would cost more than the runs themselves; the floor's own tests look for leaks.
    env = dict(os.environ, VEXTRAL_THREADS="1")
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    r = subprocess.run([hch] + argv, cwd=cwd, capture_output=True, timeout=timeout, env=env)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def main_sweep(hch, tmp, todo):
    """(name, line, status) of every call of todo that stops the main program. The calls run one
    after another in one run, and after a stop the next run starts at the call after it (so a
    call sees what earlier calls left: an `emit_set` before `emit_get`; PROBES has those)."""
    ops = []
    for i, c in enumerate(todo + [None]):  # cell s<i> makes call i, then goes on with s<i+1>
        ops += ["block|s%d|0" % i, "pulse_str|@%s|0" % (i if c else "end"), "builtin|print|1", "discard|_|0"]
        if c:
            ops += call(*c) + ["dispatch|s%d|0" % (i + 1), "discard|_|0"]
        ops += ["pulse|_|0", "output|_|0", "end||0"]
    with open(os.path.join(tmp, "sweep.hc"), "w") as f:
        f.write("\n".join(ops) + "\n")
    found, start = [], 0
    while start < len(todo):
        status, out, err = run(hch, tmp, ["sweep.hc", "s%d" % start])
        lines = out.split("\n")
        if "@end" in lines:
            break
        at = max([int(x[1:]) for x in lines if re.fullmatch(r"@\d+", x)] + [start])
        found.append((todo[at][0], err.rstrip("\n").split("\n")[-1] if err else None, status))
        start = at + 1
    return found


def user_sweep(hch, tmp, todo):
    """(name, line, None) of every call of todo that stops the user task making it."""
    cells = []
    for i, c in enumerate(todo):
        cells += ["block|u%d|0" % i] + call(*c) + ["pulse|_|0", "output|_|0", "end||0"]
    with open(os.path.join(tmp, "user.hc"), "w") as f:
        f.write("\n".join(cells) + "\n")
    main = ["block|main|0", "pulse_str|user.hc|0", "builtin|read_file|1", "builtin|prog_load|1",
            "discard|_|0"]
    for i in range(len(todo)):
        main += ["pulse|_|1", "pulse_str|u%d|0" % i, "pulse|_|0", "pulse|_|0", "builtin|prog_spawn|4",
                 "discard|_|0"]
    main += ["builtin|task_run_all|0", "discard|_|0", "pulse|_|0", "output|_|0", "end||0"]
    with open(os.path.join(tmp, "boot.hc"), "w") as f:
        f.write("\n".join(main) + "\n")
    _, _, err = run(hch, tmp, ["boot.hc"])
    found, last = [], None
    for line in err.split("\n"):
        m = re.fullmatch(r"task 'u(\d+)' stopped: it faulted", line)
        if m:  # a fault writes its line, then the scheduler this one
            found.append((todo[int(m.group(1))][0], last, None))
            last = None
        else:
            last = line
    return found


def probe_runs(kit, tmp):
    """(name, line, status) for each probe that does what PROBES says, and the problems."""
    hch = os.path.join(kit, "bin", "hch")
    src = [PRELUDE]
    for i, (_, _, _, body, cells) in enumerate(PROBES):
        p = "p%d_" % i
        src.append((cell("main", body) + cells).replace("{p}", p))
    src.append("cell main() -> float {\n    output 0;\n}\n")
    with open(os.path.join(tmp, "probes.vextral"), "w") as f:
        f.write("\n".join(src))
    env = dict(os.environ, HC_TARGET=os.path.join(tmp, "probes.vextral"),
               HC_OUTPUT=os.path.join(tmp, "probes.hc"))
    r = subprocess.run([hch, os.path.join(kit, "seed", "compiler.hc"), "main_compile_only"], env=env,
                       capture_output=True, timeout=120)
    if r.returncode != 0:
        return [], ["the probes do not compile: " + (r.stdout + r.stderr).decode("utf-8", "replace")]
    found, bad = [], []
    with ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(lambda i: run(hch, tmp, ["probes.hc", "p%d_main" % i]), range(len(PROBES))))
    for i, ((name, status, line, _, _), (got, _, err)) in enumerate(zip(PROBES, runs)):
        lines = err.split("\n")
        if got != status or line not in lines:
            bad.append(f"probe {i} ({name}): status {got} and {err!r}, not status {status} and {line!r}")
        else:
            found.append((name, line, status or None))
    return found, bad


def check(rows, table, kit, tmp):
    """The problems: rows (builtin -> its text) against what the floor does."""
    kit = os.path.abspath(kit)
    hch = os.path.join(kit, "bin", "hch")
    todo = calls(table)
    dirs = []
    for i in range(4):
        dirs.append(os.path.join(tmp, "run%d" % i))
        os.mkdir(dirs[-1])
    with ThreadPoolExecutor(4) as pool:  # the main program's calls in three runs beside the user run
        jobs = [pool.submit(main_sweep, hch, dirs[i], todo[i * len(todo) // 3:(i + 1) * len(todo) // 3])
                for i in range(3)]
        jobs.append(pool.submit(user_sweep, hch, dirs[3], todo))
        found = [f for j in jobs for f in j.result()]
    probes_dir = os.path.join(tmp, "probes")
    os.mkdir(probes_dir)
    probed, bad = probe_runs(kit, probes_dir)
    found += probed

    def messages(name):
        text = rows.get(name, "")
        own = [(m.group(1), bool(m.group(2))) for m in MESSAGE.finditer(text)]
        for other in re.findall(r"refuses as `(\w+)` does", text):
            own += [(m.group(1), bool(m.group(2))) for m in MESSAGE.finditer(rows.get(other, ""))]
        return own

    seen = set()
    for name, line, status in found:
        text = rows.get(name)
        if text is None or name in ON_PURPOSE:
            continue  # not on the page (the table check says so), or a stop on purpose
        fits = [(m, one) for m, one in messages(name) if line is not None and pattern(m).fullmatch(line)]
        if "refuse" not in text.lower():
            bad.append(f"{name} stops ({line!r}) but its row does not say it refuses")
        elif not fits:
            bad.append(f"{name} stops with {line!r}, which its row does not quote")
        elif status and not any(one == (status == 1) for _, one in fits):
            bad.append(f"{name} stops with {line!r} and status {status}, which its row does not say")
        seen.update((name, m) for m, _ in fits)
    stopped = {name for name, _, _ in found}
    for name, text in rows.items():
        own = [m.group(1) for m in MESSAGE.finditer(text)]
        if "refuse" in text.lower() and not own and "refuses as `" not in text:
            bad.append(f"the row of {name} says it refuses but quotes no message")
        elif "refuse" in text.lower() and name not in stopped and not (own and set(own) <= UNREACHED):
            bad.append(f"the row of {name} says it refuses, but no run here makes it stop")
        for m in own:
            if (name, m) not in seen and m not in UNREACHED:
                bad.append(f"the row of {name} quotes {m!r}, which no run here makes it write")
    return sorted(set(bad)), len(found)
