#!/usr/bin/env python3
"""Checks of the kit's Vextral programs, run by CTest.

    toolcheck.py rebuild --kit KIT [--write] SOURCE BUILT
        compiles SOURCE with the kit's compiler on the kit's floor and requires the bytes of BUILT
        (the shipped artifact), as the driver's verify does. With --write, a BUILT that differs is
        replaced (through BUILT.vxpart) by what the compiler made: run it after the compiler's
        output changes, and commit both.
    toolcheck.py manual --kit KIT PAGE.md
        runs every example of the page (```vextral blocks, then ```output, and ```stderr and
        "Exit status: N" where the run writes to standard error or fails) with `vextral drip`
        (so imports link), as tools/stage0/langcheck.py manual does.
    toolcheck.py builtins --table HC_BUILTINS [--kit KIT] PAGE.md
        the builtins manual names exactly the floor's builtin table (as the program HC_BUILTINS
        prints it, "name/count" lines, "name/count+" for a count and more): every table row that
        begins with a `name` and its counts ("2", "6 or 7", "2 or more"), each builtin once. With
        --kit, the kit carries the page as docs/ and its manifest lists it, and each row says
        every way the kit's floor stops a program in that builtin, as refusals.py checks.
    toolcheck.py project --kit KIT PAGE.md
        builds a project around the page's project file (the plain ``` block holding [deps]): the
        entry it names imports a module of the package folder it names; `vextral drip` and
        `vextral test` in the project's folder, and `vextral drip` of the entry from elsewhere,
        must find the package through that project file.
    toolcheck.py damage --kit KIT
        compiles three modules that between them write every kind of line an artifact holds, links
        them, then damages one field of one line at a time (of the first line of each kind and
        shape in any module: the field dropped, emptied or garbled, and so each word of a text of
        words; the line dropped or doubled) and links again: the linker must link or refuse with status 1 and a "link:" line
        naming the damaged module, never fault.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "stage0"))
from langcheck import check_manual  # noqa: E402  runs the manual pages' examples
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from manual_sessions import shipped  # noqa: E402  the kit carries a manual page and lists it
import refusals  # noqa: E402  (beside this file)


def rebuild(a):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "built.hc")
        env = dict(os.environ, HC_TARGET=os.path.abspath(a.source), HC_OUTPUT=out)
        r = subprocess.run([os.path.join(a.kit, "bin", "hch"), os.path.join(a.kit, "seed", "compiler.hc"),
                            "main_compile_only"], env=env, capture_output=True, timeout=120)
        if r.returncode != 0 or not os.path.exists(out):
            sys.stderr.write(r.stderr.decode("utf-8", "replace"))
            print(f"{a.source} does not compile")
            return 1
        got = open(out, "rb").read()
    want = open(a.built, "rb").read()
    if got != want and a.write:
        with open(a.built + ".vxpart", "wb") as f:
            f.write(got)
        os.replace(a.built + ".vxpart", a.built)
        print(f"{a.built} rebuilt from {a.source}")
        return 0
    if got != want:
        print(f"{a.built} is not what {a.source} compiles to: run src/toolcheck.py rebuild --write")
        return 1
    print(f"{a.built} rebuilds from {a.source}, byte for byte")
    return 0


def manual(a):
    return check_manual(os.path.join(a.kit, "bin", "vextral"), a.page)


def builtins(a):
    table = subprocess.run([a.table], capture_output=True, text=True, check=True).stdout.split()
    rows, twice, texts = [], [], {}
    for line in open(a.page, encoding="utf-8"):
        m = re.match(r"\| `(\w+)` \| ([^|]+) \|(.*)\|$", line.rstrip("\n"))
        if not m:
            continue
        name, counts = m.group(1), m.group(2).strip()
        texts[name] = m.group(3).strip()
        if any(r.startswith(name + "/") for r in rows):
            twice.append(name)
        more = re.fullmatch(r"(\d+) or more", counts)
        if more:
            rows.append(f"{name}/{more.group(1)}+")
        elif re.fullmatch(r"\d+( or \d+)*", counts):
            rows += [f"{name}/{k}" for k in counts.split(" or ")]
        else:
            rows.append(f"{name}/?{counts}")
    missing = [t for t in table if t not in rows]
    extra = [r for r in rows if r not in table]
    for what, names in [("missing from the page", missing), ("not in the floor's table", extra),
                        ("given two rows", twice)]:
        if names:
            print(f"{what}: {' '.join(names)}")
    print(f"{len(table)} builtins in the floor's table, {len(rows)} on {os.path.basename(a.page)}")
    unshipped = shipped(a.page, a.kit) if a.kit else []
    for u in unshipped:
        print(u)
    wrong = []
    if a.kit:
        with tempfile.TemporaryDirectory() as tmp:
            wrong, stops = refusals.check(texts, table, a.kit, tmp)
        for w in wrong:
            print(w)
        print(f"{stops} stops of the kit's floor held to the rows, {len(wrong)} differ")
    return 1 if missing or extra or twice or unshipped or wrong else 0


def project(a):
    text = open(a.page, encoding="utf-8").read()
    blocks = [b for b in re.findall(r"^```\n(.*?)^```$", text, re.M | re.S) if "[deps]" in b]
    if not blocks:
        print(f"{a.page} shows no project file with [deps]")
        return 1
    toml = blocks[0]
    entry = re.search(r'^entry = "([^"]+)"', toml, re.M).group(1)
    deps = re.findall(r'^\w+ = "([^"]+)"', toml.split("[deps]", 1)[1], re.M)
    vx = os.path.join(a.kit, "bin", "vextral")
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "app")
        package = os.path.normpath(os.path.join(root, deps[0]))
        for path, body in [
                (os.path.join(root, "Vextral.toml"), toml),
                (os.path.join(root, entry),
                 "circuit main;\nimport geo;\n\ncell main() -> float {\n    print(geo.area(3.0));\n"
                 "    output 0.0;\n}\n\ntest \"the package links\" {\n    need geo.area(2.0) == 4.0;\n}\n"),
                (os.path.join(package, "geo.vextral"),
                 "circuit geo;\n\ncell area(r: float) -> float {\n    output r * r;\n}\n")]:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(body)
        for cwd, argv, want in [
                (root, ["drip"], b"9\n0\n"),
                (root, ["test"], b"test  " + entry.encode() + b"\n  PASS  the package links\n"
                                 b"  1 test, all passed\n"),
                (tmp, ["drip", os.path.join("app", entry)], b"9\n0\n")]:
            r = subprocess.run([vx] + argv, cwd=cwd, capture_output=True, timeout=120)
            if r.returncode != 0 or r.stdout != want:
                bad += 1
                print(f"vextral {' '.join(argv)} in {os.path.relpath(cwd, tmp)}: status {r.returncode}, "
                      f"prints {r.stdout!r} (stderr {r.stderr!r}), not {want!r}")
    print(f"the project file of {a.page} with its package: {'fails' if bad else 'works'}")
    return 1 if bad else 0


# Modules whose artifacts hold every kind of line the linker reads: the header and imports, records
# with fields, a layout and a sys cell (sys, sysret, sysvar), sig lines, blocks of plain cells and
# methods, calls into a module, to a record's method and to the method of a value of unknown record,
# literals of the module's own record and of another module's, spawn and fleet, gates and loops.
DAMAGE_SOURCES = {
    "app": """import geom;
