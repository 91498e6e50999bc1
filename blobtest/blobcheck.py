#!/usr/bin/env python3
"""Checks of the native back end and the harnesses, against the built kit.

    blobcheck.py harness --kit KIT    cellrig and shade on the kit's modules and on damaged ones
    blobcheck.py offsets --kit KIT    every BLOBOFF offset starts a function in objdump's listing
    blobcheck.py checker --kit KIT    nat_verify_p passes the back end's code and finds planted faults
    blobcheck.py alarm --kit KIT      a cell that hangs: status 9, and what was printed before is kept
    blobcheck.py verify --kit KIT     verify on a copy of the kit: VERIFIED, then NOT VERIFIED once a file changes
    blobcheck.py diff --kit KIT [--cells N] [--inputs N] [--seed S]
                                      random sys cells run natively against gcc's C on random inputs
    blobcheck.py floor --kit KIT [--cells N] [--inputs N] [--seed S]
                                      cells over numbers bound with native_bind against the interpreter
                                      (N at most 240: the floor keeps 256 bindings; vary the seed)
"""
import argparse
import ctypes
import mmap
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

FAILS = []


def expect(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL", what)


def run(cmd, cwd=None, env=None):
    return subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=120)


def read_mod(path):
    size, offs, digits = 0, {}, ""
    for line in open(path).read().split("\n"):
        if line.startswith("BLOB1 "):
            size = int(line[6:])
        elif line.startswith("BLOBOFF "):
            name, off = line[8:].split(" ")
            offs.setdefault(name, int(off))
        elif line.startswith("BLOB2 "):
            digits = line[6:]
    return size, offs, bytes.fromhex(digits)


def bleed(kit, tmp, name, src_text):
    """Writes the source as tmp/NAME.vextral and compiles it with the kit's driver into
    tmp/NAME.hc; answers the HazelCode's path, or stops the run when it does not compile."""
    src = os.path.join(tmp, name + ".vextral")
    hc = os.path.join(tmp, name + ".hc")
    with open(src, "w") as f:
        f.write(src_text)
    r = run([os.path.join(kit, "bin", "vextral"), "bleed", src, hc])
    if r.returncode:
        sys.exit("bleed failed: " + r.stderr.decode()[:2000])
    return hc


def with_backend(kit, src_text):
    """The native back end's sources, joined as `vextral blob` joins them, then the text."""
    lib = os.path.join(kit, "toolchain", "lib")
    return "".join(open(os.path.join(lib, n + ".vextral")).read() + "\n"
                   for n in ("native", "natcheck", "natsys")) + src_text


def pack(kit, src_text, tmp, name):
    hc = bleed(kit, tmp, name, src_text)
    mod = os.path.join(tmp, name + ".mod")
    r = run([os.path.join(kit, "bin", "vextral"), "blob", hc, mod])
    if r.returncode:
        sys.exit("blob failed: " + r.stderr.decode())
    return mod


# ---------------------------------------------------------------------------------------------
# The harnesses

