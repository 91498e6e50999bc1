#!/usr/bin/env python3
"""Builds the small C programs beside this file for wasm32-wasi and runs each under wasm-run:
standard output, exit code and the files the run leaves must equal the stored expectation
(NAME.out), and, when Node is on PATH, what Node's WASI gives for the same module, input and files.
Without clang's wasm32-wasi target (packages clang, lld, wasi-libc, libclang-rt-14-dev-wasm32) the
test says so and exits 77, which CTest reports as skipped.

    check_progs.py WASM_RUN [--update]     --update rewrites the NAME.out files from Node's run
    check_progs.py WASM_RUN --floor KIT    runs them through the floor's wasm_ builtins instead:
                                           the kit's hch runs floor_run.vextral, built by the kit's
                                           compiler, in place of wasm-run
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# name, standard input, files handed in {name: bytes}, expected exit code, and whether to run it
# again in slices of 7 instructions (every pause and resume, host calls among them, must give the
# same result)
PROGRAMS = [
    ("hello", b"", {}, 3, True),
    ("files", b"", {"input.txt": b"one two three\nfour five\n\nsix\n", "gone.txt": b"bye\n"}, 0, True),
    ("sortlines", b"pear\napple\nfig tree\nbanana split\n", {}, 0, False),
    ("sha256", b"64\n", {}, 0, False),
    ("mathy", b"", {}, 0, False),
]

def build(src, out):
    cmd = ["clang", "--target=wasm32-wasi", "-O2", "-o", out, src]
    return subprocess.run(cmd, capture_output=True)

def folder_text(files):
    return b"".join(b"== %s\n%s" % (n.encode(), files[n]) for n in sorted(files))

def run_wasm_run(wasm_run, module, stdin, files, tmp, slice_=None):
    folder = os.path.join(tmp, "ours" if slice_ is None else f"ours-{slice_}")
    os.makedirs(folder)
    args = [wasm_run, "--changes", folder, "--stdin", "/dev/stdin"]
    if slice_ is not None:
        args += ["--slice", str(slice_)]
    for n, data in files.items():
        p = os.path.join(tmp, "in-" + n)
        with open(p, "wb") as f:
            f.write(data)
        args += ["--put", f"{n}={p}"]
    p = subprocess.run(args + [module], input=stdin, capture_output=True, timeout=120)
    # The folder after the run: files handed in and untouched, plus what the run wrote.
    after = dict(files)
    for line in p.stderr.decode().splitlines():
        if line[:1] in "+-" and len(line) > 1:
            after.pop(line[1:], None)
            if line[0] == "+":
                with open(os.path.join(folder, line[1:]), "rb") as f:
                    after[line[1:]] = f.read()
    return p.returncode, p.stdout, after, p.stderr

def floor_driver(kit, tmp):
    """Builds floor_run.vextral with the kit's compiler; answers the hch and the artifact."""
    hch = os.path.join(kit, "bin", "hch")
    out = os.path.join(tmp, "floor_run.hc")
    env = dict(os.environ, HC_TARGET=os.path.join(HERE, "floor_run.vextral"), HC_OUTPUT=out)
    p = subprocess.run([hch, os.path.join(kit, "seed", "compiler.hc"), "main_compile_only"], env=env,
                       capture_output=True, timeout=120)
    if p.returncode or not os.path.exists(out):
        sys.exit(f"floor_run.vextral does not build:\n{p.stdout.decode()}{p.stderr.decode()}")
    return hch, out