import util;
cell main() -> float {
    let p = geom.origin();
    print(geom.go(p));
    print(util.half(p.norm1() + 4));
    output 0;
}
""",
    "geom": """circuit geom;
import util;
record Point { x: float, y: float, tag: string }
layout Pair { a: u32, b: u64 }
cell Point.norm1(self: Point) -> float { output abs(self.x) + abs(self.y); }
cell origin() -> Point { output Point { x: 1, y: -2, tag: "o" }; }
cell twice(a: u64) -> u64 { output a * 2; }
cell job(a: float, b: float) -> float { output a + b; }
cell tick(id: float, t: float) -> float { output 0; }
cell go(p: any) -> float {
    let t = spawn job(1, 2);
    fleet tick cells 2 ticks 1;
    let u = util.Box { v: 2 };
    let s = 0;
    for k in [1, 2] {
        gate k > 1 then { s = s + p.norm1(); } else { s = s + u.double(); }
    }
    output s + p.x;
}
""",
    "util": """circuit util;
record Box { v: float }
cell Box.double(self: Box) -> float { output self.v * 2; }
cell half(x: float) -> float { output x / 2; }
""",
}

# What a field becomes: dropped (None, with one of its bars), emptied, garbled.
DAMAGES = [None, "", "zz", "-1", "1.5", "a b", "x|y"]


# The lines the linker reads for more than their shape; the entry's names stay as they are.
READ = {"module", "imports", "import", "decl", "field", "sys", "sysret", "sysvar", "sig", "block", "dispatch",
        "call", "builtin", "grow_list", "grow_organ", "gate", "route", "junction", "pulse_str", "load_string"}
NAMES = {"block", "dispatch", "call", "pulse_str", "load_string"}


def damaged_versions(text, entry, seen):
    """(what, damaged text) for the first line of each kind and shape not in seen (the shapes met
    so far, which grows): every line the linker reads, with a text that starts with a dot, holds
    one or neither, in the entry or not for names; one line of the others."""
    lines = text.split("\n")
    for n, line in enumerate(lines):
        f = line.split("|")
        if len(f) != 3:
            continue
        shape = (f[0], f[1].startswith("."), "." in f[1], entry and f[0] in NAMES) if f[0] in READ else ()
        if shape in seen:
            continue
        seen.add(shape)
        def whole(new):
            return "\n".join(lines[:n] + new + lines[n + 1:])
        yield f"line {line!r} dropped", whole([])
        yield f"line {line!r} doubled", whole([line, line])
        for k in range(3):
            for d in DAMAGES:
                g = f[:k] + ([] if d is None else [d]) + f[k + 1:]
                yield f"field {k} of {line!r} {'dropped' if d is None else 'made ' + repr(d)}", whole(["|".join(g)])
        # A text of words ("sig|f a:float -> float|1", "grow_organ|m.R x y|2"): each word dropped,
        # emptied or garbled, and each side of a word's colon dropped, or the colon.
        words = f[1].split(" ")
        for j, w in enumerate(words):
            parts = [None, "", "zz"]
            if ":" in w:
                a, _, b = w.partition(":")
                parts += [a + ":", ":" + b, a + b, w + ":zz"]
            elif len(words) == 1:
                continue
            for d in parts:
                t = " ".join(words[:j] + ([] if d is None else [d]) + words[j + 1:])
                yield f"word {j} of {line!r} {'dropped' if d is None else 'made ' + repr(d)}", \
                    whole(["|".join([f[0], t, f[2]])])


def damage(a):
    hch = os.path.join(a.kit, "bin", "hch")
    linker = os.path.join(a.kit, "toolchain", "lib", "linker.hc")
    with tempfile.TemporaryDirectory() as tmp:
        arts = {}
        for name, text in DAMAGE_SOURCES.items():
            src = os.path.join(tmp, name + ".vextral")
            with open(src, "w") as f:
                f.write(text)
            out = os.path.join(tmp, name + ".art")
            env = dict(os.environ, HC_TARGET=src, HC_OUTPUT=out)
            r = subprocess.run([hch, os.path.join(a.kit, "seed", "compiler.hc"), "main_compile_artifact"],
                               env=env, capture_output=True, timeout=120)
            if r.returncode != 0:
                print(f"{name} does not compile: {r.stderr!r}")
                return 1
            arts[name] = open(out).read().replace("__MODULE_NAME__", name, 1)

        def link(case, name=None, text=None):
            d = os.path.join(tmp, str(case))
            os.mkdir(d)
            job = "entry|app|0\n"
            for m, art in arts.items():
                path = os.path.join(d, m + ".art")
                with open(path, "w") as f:
                    f.write(text if m == name else art)
                job += f"artifact|{m}|{path}|0\n"
            with open(os.path.join(d, "job"), "w") as f:
                f.write(job)
            env = dict(os.environ, HC_LINK_JOB=os.path.join(d, "job"), HC_LINK_OUTPUT=os.path.join(d, "out.hc"))
            return subprocess.run([hch, linker, "main"], env=env, capture_output=True, timeout=120)

        r = link("whole")
        if r.returncode != 0:
            print(f"the undamaged modules do not link: {r.stderr!r}")
            return 1
        seen = set()
        cases = [(name, what, text) for name, art in arts.items()
                 for what, text in damaged_versions(art, name == "app", seen)]

        def verdict(i):
            name, what, text = cases[i]
            r = link(i, name, text)
            err = r.stderr.decode("utf-8", "replace")
            named = any(ln.startswith("link: ") and re.search(r"\b%s\b" % name, ln) for ln in err.splitlines())
            if r.returncode == 0 or (r.returncode == 1 and named and "hc_exec" not in err):
                return None
            return f"{name}: {what}: status {r.returncode}, {err.strip()!r}"

        with ThreadPoolExecutor(3) as pool:
            bad = [v for v in pool.map(verdict, range(len(cases))) if v]
    for v in bad:
        print(v)
    print(f"{len(cases)} damaged artifacts linked: {len(bad)} not linked nor refused by name")
    return 1 if bad else 0


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("rebuild")
    r.add_argument("--kit", required=True)
    r.add_argument("--write", action="store_true")
    r.add_argument("source")
    r.add_argument("built")
    d = sub.add_parser("damage")
    d.add_argument("--kit", required=True)
    for name in ("manual", "project"):
        m = sub.add_parser(name)
        m.add_argument("--kit", required=True)
        m.add_argument("page")
    b = sub.add_parser("builtins")
    b.add_argument("--table", required=True)
    b.add_argument("--kit")
    b.add_argument("page")
    a = p.parse_args()
    if a.cmd != "builtins":
        a.kit = os.path.abspath(a.kit)
    return {"rebuild": rebuild, "manual": manual, "project": project, "builtins": builtins,
            "damage": damage}[a.cmd](a)


if __name__ == "__main__":
    sys.exit(main())