def cmd_harness(kit):
    bin_ = os.path.join(kit, "bin")
    demo = os.path.join(kit, "examples", "cellsdemo.mod")
    shader = os.path.join(kit, "examples", "shader.mod")
    text = open(demo).read()
    lines = text.split("\n")
    with tempfile.TemporaryDirectory() as tmp:
        def rig(mod_text):
            p = os.path.join(tmp, "m.mod")
            with open(p, "w", newline="") as f:
                f.write(mod_text)
            return run([os.path.join(bin_, "cellrig"), p])

        r = run([os.path.join(bin_, "cellrig"), demo])
        out = r.stdout.decode()
        expect(r.returncode == 0 and out.count("PASS ") == 10 and
               out.endswith("cellrig: 10 tests, 0 failures\n"), "cellrig on the kit's cellsdemo.mod")
        r = rig(text.replace("\n", "\r\n"))
        expect(r.returncode == 0, "cellrig on CR LF lines")

        size = int(lines[0][6:])
        code_at = [i for i, l in enumerate(lines) if l.startswith("BLOB2 ")][0]
        digits = lines[code_at][6:]

        def with_code(d):
            ls = list(lines)
            ls[code_at] = "BLOB2 " + d
            return "\n".join(ls)
        # Damaged modules are refused before any call: (text, status, stderr start).
        damaged = [
            ("size 0", text.replace(lines[0], "BLOB1 0", 1), 2, "bad module\n"),
            ("no code line", "\n".join(l for l in lines if not l.startswith("BLOB2")), 2, "bad module\n"),
            ("a digit that is not hexadecimal", with_code(digits[:700] + "g" + digits[701:]), 2,
             "bad module: the code line holds a byte that is not a hexadecimal digit\n"),
            ("upper-case digits", with_code(digits.upper()), 2, "bad module: the code line holds"),
            ("short code line", with_code(digits[:-2]), 2, "bad module: the code line is shorter"),
            ("an offset at the code's size",
             text.replace("BLOBOFF demo_add ", "BLOBOFF demo_add %d\nBLOBOFF x " % size), 2,
             "bad module: a cell's offset lies outside the code\n"),
        ]
        for what, mod_text, status, err in damaged:
            r = rig(mod_text)
            expect(r.returncode == status and r.stdout == b"" and r.stderr.decode().startswith(err),
                   "cellrig refuses a module with " + what)
        r = rig("\n".join(l for l in lines if not l.startswith("BLOBOFF Demo2_b ")))
        expect(r.returncode == 3 and r.stdout.decode().count("PASS ") == 7 and
               r.stderr == b"no cell Demo2_b\n", "cellrig stops at a missing cell with status 3")
        r = run([os.path.join(bin_, "cellrig"), os.path.join(tmp, "none.mod")])
        expect(r.returncode == 2 and b"none.mod: No such file" in r.stderr, "cellrig without its module")
        r = run([os.path.join(bin_, "cellrig"), tmp])
        expect(r.returncode == 2 and r.stderr == tmp.encode() + b": Is a directory\n",
               "cellrig on a folder gives the system's reason: " + r.stderr.decode())

        # mandel_color at the reference's known points (160 x 120): (x, y, frame) -> colour.
        buf, base, offs = load_native(shader)
        color = ctypes.CFUNCTYPE(ctypes.c_uint64, *[ctypes.c_uint64] * 5)(base + offs["mandel_color"])
        for (x, y, f), want in [((0, 0, 0), 5 * 65536 + 6 * 256 + 3), ((159, 53, 0), 15 * 65536 + 18 * 256 + 9),
                                ((80, 60, 0), 4), ((159, 93, 1), 230 * 65536 + 20 * 256 + 138)]:
            got = color(x, y, 160, 120, f)
            expect(got == want, "mandel_color(%d, %d, frame %d) = %d, not %d" % (x, y, f, got, want))
        del color

        def shade(*args):
            return run([os.path.join(bin_, "shade"), shader] + [str(a) for a in args], cwd=tmp)
        r = shade()
        sizes = [os.path.getsize(os.path.join(tmp, "mandel-%d.bmp" % f)) for f in range(3)]
        expect(r.returncode == 0 and sizes == [57654] * 3 and
               re.fullmatch(rb"shade: 3 frames 160x120, \d+ distinct byte values, probe mismatches 0\n",
                            r.stdout), "shade: three frames, no mismatch")
        bmp = open(os.path.join(tmp, "mandel-0.bmp"), "rb").read()
        expect(bmp[:2] == b"BM" and bmp[18:30] == bytes([160, 0, 0, 0, 120, 0, 0, 0, 1, 0, 24, 0]),
               "shade's BMP header")
        for f in range(3):
            os.remove(os.path.join(tmp, "mandel-%d.bmp" % f))
        r = shade(160, 120, 0)
        expect(r.returncode == 0 and r.stdout ==
               b"shade: 0 frames 160x120, 1 distinct byte values, probe mismatches 0\n" and
               not os.path.exists(os.path.join(tmp, "mandel-0.bmp")), "shade with no frames")
        for w, h, want in [(1, 9, 54 + 4 * 9), (5, 3, 54 + 16 * 3)]:
            r = shade(w, h, 1)
            expect(r.returncode == 0 and os.path.getsize(os.path.join(tmp, "mandel-0.bmp")) == want,
                   "shade at %dx%d" % (w, h))
        for args in [(0, 120), (160, -1), (160, 10000000)]:
            r = shade(*args, 1)
            expect(r.returncode == 2 and r.stderr.startswith(b"shade: "), "shade refuses %dx%d" % args)
        r = run([os.path.join(bin_, "shade"), demo], cwd=tmp)
        expect(r.returncode == 3 and r.stderr == b"no cell shade_frame\n", "shade without its cells")
        os.mkdir(os.path.join(tmp, "mandel-0.bmp.d"))
        os.rmdir(os.path.join(tmp, "mandel-0.bmp.d"))
        os.remove(os.path.join(tmp, "mandel-0.bmp"))
        os.mkdir(os.path.join(tmp, "mandel-0.bmp"))
        r = shade(8, 8, 2)
        expect(r.returncode == 2 and r.stdout == b"" and r.stderr.startswith(b"mandel-0.bmp: "),
               "shade cannot write its frame")


