#!/usr/bin/env python3
"""mandel_color over a 160 x 120 frame (frame 1): the kit's native module, the same arithmetic
in interpreted cells on the floor, those cells bound to the back end's code with native_bind,
and C from gcc -O2. Prints the times and the ratios.

    python3 bench/lang2/mandel.py --kit build/kit [--reps 50]
"""
import argparse
import ctypes
import mmap
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# A sys cell that sums the colours of the frame REPS times, packed with the shader's cells.
SUM_CELL = """
cell frame_sum(reps: u64) -> u64 {
    let sum = 0;
    let r = 0;
    while r < reps {
        let y = 0;
        while y < 120 {
            let x = 0;
            while x < 160 {
                sum = sum + mandel_color(x, y, 160, 120, 1);
                x = x + 1;
            }
            y = y + 1;
        }
        r = r + 1;
    }
    output sum;
}
"""

# The float cells again, with the back end joined: main_bound compiles the program's own
# HazelCode, binds mandel_color_f to its machine code and then runs main.
BIND_MAIN = """
cell main_bound() -> float {
    let r = nsys_compile_o(read_file("__TARGET_PATH__"), 0, 1, 0);
    let h = native_load(r[0]);
    let n = 0;
    for row in r[4] {
        gate row[0] == "mandel_color_f" then { n = native_bind(0 - 1, row[0], h, row[1], row[2]); }
    }
    gate n != 1 then { fail("mandel_color_f was not bound"); }
    output main();
}
"""


def best(f, n=3):
    t = None
    for _ in range(n):
        s = time.perf_counter()
        v = f()
        d = time.perf_counter() - s
        t = d if t is None or d < t else t
    return t, v


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--reps", type=int, default=50)
    a = ap.parse_args()
    kit = os.path.abspath(a.kit)
    vx = os.path.join(kit, "bin", "vextral")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "m.vextral")
        with open(src, "w") as f:
            f.write(open(os.path.join(kit, "examples", "shader.vextral")).read() + SUM_CELL)
        subprocess.run([vx, "bleed", src, os.path.join(tmp, "m.hc")], check=True, capture_output=True)
        subprocess.run([vx, "blob", os.path.join(tmp, "m.hc"), os.path.join(tmp, "m.mod")], check=True,
                       capture_output=True)
        lines = open(os.path.join(tmp, "m.mod")).read().split("\n")
        offs = {l.split(" ")[1]: int(l.split(" ")[2]) for l in lines if l.startswith("BLOBOFF ")}
        code = bytes.fromhex([l for l in lines if l.startswith("BLOB2 ")][0][6:])
        buf = mmap.mmap(-1, (len(code) + 4095) // 4096 * 4096,
                        prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
        buf.write(code)
        base = ctypes.addressof(ctypes.c_char.from_buffer(buf))
        native = ctypes.CFUNCTYPE(ctypes.c_uint64, ctypes.c_uint64)(base + offs["frame_sum"])

        so = os.path.join(tmp, "mandel.so")
        subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", so, os.path.join(HERE, "mandel.c")], check=True)
        cfn = ctypes.CDLL(so).frame_sum
        cfn.restype = ctypes.c_uint64
        cfn.argtypes = [ctypes.c_uint64]

        subprocess.run([vx, "bleed", os.path.join(HERE, "mandel.vextral"), os.path.join(tmp, "f.hc")],
                       check=True, capture_output=True)
        hch = os.path.join(kit, "bin", "hch")

        lib = os.path.join(kit, "toolchain", "lib")
        with open(os.path.join(tmp, "b.vextral"), "w") as f:
            f.write("".join(open(os.path.join(lib, n + ".vextral")).read() + "\n"
                            for n in ("native", "natcheck", "natsys")))
            f.write(open(os.path.join(HERE, "mandel.vextral")).read() + BIND_MAIN)
        bound_hc = os.path.join(tmp, "b.hc")
        subprocess.run([vx, "bleed", os.path.join(tmp, "b.vextral"), bound_hc], check=True, capture_output=True)

        def floor_run(reps, hc=os.path.join(tmp, "f.hc"), cell="main"):
            r = subprocess.run([hch, hc, cell, "--", str(reps)], check=True, capture_output=True,
                               env=dict(os.environ, HC_TARGET=hc))
            return int(r.stdout.split(b"\n")[0])

        reps = a.reps
        t_nat, v_nat = best(lambda: native(reps))
        t_c, v_c = best(lambda: cfn(reps))
        freps = max(1, reps // 10)
        t_fl, v_fl = best(lambda: floor_run(freps), 1)
        t_fl *= reps / freps
        t_bd, v_bd = best(lambda: floor_run(reps, bound_hc, "main_bound"), 1)
        if not (v_nat == v_c and v_fl * reps == v_c * freps and v_bd == v_c):
            sys.exit("the four do not agree: %d %d %d %d" % (v_nat, v_c, v_fl, v_bd))
        print("frame x %d: native %.4fs, C -O2 %.4fs, floor %.4fs (from %d frames), floor with "
              "native_bind %.4fs" % (reps, t_nat, t_c, t_fl, freps, t_bd))
        print("native / C -O2: %.2f" % (t_nat / t_c))
        print("floor / native: %.1f" % (t_fl / t_nat))
        print("floor / floor with native_bind: %.1f" % (t_fl / t_bd))


if __name__ == "__main__":
    main()
