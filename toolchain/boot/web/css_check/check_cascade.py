#!/usr/bin/env python3
"""The cascade compared with a plain cascade in Python over soupsieve's matching.

    check_cascade.py CSSCHECK [--count N] [--seed S]

Generated documents (those of check_selectors.py, some elements with a style attribute) and
generated sheets: a browser sheet and one or two page sheets of rules with selector lists, each
declaration one of a few properties with "!important" now and then. The reference sorts each
element's matching rules by origin, specificity (computed here while the selector is made) and
order, takes normal declarations, then the style attribute's, then the important ones in the
same order, and lists the properties in the order each first got a value. The engine must answer
exactly that for every element. Exits 77 without soupsieve.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_selectors as cs  # noqa: E402 (exits 77 without soupsieve; mends its root parent)

PROPS = ["color", "width", "top", "z-index", "display"]
VALUES = ["red", "1px", "0", "auto", "none", "calc(1px + 2%)"]


def gen_simple(rng, first):
    """(text, specificity) of one simple selector; a type name only first in its compound."""
    k = rng.random()
    if k < 0.3 and first:
        return rng.choice(cs.TAGS + ["a"]), 1
    if k < 0.55:
        return "." + rng.choice(cs.CLASSES), 100
    if k < 0.65:
        return "#" + rng.choice(cs.IDS), 10000
    if k < 0.8:
        return "[%s]" % rng.choice(cs.ATTRS), 100
    if k < 0.9:
        t, s = gen_simple(rng, True)
        return ":not(%s)" % t, s
    return rng.choice([":first-child", ":last-child", ":only-child"]), 100


def gen_selector(rng):
    text, spec = "", 0
    for i in range(rng.randint(1, 3)):
        if i:
            text += rng.choice([" ", " > ", " + ", " ~ "])
        for j in range(rng.randint(1, 2)):
            t, s = gen_simple(rng, j == 0)
            text += t
            spec += s
    return text, spec


def gen_decls(rng):
    return [(rng.choice(PROPS), rng.choice(VALUES), rng.random() < 0.15) for _ in range(rng.randint(1, 3))]


def decl_text(decls):
    return "; ".join("%s: %s%s" % (n, v, " !important" if imp else "") for n, v, imp in decls)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("csscheck")
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--seed", type=int, default=16)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    bad = compared = 0
    with tempfile.TemporaryDirectory() as tmp:
        for d in range(a.count):
            html = cs.gen_doc(rng)
            # Style attributes on some elements.
            soup_html = []
            for i, chunk in enumerate(html.split("<")):
                if i and not chunk.startswith("/") and rng.random() < 0.2:
                    decls = gen_decls(rng)
                    tag, rest = (chunk.split(">", 1) + [""])[:2]
                    chunk = '%s style="%s">%s' % (tag, decl_text(decls), rest)
                soup_html.append(chunk)
            html = "<".join(soup_html)
            sheets, rules, order = [], [], 0
            for origin in range(rng.randint(2, 3)):
                text = []
                for _ in range(rng.randint(3, 12)):
                    sels = [gen_selector(rng) for _ in range(rng.randint(1, 2))]
                    decls = gen_decls(rng)
                    text.append("%s { %s }" % (", ".join(s for s, _ in sels), decl_text(decls)))
                    for s, spec in sels:
                        rules.append((min(origin, 1), spec, order, s, decls))
                        order += 1
                sheets.append("\n".join(text))
            soup = cs.bs4.BeautifulSoup(html, "html.parser")
            els = soup.find_all(True)
            index = {id(e): i for i, e in enumerate(els)}
            hits = [[] for _ in els]
            for origin, spec, order, s, decls in rules:
                for e in soup.select(s):
                    hits[index[id(e)]].append((origin, spec, order, decls))
            want = []
            for i, e in enumerate(els):
                h = sorted(hits[i], key=lambda x: x[:3])
                inline = []
                if e.get("style"):
                    for part in e["style"].split("; "):
                        n, v = part.split(": ", 1)
                        imp = v.endswith(" !important")
                        inline.append((n, v[:-11] if imp else v, imp))
                table = {}
                for imp in (False, True):
                    for decls in [x[3] for x in h] + [inline]:
                        for n, v, di in decls:
                            if di == imp:
                                table[n] = v  # a dict keeps the place of the first insertion
                want.append("; ".join("%s=%s" % kv for kv in table.items()))
            paths = []
            for i, text in enumerate(sheets):
                p = os.path.join(tmp, "s%d.css" % i)
                open(p, "w").write(text)
                paths.append(p)
            hp = os.path.join(tmp, "p.html")
            open(hp, "w").write(html)
            out = subprocess.run([a.csscheck, "cascade", hp, "800"] + paths, capture_output=True, text=True,
                                 check=True).stdout
            got = [ln.split("\t")[3] for ln in out.split("\n") if ln and ln.split("\t")[1]]
            for i, (g, w) in enumerate(zip(got, want)):
                compared += 1
                if g != w:
                    bad += 1
                    if bad <= 5:
                        print("document %d element %d:\n  page %s\n  sheets %r\n  csscheck %r\n  reference %r"
                              % (d, i, html, sheets, g, w))
            if len(got) != len(want):
                bad += 1
                print("document %d: %d elements answered, %d in the page" % (d, len(got), len(want)))
    print("%d elements compared with the reference cascade, %d differ" % (compared, bad))
    return 1 if bad or not compared else 0


if __name__ == "__main__":
    sys.exit(main())