def cmd_alarm(kit):
    """A cell that never returns: the alarm ends cellrig with status 9 after its 20 seconds,
    naming the cell, and the lines printed before the hang reach a file that standard output was
    sent to. (shade shares the alarm; its limit is 60 seconds, too long to wait for here.)"""
    demo = open(os.path.join(kit, "examples", "cellsdemo.mod")).read()
    lines = demo.split("\n")
    at = [int(l.split(" ")[2]) for l in lines if l.startswith("BLOBOFF Demo2_size ")][0]
    code = [i for i, l in enumerate(lines) if l.startswith("BLOB2 ")][0]
    digits = lines[code][6:]
    lines[code] = "BLOB2 " + digits[:2 * at] + "ebfe" + digits[2 * at + 4:]  # jmp to itself
    with tempfile.TemporaryDirectory() as tmp:
        mod, log = os.path.join(tmp, "hang.mod"), os.path.join(tmp, "out.log")
        with open(mod, "w") as f:
            f.write("\n".join(lines))
        with open(log, "wb") as out:
            r = subprocess.run([os.path.join(kit, "bin", "cellrig"), mod], stdout=out,
                               stderr=subprocess.PIPE, timeout=300)
        got = open(log).read()
        expect(r.returncode == 9 and got == "PASS demo_mem(0x1234)\nPASS scratch untouched\n" and
               r.stderr == b"SPIN alarm fired on Linux; last cell entered: Demo2_size\n",
               "a hanging cell: status %d, output %r, error %r" % (r.returncode, got, r.stderr))


# ---------------------------------------------------------------------------------------------
# Offsets against objdump

def cmd_offsets(kit):
    for name in ("cellsdemo", "shader"):
        size, offs, code = read_mod(os.path.join(kit, "examples", name + ".mod"))
        expect(len(code) == size and offs, name + ".mod: code of its size")
        with tempfile.NamedTemporaryFile(suffix=".bin") as f:
            f.write(code)
            f.flush()
            r = run(["objdump", "-D", "-b", "binary", "-mi386:x86-64", "--start-address=320", f.name])
        listing = {}
        for line in r.stdout.decode().split("\n"):
            m = re.match(r"\s*([0-9a-f]+):\t[0-9a-f ]+\t(.*)", line)
            if m:
                listing[int(m.group(1), 16)] = m.group(2)
        for cell, off in offs.items():
            ins = listing.get(off, "")
            expect(ins.startswith("push   %rbp") or ins.startswith("cmp    ") and "%rsp" in ins,
                   "%s: %s at %d starts a function (%s)" % (name, cell, off, ins))
            before = listing.get(off - 1, "")
            expect(off == 320 or before in ("int3", "ret"), "%s: %s at %d follows padding or a return" % (name, cell, off))


# ---------------------------------------------------------------------------------------------
# The checker

CHECKER_MAIN = r'''
cell main() -> float {
    let r = nsys_compile_o(read_file("__TARGET_PATH__"), 1.0, 0.0, 1.0);
    let code = r[0];
    let offs = r[2];
    print(concat("clean ", len(nat_verify_p(code, offs, r[5], 1.0))));
    // A function that jumps far past the end of the code.
    let far = concat(code, str_unhex("e900100000"));
    let e = nat_verify_p(far, push(offs, r[5]), r[5] + 5, 1.0);
    print(e[0]);
    // The calling cell's entry moved past its stack check.
    let moved = [offs[0], offs[1] + 13, offs[2], offs[3], offs[4]];
    e = nat_verify_p(code, moved, r[5], 1.0);
    print(e[0]);
    // Bytes the back end never writes.
    e = nat_verify_p(concat(code, str_unhex("0f0b")), push(offs, r[5]), r[5] + 2, 1.0);
    print(e[0]);
    // An entry outside the code.
    e = nat_verify_p(code, push(offs, r[5]), r[5], 1.0);
    print(e[0]);
    // The calling cell over numbers' entry moved past its stack check.
    e = nat_verify_p(code, [offs[0], offs[1], offs[2] + 13, offs[3], offs[4]], r[5], 1.0);
    print(concat(r[1][2], concat(" ", e[0])));
    // A give-up jump sent to the budget stub.
    let g = str_find(str_hex(code), "0f83", 2 * offs[4]) / 2;
    let fixed = concat(str_slice(code, 0, g + 2), concat(str_wr(96 - (g + 6), 4, 0), str_slice(code, g + 6, r[5] - g - 6)));
    e = nat_verify_p(fixed, offs, r[5], 1.0);
    print(e[0]);
    output 0;
}
'''

