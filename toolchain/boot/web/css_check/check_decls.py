#!/usr/bin/env python3
"""Declaration lists read by the CSS engine compared with tinycss2.

    check_decls.py CSSCHECK [--count N] [--seed S]

Generated lists of declarations of properties that are not shorthands (so the engine writes
each out unchanged), custom properties among them, with values made of identifiers, numbers with
units, hashes, functions, commas and URLs, "!important" in any case, and stray semicolons and
white space between them. Each must give the same names (lower-cased, except custom property
names, which keep their case), the same values as written and the same important flags as
tinycss2's parse_declaration_list. Exits 77 when tinycss2 is not installed.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

try:
    import tinycss2
except ImportError:
    print("skipped: python3-tinycss2 is not installed")
    sys.exit(77)

NAMES = ["color", "Width", "HEIGHT", "display", "z-index", "opacity", "transform", "transition",
         "box-shadow", "line-height", "text-align", "white-space", "cursor", "position", "top",
         "max-width", "background-image", "font-size", "--x", "--Main-Color", "--a-b", "-webkit-appearance"]
ATOMS = ["red", "1px", "-2.5em", ".5", "0", "100%", "#fff", "#A0b1C2", "auto", "none", "inherit",
         "calc(100% - 2px)", "rgb(1, 2, 3)", "rgba(0,0,0,.5)", "url(x.png)", "translate(-50%, 0)",
         "var(--x)", "var(--y, 3px)", "ease-in-out", "1s", "+3", "1e3", "a,b", "x(y(z))"]


def gen_value(rng):
    parts = [rng.choice(ATOMS) for _ in range(rng.randint(1, 4))]
    seps = [rng.choice([" ", "  ", ", ", ",", "\t", " / "]) for _ in parts[1:]]
    out = parts[0]
    for s, p in zip(seps, parts[1:]):
        out += s + p
    return out


def gen_list(rng):
    out = []
    for _ in range(rng.randint(1, 8)):
        name = rng.choice(NAMES)
        imp = rng.choice(["", "", "", "!important", " !important", " !IMPORTANT", "!Important"])
        sp = [rng.choice(["", " ", "\n", "  "]) for _ in range(3)]
        out.append("%s%s:%s%s%s%s" % (sp[0], name, sp[1], gen_value(rng), imp, sp[2]))
        out.append(rng.choice([";", ";", "; ", ";;", " ;\n"]))
    if rng.random() < 0.5:
        out.pop()  # the last declaration without its ";"
    return "".join(out)


def reference(text):
    out = []
    for d in tinycss2.parse_declaration_list(text, skip_comments=True, skip_whitespace=True):
        if d.type != "declaration":
            return None
        name = d.name if d.name.startswith("--") else d.lower_name
        out.append("%s\t%s\t%d" % (name, tinycss2.serialize(d.value).strip(), 1 if d.important else 0))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("csscheck")
    ap.add_argument("--count", type=int, default=5000)
    ap.add_argument("--seed", type=int, default=16)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    bad = compared = 0
    texts, wants = [], []
    for _ in range(a.count):
        text = gen_list(rng)
        want = reference(text)
        if want is not None:
            texts.append(text)
            wants.append(want)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "d.css")
        open(path, "w").write("\x1e".join(texts))
        out = subprocess.run([a.csscheck, "decls", path], capture_output=True, text=True, check=True).stdout
    gots = [g.split("\n")[:-1] for g in out.split("\x1e\n")[:-1]]
    for text, got, want in zip(texts, gots, wants):
        compared += 1
        if got != want:
            bad += 1
            if bad <= 10:
                print("declarations %r\n  csscheck %r\n  tinycss2 %r" % (text, got, want))
    if len(gots) != len(texts):
        print("csscheck answered %d lists for %d" % (len(gots), len(texts)))
        bad += 1
    print("%d declaration lists compared with tinycss2, %d differ" % (compared, bad))
    return 1 if bad or not compared else 0


if __name__ == "__main__":
    sys.exit(main())