def run_floor(driver, module, stdin, files, tmp, slice_=None):
    hch, artifact = driver
    folder = os.path.join(tmp, "floor" if slice_ is None else f"floor-{slice_}")
    os.makedirs(folder)
    def put(path, data):
        with open(path, "wb") as f:
            f.write(data)
        return path
    def get(path):
        with open(path, "rb") as f:
            return f.read()
    args = [hch, artifact, "main", "--", module, put(os.path.join(folder, "stdin"), stdin),
            str(slice_ or 1000000), folder]
    for n, data in files.items():
        args += [n, put(os.path.join(folder, "in-" + n), data)]
    p = subprocess.run(args, capture_output=True, timeout=120)
    after = dict(files)
    changes = os.path.join(folder, "changes.txt")
    for i, line in enumerate(get(changes).decode().splitlines() if os.path.exists(changes) else []):
        after.pop(line[1:], None)
        if line[0] == "+":
            after[line[1:]] = get(os.path.join(folder, f"file-{i}"))
    out = os.path.join(folder, "stdout.bin")
    err = os.path.join(folder, "error.txt")
    return (p.returncode, get(out) if os.path.exists(out) else b"", after,
            p.stdout + p.stderr + (get(err) if os.path.exists(err) else b""))

def run_node(module, stdin, files, tmp):
    folder = os.path.join(tmp, "node")
    os.makedirs(folder)
    for n, data in files.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(data)
    p = subprocess.run(["node", "--no-warnings", os.path.join(HERE, "node_wasi.mjs"), module, folder],
                       input=stdin, capture_output=True, timeout=120)
    after = {}
    for n in os.listdir(folder):
        with open(os.path.join(folder, n), "rb") as f:
            after[n] = f.read()
    return p.returncode, p.stdout, after, p.stderr

def main():
    wasm_run = os.path.abspath(sys.argv[1])
    update = "--update" in sys.argv
    kit = sys.argv[sys.argv.index("--floor") + 1] if "--floor" in sys.argv else None
    node = shutil.which("node") is not None
    failed = 0
    with tempfile.TemporaryDirectory(prefix="wasm-progs-") as tmp:
        probe = os.path.join(tmp, "probe.c")
        with open(probe, "w") as f:
            f.write("int main(void){return 0;}\n")
        if not shutil.which("clang") or build(probe, os.path.join(tmp, "probe.wasm")).returncode:
            print("skipped: no clang with the wasm32-wasi target and wasi-libc on this machine")
            return 77  # CTest's skip status for this test
        if kit:
            driver = floor_driver(os.path.abspath(kit), tmp)
            run_ours = lambda m, i, f, t, s=None: run_floor(driver, m, i, f, t, s)
        else:
            run_ours = lambda m, i, f, t, s=None: run_wasm_run(wasm_run, m, i, f, t, s)
        for name, stdin, files, code, sliced in PROGRAMS:
            work = os.path.join(tmp, name)
            os.makedirs(work)
            module = os.path.join(work, name + ".wasm")
            b = build(os.path.join(HERE, name + ".c"), module)
            if b.returncode:
                print(f"{name}: does not build:\n{b.stderr.decode()}")
                failed += 1
                continue
            rc, out, after, err = run_ours(module, stdin, files, work)
            got = out + b"== exit %d\n" % rc + folder_text(after)
            problems = []
            if node:
                nrc, nout, nafter, nerr = run_node(module, stdin, files, work)
                want = nout + b"== exit %d\n" % nrc + folder_text(nafter)
                if got != want:
                    problems.append(f"differs from Node:\n--- node\n{want.decode(errors='replace')}"
                                    f"--- ours\n{got.decode(errors='replace')}{err.decode()}")
                if update:
                    with open(os.path.join(HERE, name + ".out"), "wb") as f:
                        f.write(want)
            with open(os.path.join(HERE, name + ".out"), "rb") as f:
                stored = f.read()
            if got != stored:
                problems.append(f"differs from {name}.out:\n--- stored\n{stored.decode(errors='replace')}"
                                f"--- ours\n{got.decode(errors='replace')}{err.decode()}")
            if sliced:
                src, sout, safter, serr = run_ours(module, stdin, files, work, 7)
                if (src, sout, safter) != (rc, out, after):
                    problems.append(f"differs when run in slices of 7:\n{sout.decode(errors='replace')}{serr.decode()}")
            if rc != code:
                problems.append(f"exit code {rc}, expected {code}")
            print(f"{name}: {'ok' if not problems else 'FAILED'}" + ("" if node else " (Node absent: stored output only)"))
            for p in problems:
                print(p)
            failed += bool(problems)
    print(f"{len(PROGRAMS) - failed} passed, {failed} failed")
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main())