CHECKER_TARGET = '''
cell leaf(a: u64) -> u64 { output a * 3; }
cell caller(a: u64) -> u64 { output leaf(a) + 1; }
cell fcaller(x: float) -> float { output fsq(x) + 1; }
cell fsq(x: float) -> float { output x * x; }
cell fat(xs: list, i: float) -> float { output xs[i] * 2; }
'''


def cmd_checker(kit):
    with tempfile.TemporaryDirectory() as tmp:
        prog = bleed(kit, tmp, "chk", with_backend(kit, CHECKER_MAIN))
        target = bleed(kit, tmp, "t", CHECKER_TARGET)
        r = run([os.path.join(kit, "bin", "hch"), prog, "main"], env=dict(os.environ, HC_TARGET=target))
        got = r.stdout.decode().split("\n")
        want = ["clean 0", "a jump outside the code at ", "no stack check in the function at ",
                "an unknown instruction at ", "a function offset outside the code: ",
                "fcaller#f no stack check in the function at ", "a jump outside the code at "]
        for w, g in zip(want, got):
            expect(g.startswith(w), "checker: %r, got %r" % (w, g))
        expect(len(got) >= len(want), "checker printed every line: %r" % got)


# ---------------------------------------------------------------------------------------------
# verify on a copy of the kit

def cmd_verify(kit):
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "kit")
        shutil.copytree(kit, copy, symlinks=True)
        vx = os.path.join(copy, "bin", "vextral")
        env = dict(os.environ, VEXTRAL_THREADS="2")
        r = run([vx, "verify"], env=env)
        out = r.stdout.decode().split("\n")
        expect(r.returncode == 0 and out[0] == "vextral 4.0: verifying " + copy and
               sum(l.startswith("  ok      ") for l in out) == 8 and out[-2] == "VERIFIED" and
               out[-1] == "", "verify on an intact kit:\n" + r.stdout.decode() + r.stderr.decode())
        with open(os.path.join(copy, "examples", "cellsdemo.vextral"), "a") as f:
            f.write("// changed\n")
        os.remove(os.path.join(copy, "bin", "vextral-grid"))
        r = run([vx, "verify"], env=env)
        out = r.stdout.decode()
        expect(r.returncode == 1 and "  FAILED  changed: examples/cellsdemo.vextral\n" in out and
               "  FAILED  missing: bin/vextral-grid\n" in out and "  FAILED  the grid engine\n" in out and
               out.count("  ok      ") == 6 and out.endswith(
                   "NOT VERIFIED: install the toolchain again from a download whose checksum matches\n"),
               "verify on a changed kit:\n" + out)
        os.remove(os.path.join(copy, "MANIFEST.sha256"))
        r = run([vx, "verify"], env=env)
        expect(r.returncode == 1 and b"  FAILED  MANIFEST.sha256 is missing\n" in r.stdout,
               "verify without a manifest")


# ---------------------------------------------------------------------------------------------
# Random sys cells against C

MASK = (1 << 64) - 1
OPS = ["+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>"]
CMPS = ["==", "!=", "<", "<=", ">", ">="]


