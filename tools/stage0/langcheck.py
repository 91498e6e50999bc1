#!/usr/bin/env python3
"""Checks of the Vextral compiler that span programs.

  langcheck.py seed  --hch H --seed S --source C [--stage0 Z]
      the seed compiling compiler.vextral on the floor gives the seed back byte for byte, and
      stage 0 gives the same bytes
  langcheck.py corpus --hch H --seed S --stage0 Z CASE...
      every .vextral file of the golden cases compiles the same with stage 0 and the seed, in all
      four entry cells (test builds for each test number); sources that stage 0 refuses must be
      refused by the seed too, with the same message
  langcheck.py determinism --hch H --seed S CASE...
      the same source compiled from another folder, under another name, with CRLF line ends and
      with a comment in front gives the same bytes (or, for a source with an error, the same
      message but for its line)
  langcheck.py manual --driver D docs/language.md
      every example of the manual (```vextral blocks, then ```output, and ```stderr and
      "Exit status: N" where the run writes to standard error or fails) runs with `D drip` as
      the manual shows
  langcheck.py builtins --table T --source C [--write]
      the compiler's builtin_names list equals the floor's table (T: the hc_builtins program),
      apart from spawn's task_spawn and the families still to come to the floor (PENDING);
      --write puts the floor's table into compiler.vextral (then run reseed)
  langcheck.py reseed --hch H --seed S --source C --stage0 Z
      stage 0 compiles compiler.vextral, that compiles it again on the floor, the two agree and
      the result becomes the seed
  langcheck.py programs --hch H --seed S --stage0 Z [--count N] [--seed-value V]
      random valid programs (nested gates and loops, stores into nested lists and records, sys
      cells over every operator) compile to the same bytes with stage 0 and the seed, and run
      without a floor fault (a false need may stop them with status 1)
  langcheck.py chains --hch H --seed S [--count N]
      the seed compiling one cell with an N-term and a 4N-term chain of each kind (+, and, or,
      else gate, indexes, fields, method calls) hands the code it builds around in linear measure:
      the floor's count of text bytes shared (HC_COPYSTATS) grows less than 6 times from N to 4N
      (a chain whose code is joined anew per term grows 16 times); bench/lang/chains.py times them
  langcheck.py mutate --hch H --seed S [--stage0 Z] [--count N] [--keep DIR] CASE...
      mutated corpus programs (bytes dropped, duplicated, swapped) each end with status 0 or 1
      and, for 1, a message; never a floor fault or a hang; with --stage0, stage 0 gives the same
      bytes or the same message
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

ENTRIES = ["main_compile_only", "main_compile_artifact", "main_compile_test_artifact",
           "main_compile_test"]


def sources(cases):
    """The .vextral files written by golden cases: (case, name, bytes)."""
    for path in cases:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        name, body = None, []
        for ln in lines + [b"### end"]:
            if ln.startswith(b"### "):
                if name is not None:
                    yield path, name, b"\n".join(body) + b"\n"
                head = ln[4:].decode()
                name = None
                if head.startswith("file:") and head.strip().endswith(".vextral"):
                    name, body = head[5:].strip(), []
            elif name is not None:
                body.append(ln[1:] if ln.startswith(b"\\###") else ln)


def seed_compile(hch, seed, entry, src_path, out_path, index_path=None, timeout=20):
    env = dict(os.environ, HC_TARGET=src_path, HC_OUTPUT=out_path)
    if index_path:
        env["HC_TEST_INDEX"] = index_path
    return subprocess.run([hch, seed, entry], env=env, capture_output=True, timeout=timeout)


def stage0_compile(stage0, entry, src_path, out_path, index_path=None):
    cmd = [stage0, entry, src_path, out_path] + ([index_path] if index_path else [])
    return subprocess.run(cmd, capture_output=True, timeout=20)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def outputs(run, tmp, src, entry, index=None):
    """Runs one compile; answers (status, stderr, output bytes, names bytes)."""
    out = os.path.join(tmp, "out.hc")
    for p in (out, out + ".names"):
        if os.path.exists(p):
            os.remove(p)
    idx = None
    if index is not None:
        idx = os.path.join(tmp, "index")
        with open(idx, "w") as f:
            f.write(str(index))
    r = run(entry, src, out, idx)
    return r.returncode, r.stderr, read(out), read(out + ".names")


def cmd_seed(a):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "again.hc")
        r = seed_compile(a.hch, a.seed, "main_compile_only", a.source, out, timeout=120)
        if r.returncode != 0:
            print("the seed failed to compile the compiler:", r.stderr.decode(errors="replace"))
            return 1
        if read(out) != read(a.seed):
            print("the seed does not rebuild itself byte for byte")
            return 1
        if a.stage0:
            out0 = os.path.join(tmp, "stage0.hc")
            r = stage0_compile(a.stage0, "main_compile_only", a.source, out0)
            if r.returncode != 0 or read(out0) != read(a.seed):
                print("stage 0 does not give the seed's bytes for the compiler")
                return 1
    print("the seed rebuilds itself, and stage 0 agrees")
    return 0


def cmd_corpus(a):
    bad = 0
    n = 0
    with tempfile.TemporaryDirectory() as tmp:
        for case, name, data in sources(a.cases):
            src = os.path.join(tmp, "src.vextral")
            with open(src, "wb") as f:
                f.write(data)
            seed = lambda e, s, o, i: seed_compile(a.hch, a.seed, e, s, o, i)
            st0 = lambda e, s, o, i: stage0_compile(a.stage0, e, s, o, i)
            runs = [(e, None) for e in ENTRIES[:2]]
            r0 = outputs(st0, tmp, src, "main_compile_test", 0)
            ntests = r0[3].count(b"\n") if r0[3] else 0
            for k in range(ntests + 1):  # every test, and one number past the last
                runs += [("main_compile_test_artifact", k), ("main_compile_test", k)]
            for entry, index in runs:
                n += 1
                x = outputs(st0, tmp, src, entry, index)
                y = outputs(seed, tmp, src, entry, index)
                # The seed's standard output holds the floor's answer line; compare the rest.
                same = x[0] == y[0] and x[2] == y[2] and x[3] == y[3]
                if x[0] != 0:
                    same = same and x[1].strip() == y[1].strip()
                if not same:
                    bad += 1
                    print(f"{case}: {name}: {entry} {index}: stage 0 and the seed differ "
                          f"(status {x[0]} / {y[0]}; {x[1]!r} / {y[1]!r})")
    print(f"{n} compiles compared, {bad} differ")
    return 1 if bad else 0


def noted(data):
    """The source with a comment line in front (after a byte-order mark, which must stay first)."""
    bom = b"\xef\xbb\xbf" if data.startswith(b"\xef\xbb\xbf") else b""
    return bom + b"// a comment moves every line down\n\n" + data[len(bom):]


def cmd_determinism(a):
    bad = 0
    n = 0
    with tempfile.TemporaryDirectory() as tmp:
        for case, name, data in sources(a.cases):
            variants = [("a/prog.vextral", data), ("b/deep/other name.vextral", data),
                        ("c/crlf.vextral", data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")),
                        ("d/noted.vextral", noted(data))]
            results = []
            for rel, body in variants:
                src = os.path.join(tmp, rel)
                os.makedirs(os.path.dirname(src), exist_ok=True)
                with open(src, "wb") as f:
                    f.write(body)
                out = os.path.join(os.path.dirname(src), "out.hc")
                r = seed_compile(a.hch, a.seed, "main_compile_artifact", src, out)
                results.append((r.returncode, read(out) if r.returncode == 0
                                else re.sub(rb"^\d+:", b"", r.stderr)))
            n += 1
            if any(r != results[0] for r in results):
                bad += 1
                print(f"{case}: {name}: the bytes depend on the folder, the name or the line ends")
    print(f"{n} sources checked, {bad} not deterministic")
    return 1 if bad else 0


def mutate(data, rnd):
    b = bytearray(data)
    for _ in range(rnd.randint(1, 3)):
        if not b:
            break
        i = rnd.randrange(len(b))
        k = rnd.randint(1, 8)
        how = rnd.randrange(3)
        if how == 0:
            del b[i:i + k]
        elif how == 1:
            b[i:i] = b[i:i + k]
        else:
            j = rnd.randrange(len(b))
            b[i], b[j] = b[j], b[i]
    return bytes(b)


def cmd_mutate(a):
    rnd = random.Random(a.seed_value)
    progs = [d for _, _, d in sources(a.cases)]
    bad = 0
    counts = {0: 0, 1: 0}
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "m.vextral")
        out = os.path.join(tmp, "m.hc")
        for k in range(a.count):
            data = mutate(rnd.choice(progs), rnd)
            with open(src, "wb") as f:
                f.write(data)
            for f in (out, out + ".s0"):
                if os.path.exists(f):
                    os.remove(f)
            try:
                r = seed_compile(a.hch, a.seed, "main_compile_only", src, out, timeout=10)
            except subprocess.TimeoutExpired:
                r = None
            ok = r is not None and r.returncode in (0, 1)
            if ok and r.returncode == 1:
                ok = r.stderr.strip() != b"" and b"hc_exec" not in r.stderr
            if ok and a.stage0:
                # Stage 0 must agree: the same bytes, or the same message.
                out0 = out + ".s0"
                r0 = stage0_compile(a.stage0, "main_compile_only", src, out0)
                ok = r0.returncode == r.returncode and (
                    read(out) == read(out0) if r.returncode == 0
                    else r0.stderr.strip() == r.stderr.strip())
            if not ok:
                bad += 1
                keep = os.path.join(a.keep, f"mutant-{k}.vextral") if a.keep else None
                if keep:
                    with open(keep, "wb") as f:
                        f.write(data)
                what = "a hang" if r is None else f"status {r.returncode}: {r.stderr[:200]!r}"
                print(f"mutant {k}: {what}" + (f" (kept as {keep})" if keep else ""))
            else:
                counts[r.returncode] += 1
    print(f"{a.count} mutants: {counts[0]} compiled, {counts[1]} refused with a message, {bad} bad")
    return 1 if bad else 0


EXIT_STATUS = re.compile(r"\nExit status: (\d+)\n")


def manual_examples(page):
    """The examples of a Markdown page, in page order, as (files, (stdout, stderr, status)): one or
    more ```vextral blocks and then an ```output block, each directly after the one before. The last
    ```vextral block is the program, app.vextral; each block before it begins with `circuit NAME;`
    and is the module NAME.vextral beside it. A ```stderr block may follow the output block directly,
    and the line "Exit status: N" the last block; without them the example writes nothing on
    standard error and ends with status 0."""
    parts = open(page, encoding="utf-8").read().split("```")
    # (kind, body, the text up to the next block) of each fenced block
    blocks = [parts[i].partition("\n")[::2] + (parts[i + 1],) for i in range(1, len(parts) - 1, 2)]
    run = []  # the ```vextral blocks just before this block, each directly after the one before
    for k, (kind, body, after) in enumerate(blocks):
        if k and blocks[k - 1][2].strip():
            run = []
        if kind == "output" and run:
            stderr, tail = "", after
            if not after.strip() and k + 1 < len(blocks) and blocks[k + 1][0] == "stderr":
                stderr, tail = blocks[k + 1][1], blocks[k + 1][2]
            status = EXIT_STATUS.match(tail)
            *modules, program = run
            files = {"app.vextral": program}
            for m in modules:
                name = re.match(r"\s*circuit (\w+);", m)
                if not name:
                    raise ValueError(f"{page}: a ```vextral block before an example's program "
                                     f"names no module: {m[:60]!r}")
                files[name.group(1) + ".vextral"] = m
            yield files, (body.encode(), stderr.encode(), int(status.group(1)) if status else 0)
        run = run + [body] if kind == "vextral" else []


def check_manual(driver, page):
    """Runs every example of the page with `vextral drip app.vextral` (so imports link) and
    compares standard output, standard error and the exit status with what the page shows."""
    driver = os.path.abspath(driver)
    bad = n = 0
    for files, want in manual_examples(page):
        n += 1
        with tempfile.TemporaryDirectory() as tmp:
            for name, text in files.items():
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
            r = subprocess.run([driver, "drip", "app.vextral"], cwd=tmp, capture_output=True,
                               timeout=60)
        got = (r.stdout, r.stderr, r.returncode)
        if got != want:
            bad += 1
            print(f"example {n} prints {got[0]!r}, {got[1]!r} on standard error and ends with status "
                  f"{got[2]}; the page says {want[0]!r}, {want[1]!r} and status {want[2]}")
    print(f"{n} examples of {os.path.basename(page)} run, {bad} differ")
    return 1 if bad or n == 0 else 0


def cmd_manual(a):
    return check_manual(a.driver, a.cases[0])


# Builtins the compiler accepts before the floor has them: the families the floor's description
# gives with their counts that have not landed yet (fleets, run-time programs and pictures, the
# block map and cache, the full-text index, WebAssembly, pictures, scripts, drawing surfaces).
# When a family lands with the same names and counts, nothing needs to change.
PENDING = ("fleet_id/0 fleet_tick/0 fleet_send/2 fleet_inbox/0 fleet_step/3 "
           "prog_load/1 prog_error/0 prog_spawn/4 prog_count/0 img_progs/0 img_take/2 img_restore/3 "
           "bm_init/1 bm_get/1 bm_used/0 bm_set/2 bm_clear/2 bm_alloc/2 "
           "hc_init/1 hc_put/2 hc_get/1 hc_drop/1 hc_stat/1 hc_trim/1 "
           "ix_put/2 ix_drop/1 ix_move/2 ix_find/2 ix_stat/1 ix_clear/0 "
           "wasm_new/2 wasm_put/3 wasm_step/2 wasm_out/2 wasm_code/1 wasm_nres/1 wasm_rname/2 "
           "wasm_rdata/2 wasm_ui/2 wasm_row/2 wasm_event/5 wasm_end/1 wasm_job/1 "
           "pic_load/4 pic_frames/2 js_run/3 "
           "gfx_font/1 gfx_mfont/1 gfx_mtext/6 gfx_mtext/7 gfx_tfont/2 gfx_uifont/1 gfx_ftext/6 "
           "gfx_mtext_w/3 gfx_text/5 gfx_ftext_w/3 gfx_info/0 gfx_modes/0 gfx_setmode/2 gfx_rect/5 "
           "gfx_blend/6 gfx_grad/7 gfx_big/5 gfx_blur/5 gfx_round/7 gfx_ring/7 gfx_frost/7 "
           "gfx_glass/8 gfx_shadow/9 gfx_shade/8 gfx_glow/5 gfx_keep/0 gfx_wall/4 gfx_bits/7 "
           "gfx_copy/6 gfx_clip/4 gfx_flush/4 gfx_snapshot/0 surf_new/2 surf_owner/1 surf_use/1 "
           "surf_free/1 surf_size/1 surf_blit/7 surf_blit/8 surf_blit_scaled/9 surf_pixel/3 "
           "surf_list/0 surf_shade/8 boot_flag/1 cpu_count/0").split()
LIST_RE = re.compile(r'(cell builtin_names\(\) -> string \{\s*output ")([^"]*)(";)')


def floor_table(table):
    out = subprocess.run([table], capture_output=True, text=True, check=True).stdout.split()
    # "name/k+" is an open range: task_spawn, which the compiler writes itself for spawn.
    return [e for e in out if not e.endswith("+")]


def cmd_builtins(a):
    text = open(a.source, encoding="utf-8").read()
    m = LIST_RE.search(text)
    mine = [e for e in m.group(2).split("|") if e]
    floor = floor_table(a.table)
    want = floor + [e for e in PENDING if e not in floor]
    if a.write:
        text = text[:m.start(2)] + "|" + "|".join(want) + "|" + text[m.end(2):]
        open(a.source, "w", encoding="utf-8").write(text)
        print(f"wrote {len(want)} builtins into {a.source}")
        return 0
    missing = [e for e in floor if e not in mine]
    unknown = [e for e in mine if e not in floor and e not in PENDING]
    waiting = [e for e in PENDING if e not in floor]
    if waiting:
        print("the floor has not got these yet:", " ".join(waiting))
    if missing:
        print("the floor has builtins the compiler does not accept:", " ".join(missing))
    if unknown:
        print("the compiler accepts builtins the floor does not have:", " ".join(unknown))
    if missing or unknown:
        print("run langcheck.py builtins --write, then langcheck.py reseed")
        return 1
    print(f"{len(mine)} builtins agree with the floor's table")
    return 0


def cmd_reseed(a):
    with tempfile.TemporaryDirectory() as tmp:
        s0 = os.path.join(tmp, "s0.hc")
        s1 = os.path.join(tmp, "s1.hc")
        r = stage0_compile(a.stage0, "main_compile_only", a.source, s0)
        if r.returncode != 0:
            print(r.stderr.decode(errors="replace"))
            return 1
        r = seed_compile(a.hch, s0, "main_compile_only", a.source, s1, timeout=120)
        if r.returncode != 0 or read(s0) != read(s1):
            print("the compiler built by stage 0 does not give stage 0's bytes:",
                  r.stderr.decode(errors="replace"))
            return 1
        with open(a.seed + ".vxpart", "wb") as f:
            f.write(read(s1))
        os.replace(a.seed + ".vxpart", a.seed)
        print(f"wrote {a.seed}")
        # The kit's other compiled programs must then be rebuilt with the new seed too.
        lib = os.path.dirname(os.path.abspath(a.source))
        for name in ("linker",):
            src, art = os.path.join(lib, name + ".vextral"), os.path.join(lib, name + ".hc")
            if not os.path.exists(src):
                continue
            again = os.path.join(tmp, name + ".hc")
            seed_compile(a.hch, a.seed, "main_compile_only", src, again, timeout=120)
            if read(again) != read(art):
                print(f"note: {art} no longer rebuilds from {name}.vextral with this seed; rebuild it")
    return 0


OPS = ["+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", "==", "!=", "<", "<=", ">", ">=",
       "and", "or"]


class ProgramMaker:
    """Random valid programs for the differential check."""

    def __init__(self, rnd):
        self.rnd = rnd

    def expr(self, d, names, sys_cell=False):
        rnd = self.rnd
        r = rnd.random()
        if d <= 0 or r < 0.3:
            if names and rnd.random() < 0.5:
                return rnd.choice(names)
            if sys_cell:
                return rnd.choice(["0", "1", "7", "255", "18446744073709551615", "0x10",
                                   hex(rnd.randrange(1 << 64))])
            return rnd.choice(["1", "2.5", "0x1F", "1e3", "true", "false", "-4", "0.1"])
        if r < 0.45:
            return "(" + self.expr(d - 1, names, sys_cell) + ")"
        if r < 0.55:
            return "(" + rnd.choice(["-", "~", "not "]) + self.expr(d - 1, names, sys_cell) + ")"
        if r < 0.6 and not sys_cell:
            return f"max({self.expr(d - 1, names)}, {self.expr(d - 1, names)})"
        if r < 0.65 and not sys_cell:
            return f"[{self.expr(d - 1, names)}, {self.expr(d - 1, names)}][0]"
        return f"({self.expr(d - 1, names, sys_cell)} {rnd.choice(OPS)} {self.expr(d - 1, names, sys_cell)})"

    def block(self, d, names, depth, sys_cell=False):
        return "{ " + " ".join(self.stmts(d, names, depth, sys_cell)) + " }"

    def stmts(self, d, names, depth, sys_cell=False):
        rnd = self.rnd
        out, local = [], list(names)
        for i in range(rnd.randint(1, 5)):
            r = rnd.random()
            e = lambda k: self.expr(k, local, sys_cell)
            if r < 0.3:
                v = f"v{depth}_{i}"
                out.append(f"let {v} = {e(3)};")
                local.append(v)
            elif r < 0.45 and local:
                out.append(f"{rnd.choice(local)} = {e(3)};")
            elif r < 0.6 and d > 0:
                b = lambda: self.block(d - 1, local, depth + 1, sys_cell)
                out.append(f"gate {e(2)} then {b()} else gate {e(2)} then {b()} else {b()}")
            elif r < 0.7 and d > 0:
                out.append(f"while {e(2)} {{ {' '.join(self.stmts(d - 1, local, depth + 1, sys_cell))} break; }}")
            elif r < 0.8 and d > 0 and not sys_cell:
                it = f"it{depth}_{i}"
                body = " ".join(self.stmts(d - 1, local + [it], depth + 1))
                out.append(f"for {it} in [{e(1)}, 2] {{ {body} continue; }}")
            elif r < 0.9 and not sys_cell:
                out.append(f"need {e(2)};")
            elif not sys_cell:
                out.append(f"print({e(3)});")
        return out

    def program(self):
        s = self.stmts
        return ("record P { a: float, b: list }\n"
                f"cell s1(x: u64, y: u64) -> u64 {{ {' '.join(s(2, ['x', 'y'], 0, True))} "
                f"output {self.expr(3, ['x', 'y'], True)}; }}\n"
                "cell f(x: float, p: P) -> float { let q = [[1, 2], [3]]; q[1][0] = x; "
                f"p.b[0] = q; p.a = x; {' '.join(s(3, ['x'], 0))} output {self.expr(3, ['x'])}; }}\n"
                "cell main() -> float { print(s1(3, 4)); print(f(2, P { a: 1, b: [0] })); "
                f"{' '.join(s(3, [], 0))} output 0; }}\n")


def cmd_programs(a):
    maker = ProgramMaker(random.Random(a.seed_value))
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "g.vextral")
        for k in range(a.count):
            prog = maker.program()
            with open(src, "w") as f:
                f.write(prog)
            x = outputs(lambda e, s, o, i: stage0_compile(a.stage0, e, s, o, i), tmp, src,
                        "main_compile_only")
            y = outputs(lambda e, s, o, i: seed_compile(a.hch, a.seed, e, s, o, i), tmp, src,
                        "main_compile_only")
            why = None
            if x[0] != 0 or y[0] != 0 or x[2] != y[2]:
                why = f"stage 0 and the seed differ or refuse it: {x[1][:200]!r} {y[1][:200]!r}"
            else:
                prog_hc = os.path.join(tmp, "g.hc")
                with open(prog_hc, "wb") as f:
                    f.write(y[2])
                try:
                    r = subprocess.run([a.hch, prog_hc], capture_output=True, timeout=10)
                    if r.returncode not in (0, 1):
                        why = f"the program ends with status {r.returncode}: {r.stderr[:200]!r}"
                except subprocess.TimeoutExpired:
                    why = "the program hangs"
            if why:
                bad += 1
                print(f"program {k}: {why}\n{prog}")
    print(f"{a.count} programs, {bad} bad")
    return 1 if bad else 0


def chain_sources(n):
    """One cell of n plain statements (the anchor), and one cell holding an n-term chain of each
    kind."""
    def cell(body):
        return "cell main() -> float {\n    let x = 1;\n    let y = 0;\n" + body + "    output y;\n}\n"
    record = "record R { v: float, r: any }\ncell R.me(self: R) -> R {\n    output self;\n}\n"
    terms = range(n)
    return {
        "plain statements (anchor)": cell("".join(f"    y = y + {i};\n" for i in terms)),
        "+ chain": cell("    y = " + " + ".join(f"x * {i}" for i in terms) + ";\n"),
        "and chain": cell("    y = " + " and ".join(f"x > {i}" for i in terms) + ";\n"),
        "or chain": cell("    y = " + " or ".join(f"x == {i}" for i in terms) + ";\n"),
        "else gate chain": cell("    gate x == 0 then { y = 0; }\n" + "".join(
            f"    else gate x == {i} then {{ y = {i}; }}\n" for i in range(1, n)) + "    else { y = 1; }\n"),
        "index chain": cell("    y = [1]" + "[0]" * n + ";\n"),
        "field chain": record + cell("    let r = R { v: 1 };\n    y = r" + ".r" * n + ";\n"),
        "method call chain": record + cell("    let r = R { v: 1 };\n    y = r" + ".me()" * n + ".v;\n"),
    }


def shared_text_bytes(hch, seed, src, tmp):
    """The compile's count of text bytes shared, from the floor's copy statistics."""
    path = os.path.join(tmp, "chain.vextral")
    with open(path, "w") as f:
        f.write(src)
    env = dict(os.environ, HC_TARGET=path, HC_OUTPUT=os.path.join(tmp, "chain.hc"), HC_COPYSTATS="1")
    r = subprocess.run([hch, seed, "main_compile_only"], env=env, capture_output=True, timeout=300)
    m = re.search(rb"strings copied \d+ \(\d+ bytes\), shared \d+ \((\d+) bytes", r.stderr)
    if r.returncode != 0 or not m:
        raise RuntimeError(f"the compile failed: {r.stderr.decode(errors='replace')}")
    return int(m.group(1))


def cmd_chains(a):
    n = a.count
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        small, big = chain_sources(n), chain_sources(4 * n)
        for name in small:
            if name.endswith("(anchor)"):
                continue
            x = shared_text_bytes(a.hch, a.seed, small[name], tmp)
            y = shared_text_bytes(a.hch, a.seed, big[name], tmp)
            grows = y / x
            print(f"{name:20} {n} terms: {x:9} bytes, {4 * n} terms: {y:10} bytes, x{grows:.2f}")
            if grows >= 6:
                bad += 1
    return 1 if bad else 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("what", choices=["seed", "corpus", "determinism", "mutate", "manual", "builtins",
                                    "reseed", "programs", "chains"])
    p.add_argument("--table")
    p.add_argument("--write", action="store_true")
    p.add_argument("--hch")
    p.add_argument("--driver")
    p.add_argument("--seed")
    p.add_argument("--source")
    p.add_argument("--stage0")
    p.add_argument("--count", type=int, default=200)
    p.add_argument("--seed-value", type=int, default=1)
    p.add_argument("--keep")
    p.add_argument("cases", nargs="*")
    a = p.parse_intermixed_args()
    return {"seed": cmd_seed, "corpus": cmd_corpus, "determinism": cmd_determinism,
            "mutate": cmd_mutate, "manual": cmd_manual, "builtins": cmd_builtins, "reseed": cmd_reseed, "programs": cmd_programs,
            "chains": cmd_chains}[a.what](a)


if __name__ == "__main__":
    sys.exit(main())
