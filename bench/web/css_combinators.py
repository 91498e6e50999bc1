#!/usr/bin/env python3
"""CSS cascade benchmark: pages whose selectors walk long sibling lists and deep ancestor chains.

    bench/web/css_combinators.py CSSCHECK [CSSCHECK...] [--runs N] [--timeout S] [--only NAME]

Each CSSCHECK is a csscheck program (testbin/csscheck of a release build; give the build before
and after a change to compare them in one run). Every page below goes through `csscheck cascade`
with its sheet and no browser sheet; the table shows the best wall time of N runs (default 3),
the peak resident memory (GNU time's) and the number of pairs answered, and marks a program
whose answer differs from the first program's. The first row of each page, "page only", is the
first program with empty sheets: reading the page and writing the answer, which every row
includes; the rest of a row's time is the cascade's. A run past the timeout (default 120 s) is
stopped and shown as such. The pages (`page_*` below; `write_pages(folder)` writes them):

- siblings: 20,000 sibling p elements in one div, a few of them of class a0 to a9, and the ten
  rules `.aN ~ p`: every p looks back along the whole list for an earlier `.aN`.
- mixed: about 40,000 elements (sections of long lists, tables, articles of 5,000 paragraphs and
  headings side by side, nested boxes 40 deep) and 1,500 rules mixing class, type and attribute
  tests, :nth-child(), :not() and :is(), and all four combinators, several in one selector. As
  in Bootstrap's sheet, few rules (3% here, 1.5% there) end in a compound without a type name,
  id or class, which every element has to try.
- deep: 2,000 nested div elements, each holding a span, under a root of many classes, with 300
  rules `.rN div span` and `.rN * > span`: every span's ancestors hold the key, so each
  rule climbs towards the root.
- bootstrap: Bootstrap 4's sheet over the 10,000-element page of css_bench.py (when Debian's
  libjs-bootstrap4 is installed), to show that ordinary pages do not pay for the above.

Machines are shared and noisy: compare the programs within one run, never across runs.
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "toolchain", "boot", "web", "css_check"))
import bootstrap_page as bp  # noqa: E402


def page_siblings():
    rng = random.Random(1)
    marked = {10000 + 37 * k: "a%d" % k for k in range(10)}
    ps = []
    for i in range(20000):
        cls = marked.get(i, "t%d" % rng.randrange(50))
        ps.append('<p class="%s">%d</p>' % (cls, i))
    html = "<html><body><div>" + "".join(ps) + "</div></body></html>"
    sheet = "".join(".a%d ~ p { order: %d }\n" % (k, k) for k in range(10))
    return html, sheet


TAGS = ["div", "p", "span", "li", "td", "tr", "h2", "a", "em", "section"]


def page_mixed():
    rng = random.Random(2)
    out = ["<html><body>"]
    count = [2]

    def cls():
        return " ".join("c%d" % rng.randrange(120) for _ in range(rng.randint(0, 2)))

    def tag(name, inner="", extra=""):
        count[0] += 1
        c = cls()
        return "<%s%s%s>%s</%s>" % (name, ' class="%s"' % c if c else "", extra, inner, name)

    def long_list():
        items = "".join(tag("li", "item %d" % i, ' data-i="%d"' % i if i % 7 == 0 else "") for i in range(3000))
        return tag("ul", items)

    def table():
        rows = "".join(tag("tr", "".join(tag("td", str(c)) for c in range(5))) for _ in range(300))
        return tag("table", tag("tbody", rows))

    def article():
        body = []
        for i in range(5000):
            body.append(tag("h2", "heading") if i % 40 == 0 else tag("p", "text " + tag("em", "x")))
        return tag("section", "".join(body))

    def boxes():
        inner = tag("span", "deep")
        for _ in range(40):
            inner = tag(rng.choice(["div", "section"]), inner + tag("a", "l", ' href="#"'))
        return inner

    parts = [long_list, table, article, boxes]
    while count[0] < 40000:
        out.append(tag("div", rng.choice(parts)()))
    out.append("</body></html>")

    def compound():
        r = rng.random()
        if r < 0.35:
            return rng.choice(TAGS)
        if r < 0.75:
            return "." + "c%d" % rng.randrange(160) + ("." + "c%d" % rng.randrange(160) if rng.random() < 0.2 else "")
        if r < 0.82:
            return rng.choice(TAGS) + "[data-i]"
        if r < 0.88:
            return rng.choice(TAGS) + ":nth-child(%s)" % rng.choice(["2n+1", "3", "-n+4", "odd"])
        if r < 0.97:
            return rng.choice(TAGS + [".c%d" % rng.randrange(160)]) + ":not(.c%d)" % rng.randrange(160)
        return ":is(.c%d, %s)" % (rng.randrange(160), rng.choice(TAGS))

    rules = []
    for i in range(1500):
        sel = compound()
        for _ in range(rng.choice([0, 1, 1, 2, 2, 3])):
            sel = compound() + rng.choice([" ", " > ", " + ", " ~ ", " ~ "]) + sel
        rules.append("%s { z-index: %d }" % (sel, i))
    return "".join(out), "\n".join(rules)


def page_deep():
    roots = " ".join("r%d" % k for k in range(300))
    html = '<html><body><div class="%s">' % roots
    html += "<div><span>x</span>" * 2000 + "</div>" * 2000 + "</div></body></html>"
    sheet = "".join(".r%d div span { order: %d } .r%d * > span { z-index: %d }\n" % (k, k, k, k) for k in range(150))
    return html, sheet


def page_bootstrap():
    sheet = os.path.join(bp.FOLDER, "bootstrap.css")
    if not os.path.exists(sheet):
        return None
    return bp.page(10000, seed=10), open(sheet).read()


PAGES = [("siblings", page_siblings), ("mixed", page_mixed), ("deep", page_deep), ("bootstrap", page_bootstrap)]


def write_pages(folder, only=None):
    """[(name, page path, sheet path)] for the pages written into folder."""
    made = []
    for name, fn in PAGES:
        if only and name != only:
            continue
        got = fn()
        if got is None:
            continue
        hp, sp = os.path.join(folder, name + ".html"), os.path.join(folder, name + ".css")
        open(hp, "w").write(got[0])
        open(sp, "w").write(got[1])
        made.append((name, hp, sp))
    return made


def run(cmd, timeout):
    """(seconds, peak resident KiB, stdout) of one run, or None past the timeout. The peak comes
    from GNU time, which starts the program from a small process of its own."""
    with tempfile.NamedTemporaryFile("r") as peak:
        t0 = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)  # GNU time and the program under it
            p.communicate()
            return None
        secs = time.perf_counter() - t0
        if p.returncode != 0:
            sys.exit("%s ended with status %d" % (cmd[0], p.returncode))
        return secs, int(peak.read().split()[-1]), out


def best(cmd, runs, timeout):
    """The run of least time among runs of cmd, or None when one went past the timeout."""
    res = None
    for _ in range(runs):
        r = run(cmd, timeout)
        if r is None:
            return None
        if res is None or r[0] < res[0]:
            res = r
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("csscheck", nargs="+")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--only")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        pages = write_pages(tmp, a.only)
        print("| page | elements | rules | program | time | peak | pairs |")
        print("|---|---|---|---|---|---|---|")
        for name, hp, sp in pages:
            nrules = open(sp).read().count("{")
            anchor = best([a.csscheck[0], "cascade", hp, "1200", "-", "-"], a.runs, a.timeout)
            if anchor:
                print("| %s | | 0 | page only | %.3f s | %.1f MiB | |" % (name, anchor[0], anchor[1] / 1024))
            first = None
            for prog in a.csscheck:
                res = best([prog, "cascade", hp, "1200", "-", sp], a.runs, a.timeout)
                if res is None:
                    print("| %s | | %d | %s | > %.0f s (stopped) | | |" % (name, nrules, prog, a.timeout))
                    continue
                secs, rss, out = res
                lines = [ln.split("\t") for ln in out.decode().split("\n")[:-1]]
                nel = sum(1 for f in lines if f[1])
                pairs = sum(len(f[3].split("; ")) for f in lines if f[3])
                same = "" if first is None or out == first else " (answer differs)"
                if first is None:
                    first = out
                print("| %s | %d | %d | %s | %.3f s%s | %.1f MiB | %d |"
                      % (name, nel, nrules, prog, secs, same, rss / 1024, pairs))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