def gen_expr(rnd, depth, nparams):
    """An expression tree: ('p', i) | ('k', value) | ('op', op, a, b) | ('~', a) | ('neg', a) |
    ('cmp', op, a, b) | ('sel', cond, a, b)."""
    if depth == 0 or rnd.random() < 0.25:
        if rnd.random() < 0.6:
            return ("p", rnd.randrange(nparams))
        return ("k", rnd.choice([0, 1, 2, 3, 7, 63, 64, 255, 1 << 32, (1 << 63) - 1, 1 << 63,
                                 MASK, rnd.getrandbits(64), rnd.getrandbits(16)]))
    c = rnd.random()
    if c < 0.65:
        return ("op", rnd.choice(OPS), gen_expr(rnd, depth - 1, nparams), gen_expr(rnd, depth - 1, nparams))
    if c < 0.75:
        return ("~", gen_expr(rnd, depth - 1, nparams))
    if c < 0.82:
        return ("neg", gen_expr(rnd, depth - 1, nparams))
    if c < 0.92:
        return ("cmp", rnd.choice(CMPS), gen_expr(rnd, depth - 1, nparams), gen_expr(rnd, depth - 1, nparams))
    return ("sel", gen_expr(rnd, depth - 1, nparams), gen_expr(rnd, depth - 1, nparams),
            gen_expr(rnd, depth - 1, nparams))


def vx_of(e, ty, stmts, counter):
    """Vextral text of the expression; a selection becomes a gate statement on a fresh variable."""
    k = e[0]
    if k == "p":
        return "p%d" % e[1]
    if k == "k":
        v = e[1]
        if ty == "i64" and v >= 1 << 63:
            return "(%d - 1)" % (v - (1 << 64) + 1) if v - (1 << 64) + 1 < 0 else str(v - (1 << 64))
        return str(v)
    if k == "op":
        return "(%s %s %s)" % (vx_of(e[2], ty, stmts, counter), e[1], vx_of(e[3], ty, stmts, counter))
    if k == "~":
        return "(~%s)" % vx_of(e[1], ty, stmts, counter)
    if k == "neg":
        return "(-%s)" % vx_of(e[1], ty, stmts, counter)
    if k == "cmp":
        # A comparison's 0 or 1 joins the arithmetic through a variable of the cell's type.
        counter[0] += 1
        v = "c%d" % counter[0]
        stmts.append("    let %s = 0;\n    gate %s %s %s then { %s = 1; }\n" % (
            v, vx_of(e[2], ty, stmts, counter), e[1], vx_of(e[3], ty, stmts, counter), v))
        return v
    counter[0] += 1
    v = "s%d" % counter[0]
    cond = vx_of(e[1], ty, stmts, counter)
    a = vx_of(e[2], ty, stmts, counter)
    b = vx_of(e[3], ty, stmts, counter)
    stmts.append("    let %s = %s;\n    gate %s != 0 then { %s = %s; }\n" % (v, b, cond, v, a))
    return v


def c_of(e, ty):
    u = "uint64_t"
    k = e[0]
    if k == "p":
        return "p%d" % e[1]
    if k == "k":
        return "((%s)%duLL)" % (u, e[1])
    if k == "~":
        return "(~%s)" % c_of(e[1], ty)
    if k == "neg":
        return "(0 - %s)" % c_of(e[1], ty)
    if k == "cmp":
        a, b = c_of(e[2], ty), c_of(e[3], ty)
        if ty == "i64":
            a, b = "(int64_t)" + a, "(int64_t)" + b
        return "((%s)(%s %s %s))" % (u, a, e[1], b)
    if k == "sel":
        return "(%s != 0 ? %s : %s)" % (c_of(e[1], ty), c_of(e[2], ty), c_of(e[3], ty))
    op, a, b = e[1], c_of(e[2], ty), c_of(e[3], ty)
    fn = {"+": "add", "-": "sub", "*": "mul", "/": "div", "%": "rem", "&": "and", "|": "or",
          "^": "xor", "<<": "shl", ">>": "shr"}[op]
    return "%s_%s(%s, %s)" % (ty, fn, a, b)


C_PRELUDE = r'''
#include <stdint.h>
static uint64_t u64_add(uint64_t a, uint64_t b) { return a + b; }
static uint64_t u64_sub(uint64_t a, uint64_t b) { return a - b; }
static uint64_t u64_mul(uint64_t a, uint64_t b) { return a * b; }
static uint64_t u64_div(uint64_t a, uint64_t b) { return b ? a / b : 0; }
static uint64_t u64_rem(uint64_t a, uint64_t b) { return b ? a % b : 0; }
static uint64_t u64_and(uint64_t a, uint64_t b) { return a & b; }
static uint64_t u64_or(uint64_t a, uint64_t b) { return a | b; }
static uint64_t u64_xor(uint64_t a, uint64_t b) { return a ^ b; }
static uint64_t u64_shl(uint64_t a, uint64_t b) { return a << (b & 63); }
static uint64_t u64_shr(uint64_t a, uint64_t b) { return a >> (b & 63); }
#define i64_add u64_add
#define i64_sub u64_sub
#define i64_mul u64_mul
#define i64_and u64_and
#define i64_or u64_or
#define i64_xor u64_xor
#define i64_shl u64_shl
static uint64_t i64_div(uint64_t a, uint64_t b) {
  if (!b) return 0;
  if ((int64_t)b == -1) return 0 - a;
  return (uint64_t)((int64_t)a / (int64_t)b);
}
static uint64_t i64_rem(uint64_t a, uint64_t b) {
  if (!b || (int64_t)b == -1) return 0;
  return (uint64_t)((int64_t)a % (int64_t)b);
}
static uint64_t i64_shr(uint64_t a, uint64_t b) { return (uint64_t)((int64_t)a >> (b & 63)); }
'''


