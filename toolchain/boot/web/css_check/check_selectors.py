#!/usr/bin/env python3
"""Selector matching of the CSS engine compared with soupsieve on generated documents.

    check_selectors.py CSSCHECK [--docs N] [--seed S]

Each document is one well-formed root element whose tags close exactly as written, so Python's
html.parser (through Beautiful Soup) and the floor's tree builder read the same tree. The
selectors use the parts both sides define alike: types, classes, ids, attribute tests with all
six operators and the i flag, the structural pseudo-classes, :empty, :root, :link, :not(), :is()
and :where() with complex arguments, and all four combinators. Every selector must match the
same elements. Exits 77 when soupsieve or Beautiful Soup is not installed.

Where soupsieve (2.3.2, Debian 12) departs from the selector rules, the check keeps out of its way:
- it takes the document object above the root element for a parent element that "*" matches
  (so "* > *" matches the root); the check makes the root's parent none, as for the engine;
- its :nth-child()/:nth-last-child() miss the last sibling for some an+b with a and b both
  above 0 ("odd", "n+2", "2n+1" among two or three siblings); the arguments here avoid those
  forms, which the engine's unit tests cover by hand;
- it lets [a^=""], [a$=""] and [a*=""] match, which represent nothing; the values here are not
  empty for those operators.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

try:
    import bs4
    import soupsieve.css_match as css_match
except ImportError:
    print("skipped: python3-soupsieve and python3-bs4 are not installed")
    sys.exit(77)

_get_parent = css_match._DocumentNav.get_parent


def _element_parent(self, el, no_iframe=False):
    p = _get_parent(self, el, no_iframe)
    return None if isinstance(p, bs4.BeautifulSoup) else p


css_match._DocumentNav.get_parent = _element_parent

TAGS = ["div", "span", "section", "em", "b", "article"]
CLASSES = ["a", "b", "c", "x-y", "Big"]
IDS = ["i1", "i2", "i3", "main"]
ATTRS = ["title", "data-x", "data-y"]
VALUES = ["en", "en-us", "EN", "one two", "x", "a-b", "", "Two"]


def gen_doc(rng):
    out = []
    count = [0]

    def attrs():
        s = ""
        if rng.random() < 0.5:
            s += ' class="%s"' % " ".join(rng.sample(CLASSES, rng.randint(1, 3)))
        if rng.random() < 0.2:
            s += ' id="%s"' % rng.choice(IDS)
        for a in ATTRS:
            if rng.random() < 0.25:
                s += ' %s="%s"' % (a, rng.choice(VALUES))
        return s

    def element(depth):
        count[0] += 1
        if depth > 1 and rng.random() < 0.1:
            out.append('<a%s%s>l</a>' % (' href="#"' if rng.random() < 0.5 else "", attrs()))
            return
        tag = rng.choice(TAGS)
        out.append("<%s%s>" % (tag, attrs()))
        kids = rng.randint(0, 4) if depth < 6 and count[0] < 70 else 0
        for _ in range(kids):
            if rng.random() < 0.2:
                out.append(rng.choice(["t", "xy", "q"]))
            element(depth + 1)
        if rng.random() < 0.15:
            out.append("z")
        out.append("</%s>" % tag)

    element(0)
    return "".join(out)


def gen_anb(rng):
    return rng.choice(["even", "n", "3", "2n", "3n-1", "0n+2", "1", "-n", "4n-2"])


def gen_compound(rng, depth):
    parts = []
    r = rng.random()
    if r < 0.4:
        parts.append(rng.choice(TAGS + ["a"]))
    elif r < 0.5:
        parts.append("*")
    for _ in range(rng.randint(0 if parts else 1, 2)):
        k = rng.random()
        if k < 0.25:
            parts.append("." + rng.choice(CLASSES))
        elif k < 0.32:
            parts.append("#" + rng.choice(IDS))
        elif k < 0.55:
            a = rng.choice(ATTRS)
            op = rng.choice(["", "=", "~=", "|=", "^=", "$=", "*="])
            if not op:
                parts.append("[%s]" % a)
            else:
                v = rng.choice(VALUES if op in ("=", "~=", "|=") else [x for x in VALUES if x])
                flag = " i" if op == "=" and rng.random() < 0.3 else ""
                parts.append('[%s%s"%s"%s]' % (a, op, v, flag))
        elif k < 0.85 or depth >= 2:
            p = rng.choice(["first-child", "last-child", "only-child", "first-of-type", "last-of-type",
                            "only-of-type", "empty", "root", "link", "nth-child", "nth-last-child"])
            parts.append(":%s(%s)" % (p, gen_anb(rng)) if p.startswith("nth") else ":" + p)
        else:
            p = rng.choice(["not", "is", "where"])
            args = ", ".join(gen_complex(rng, depth + 1) for _ in range(rng.randint(1, 2)))
            parts.append(":%s(%s)" % (p, args))
    return "".join(parts)


def gen_complex(rng, depth=0):
    s = gen_compound(rng, depth)
    for _ in range(rng.randint(0, 3 if depth == 0 else 1)):
        s += rng.choice([" ", " > ", " + ", " ~ "]) + gen_compound(rng, depth)
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("csscheck")
    ap.add_argument("--docs", type=int, default=40)
    ap.add_argument("--per-doc", type=int, default=60)
    ap.add_argument("--seed", type=int, default=16)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    bad = compared = 0
    with tempfile.TemporaryDirectory() as tmp:
        for d in range(a.docs):
            html = gen_doc(rng)
            sels = [gen_complex(rng) for _ in range(a.per_doc)]
            hp, sp = os.path.join(tmp, "p.html"), os.path.join(tmp, "s.txt")
            open(hp, "w").write(html)
            open(sp, "w").write("\n".join(sels) + "\n")
            got = subprocess.run([a.csscheck, "match", hp, sp], capture_output=True, text=True, check=True).stdout
            got = got.split("\n")
            soup = bs4.BeautifulSoup(html, "html.parser")
            order = {id(t): i for i, t in enumerate(soup.find_all(True))}
            for i, s in enumerate(sels):
                want = " ".join(str(order[id(t)]) for t in soup.select(s))
                compared += 1
                if got[i] != want:
                    bad += 1
                    if bad <= 10:
                        print("doc %d: %s\n  selector %r\n  csscheck %r\n  soupsieve %r" % (d, html, s, got[i], want))
    print("%d selectors compared with soupsieve, %d differ" % (compared, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