def load_native(mod):
    size, offs, code = read_mod(mod)
    buf = mmap.mmap(-1, max(4096, (size + 4095) // 4096 * 4096),
                    prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
    buf.write(code)
    base = ctypes.addressof(ctypes.c_char.from_buffer(buf))
    return buf, base, offs


def cmd_diff(kit, cells, inputs, seed):
    rnd = random.Random(seed)
    specs = []
    vx_src, c_src = [], [C_PRELUDE]
    for i in range(cells):
        ty = rnd.choice(["u64", "i64"])
        n = rnd.randint(1, 5)
        e = gen_expr(rnd, rnd.randint(1, 5), n)
        stmts = []
        body = vx_of(e, ty, stmts, [0])
        params = ", ".join("p%d: %s" % (j, ty) for j in range(n))
        vx_src.append("cell f%d(%s) -> %s {\n%s    output %s;\n}\n" % (i, params, ty, "".join(stmts), body))
        cparams = ", ".join("uint64_t p%d" % j for j in range(n))
        c_src.append("uint64_t f%d(%s) { return %s; }\n" % (i, cparams, c_of(e, ty)))
        specs.append(n)
    with tempfile.TemporaryDirectory() as tmp:
        mod = pack(kit, "".join(vx_src), tmp, "rand")
        csrc = os.path.join(tmp, "ref.c")
        with open(csrc, "w") as f:
            f.write("".join(c_src))
        so = os.path.join(tmp, "ref.so")
        r = run(["gcc", "-O2", "-shared", "-fPIC", "-o", so, csrc])
        if r.returncode:
            sys.exit("gcc failed: " + r.stderr.decode()[:2000])
        ref = ctypes.CDLL(so)
        buf, base, offs = load_native(mod)
        bad = 0
        for i, n in enumerate(specs):
            proto = ctypes.CFUNCTYPE(ctypes.c_uint64, *([ctypes.c_uint64] * n))
            nat = proto(base + offs["f%d" % i])
            cref = proto(("f%d" % i, ref))
            for _ in range(inputs):
                args = [rnd.choice([rnd.getrandbits(64), rnd.getrandbits(8), MASK, 1 << 63, 0, 1])
                        for _ in range(n)]
                a, b = nat(*args), cref(*args)
                if a != b and bad < 10:
                    print("f%d%s: native %d, C %d\n%s" % (i, tuple(args), a, b, vx_src[i]))
                bad += a != b
        expect(bad == 0, "%d native answers differ from C" % bad)
        print("diff: %d cells, %d calls each" % (cells, inputs))
        del nat, cref


# ---------------------------------------------------------------------------------------------
# Cells over numbers in the floor's convention, bound with native_bind

# Runs every call of `calls` in the interpreter, then compiles the program's own HazelCode, loads
# the code, binds every cell of the table and runs the same calls again: the printed answers must
# be the same text (the floor's number text tells every double apart but NaN's sign). The last
# call recurses without end, which only machine code answers with its stack-limit message.
FLOOR_MAIN = r"""
cell floor_main() -> float {
    let before = [];
    for c in fl_calls() { before = push(before, concat("", c)); }
    let r = nsys_compile_o(read_file("__TARGET_PATH__"), 0, 1, 0);
    print(concat("left out ", len(r[3])));
    print(concat("problems ", len(nat_verify_p(r[0], r[2], r[5], 0))));
    let h = native_load(r[0]);
    let bound = "";
    for row in r[4] {
        let nm = row[0];
        gate native_bind(0 - 1, nm, h, row[1], row[2]) == 1 and str_slice(nm, 0, 3) == "fl_" then { bound = concat(bound, concat(" ", concat(nm, concat(":", row[2])))); }
    }
    print(concat("bound", bound));
    let after = fl_calls();
    let i = 0;
    while i < len(before) {
        gate concat("", after[i]) != before[i] then { print(concat(concat(concat("differs ", i), " "), concat(concat(before[i], " "), after[i]))); }
        i = i + 1;
    }
    print(concat("calls ", len(before)));
    output fl_deep(0);
}
"""

FLOOR_FIXED = r"""
cell fl_fib(n: float) -> float {
    gate n < 2 then { output n; }
    output fl_fib(n - 1) + fl_fib(n - 2);
}
cell fl_sum(xs: list) -> float {
    let s = 0;
    for v in xs { s = s + v; }
    output s + len(xs);
}
cell fl_at(xs: list, i: float) -> float {
    output xs[i] + 1;
}
cell fl_loop(n: float, x: float) -> float {
    let s = 0;
    let i = 0;
    while i < n {
        s = s * x + i;
        gate s > 1000000 then { s = mod(s, 97.5); }
        i = i + 1;
    }
    output s;
}
cell fl_deep(n: float) -> float {
    output fl_deep(n + 1) + 1;
}
"""

# Hand-written HazelCode the compiler never makes: only `fine` may be compiled. The others grow
# the stack in a loop, discard from an empty stack, jump back conditionally, use a label too large
# to keep, give one variable a list and a number, or answer a list.
FLOOR_ODD_HC = """block|fine|0
checktype|x:float|-16
hold|x|0
sense|x|0
pulse|_|2
scale|_|0
output|_|0
end||0
block|grows|0
checktype|x:float|-16
hold|x|0
junction|_|1
sense|x|0
route|_|1
end||0
block|empty|0
discard|_|0
end||0
block|back|0
checktype|x:float|-16
hold|x|0
junction|_|1
sense|x|0
gate|_|1
end||0
block|far|0
junction|_|1000000000000
end||0
block|twokinds|0
checktype|xs:list|-16
hold|xs|0
sense|xs|0
hold|v|0
pulse|_|1
hold|v|0
end||0
block|answers|0
checktype|xs:list|-16
hold|xs|0
sense|xs|0
output|_|0
end||0
"""

FLOOR_ODD_MAIN = r"""
cell odd_main() -> float {
    let r = nsys_compile_o(read_file("__TARGET_PATH__"), 0, 1, 0);
    for row in r[4] { print(row[0]); }
    output 0;
}
"""

FL_CONSTS = ["0", "-0", "1", "0.1", "2.5", "-3", "1e300", "1e-300", "4.9e-324", "7", "65536"]


def fl_expr(rnd, depth):
    if depth == 0 or rnd.random() < 0.2:
        if rnd.random() < 0.65:
            return rnd.choice(["a", "b", "c"])
        return "(%s)" % rnd.choice(FL_CONSTS)
    c = rnd.random()
    x, y = fl_expr(rnd, depth - 1), fl_expr(rnd, depth - 1)
    if c < 0.5:
        return "(%s %s %s)" % (x, rnd.choice(["+", "-", "*", "/", "%"]), y)
    if c < 0.65:
        return "(%s %s %s)" % (x, rnd.choice(["<", "<=", ">", ">=", "==", "!="]), y)
    if c < 0.75:
        return "%s(%s, %s)" % (rnd.choice(["min", "max", "mod"]), x, y)
    if c < 0.9:
        return "%s(%s)" % (rnd.choice(["floor", "ceil", "trunc", "sqrt", "abs"]), x)
    return "(-%s)" % x


def cmd_floor(kit, cells, inputs, seed):
    rnd = random.Random(seed)
    src = [FLOOR_FIXED]
    for i in range(cells):
        body = fl_expr(rnd, rnd.randint(1, 5))
        if rnd.random() < 0.3:
            src.append("cell fl_r%d(a: float, b: float, c: float) -> float {\n    let t = %s;\n"
                       "    gate t > %s then { output t - a; }\n    output t;\n}\n" % (i, body, fl_expr(rnd, 2)))
        else:
            src.append("cell fl_r%d(a: float, b: float, c: float) -> float {\n    output %s;\n}\n" % (i, body))
    specials = ["0", "(0 - 0)", "1", "(0 - 1)", "0.5", "3", "(0 - 7.25)", "1e308", "(1e308 * 10)",
                "(1e308 * 10 - 1e308 * 10)", "4.9e-324", "2.2250738585072014e-308"]
    args = []
    for _ in range(inputs):
        args.append([rnd.choice(specials) if rnd.random() < 0.4 else repr(rnd.uniform(-1e3, 1e3))
                     for _ in range(3)])
    calls = ["fl_r%d(%s)" % (i, ", ".join(a)) for i in range(cells) for a in args]
    calls += ["fl_fib(%d)" % n for n in (0, 1, 2, 15)]
    calls += ["fl_sum([1, 2.5, 3])", "fl_sum([])", "fl_sum([1, \"x\", 3])", "fl_sum([1, [2], 3])",
              "fl_at([4, 5], 1)", "fl_at([4, 5], 1.9)", "fl_at([4, 5], 2)", "fl_at([4, 5], 0 - 1)",
              "fl_at([4, 5], 0 - 0.5)", "fl_at([4, 5], (1e308 * 10 - 1e308 * 10))", "fl_at([4, \"five\"], 1)"]
    calls += ["fl_loop(%d, %s)" % (n, x) for n in (0, 5, 300) for x in ("1.5", "(0 - 2)", "0")]
    src.append("cell fl_calls() -> list {\n    let out = [];\n%s    output out;\n}\n" %
               "".join("    out = push(out, %s);\n" % c for c in calls))
    with tempfile.TemporaryDirectory() as tmp:
        hc = bleed(kit, tmp, "fl", with_backend(kit, "".join(src) + FLOOR_MAIN))
        r = run([os.path.join(kit, "bin", "hch"), hc, "floor_main"], env=dict(os.environ, HC_TARGET=hc))
        out = r.stdout.decode().split("\n")
        err = r.stderr.decode()
        names = ["fl_fib", "fl_sum", "fl_at", "fl_loop", "fl_deep"] + ["fl_r%d" % i for i in range(cells)]
        masks = {"fl_sum": 1, "fl_at": 1}
        bound = out[2].split(" ")[1:] if len(out) > 2 else []
        expect(out[:2] == ["left out 0", "problems 0"], "compiled and checked: %r" % out[:2])
        expect(sorted(bound) == sorted("%s:%d" % (n, masks.get(n, 0)) for n in names),
               "every test cell bound with its mask: %r" % bound)
        differs = [l for l in out if l.startswith("differs ")]
        for l in differs[:10]:
            i = int(l.split(" ")[1])
            print(l, "<-", calls[i])
        expect(not differs and "calls %d" % len(calls) in out, "%d native answers differ from the interpreter's" % len(differs))
        expect(r.returncode == 2 and err == "hc_exec: native code went too deep (its stack limit) in 'fl_deep'\n",
               "endless recursion stops at the stack limit: %d %r" % (r.returncode, err))
        print("floor: %d cells, %d calls" % (cells + 5, len(calls)))

        odd = os.path.join(tmp, "odd.hc")
        with open(odd, "w") as f:
            f.write(FLOOR_ODD_HC)
        hc = bleed(kit, tmp, "odd_main", with_backend(kit, FLOOR_ODD_MAIN))
        r = run([os.path.join(kit, "bin", "hch"), hc, "odd_main"], env=dict(os.environ, HC_TARGET=odd))
        expect(r.returncode == 0 and r.stdout == b"fine\n0\n", "only the well-formed cell over numbers: %r %r" % (r.stdout, r.stderr))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["harness", "alarm", "offsets", "checker", "verify", "diff", "floor"])
    ap.add_argument("--kit", required=True)
    ap.add_argument("--cells", type=int, default=40)
    ap.add_argument("--inputs", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    a.kit = os.path.abspath(a.kit)
    if a.what == "harness":
        cmd_harness(a.kit)
    elif a.what == "alarm":
        cmd_alarm(a.kit)
    elif a.what == "offsets":
        cmd_offsets(a.kit)
    elif a.what == "checker":
        cmd_checker(a.kit)
    elif a.what == "verify":
        cmd_verify(a.kit)
    elif a.what == "floor":
        cmd_floor(a.kit, a.cells, a.inputs, a.seed)
    else:
        cmd_diff(a.kit, a.cells, a.inputs, a.seed)
    if FAILS:
        sys.exit("%d checks failed" % len(FAILS))
    print("ok")


if __name__ == "__main__":
    main()
