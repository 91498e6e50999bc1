#!/usr/bin/env python3
"""CSS cascade benchmark: Bootstrap 4 over a generated page of 10,000 elements.

    bench/web/css_bench.py BUILD [ELEMENTS] [RUNS]

BUILD is a release build folder (its testbin/csscheck runs the engine the floor's css_cascade
builtin calls); ELEMENTS defaults to 10000, RUNS (best of) to 3. Needs Debian's libjs-bootstrap4,
and python3-tinycss2 with python3-soupsieve for the anchors (run with /usr/bin/python3).

Prints, for the cascade of bootstrap.css (with a small browser sheet below it) at a viewport of
1200 pixels: seconds, peak memory of the process, nodes and pairs answered; and the same for the
anchors, measured in the same run:
- "page only": the same call with empty sheets (reading the node list, answering empty entries);
- "tinycss2 parse": tinycss2 reading bootstrap.css into rules and declarations, in Python;
- "soupsieve+tinycss2": a plain cascade in Python (each rule's selectors matched with soupsieve,
  winners by origin and order, media blocks left out) over a page of PREFIX elements made by the
  same generator, scaled per element to the whole page.
Ratios are anchor time / cascade time: above 1 means the cascade is faster. Machines are shared
and noisy: compare the ratios of one run, never absolute times.
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "toolchain", "boot", "web", "css_check"))
import bootstrap_page as bp  # noqa: E402

PREFIX = 1000


def timed(cmd):
    """(seconds, peak resident KiB, stdout) of one run of cmd."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = p.stdout.read()
    p.stderr.read()
    _, status, ru = os.wait4(p.pid, 0)
    secs = time.perf_counter() - t0
    if status != 0:
        sys.exit("%s ended with status %d" % (cmd[0], status))
    return secs, ru.ru_maxrss, out


def best(runs, fn):
    res = [fn() for _ in range(runs)]
    return min(res, key=lambda r: r[0])


def python_cascade(html, sheets):
    import bs4
    import tinycss2
    import soupsieve
    soup = bs4.BeautifulSoup(html, "html.parser")
    els = soup.find_all(True)
    want = {id(e): i for i, e in enumerate(els)}
    hits = [[] for _ in els]
    order = 0
    for origin, text in enumerate(sheets):
        for rule in tinycss2.parse_stylesheet(text, skip_comments=True, skip_whitespace=True):
            if rule.type != "qualified-rule":
                continue  # at-rules: media blocks are left out of the anchor
            decls = [d for d in tinycss2.parse_declaration_list(rule.content, True, True) if d.type == "declaration"]
            for sel in tinycss2.serialize(rule.prelude).split(","):
                try:
                    compiled = soupsieve.compile(sel.strip())
                except Exception:
                    continue
                spec = 0
                for e in compiled.select(soup, limit=0):
                    i = want.get(id(e))
                    if i is not None:
                        hits[i].append((origin, spec, order, decls))
                order += 1
    pairs = 0
    for h in hits:
        h.sort(key=lambda x: x[:3])
        win = {}
        for imp in (False, True):
            for *_, decls in h:
                for d in decls:
                    if d.important == imp:
                        win[d.lower_name] = tinycss2.serialize(d.value)
        pairs += len(win)
    return pairs


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    csscheck = os.path.join(build, "testbin", "csscheck")
    sheet = os.path.join(bp.FOLDER, "bootstrap.css")
    if not os.path.exists(sheet):
        sys.exit("needs libjs-bootstrap4")
    html = bp.page(n, seed=10)
    with tempfile.TemporaryDirectory() as tmp:
        hp, up = os.path.join(tmp, "page.html"), os.path.join(tmp, "ua.css")
        open(hp, "w").write(html)
        open(up, "w").write(bp.BROWSER_SHEET)
        secs, rss, out = best(runs, lambda: timed([csscheck, "cascade", hp, "1200", up, sheet]))
        lines = out.decode().split("\n")[:-1]
        nodes = len(lines)
        elements = sum(1 for ln in lines if ln.split("\t")[1])
        pairs = sum(len(ln.split("\t")[3].split("; ")) for ln in lines if ln.split("\t")[3])
        print("cascade: bootstrap.css over %d nodes (%d elements): %.3f s, peak %.1f MiB, %d pairs"
              % (nodes, elements, secs, rss / 1024, pairs))
        e_secs, e_rss, _ = best(runs, lambda: timed([csscheck, "cascade", hp, "1200", "-", "-"]))
        print("  page only (empty sheets):   %.3f s, peak %.1f MiB   ratio %.2f" % (e_secs, e_rss / 1024, e_secs / secs))
        try:
            import tinycss2
            text = open(sheet).read()
            t0 = time.perf_counter()
            rules = tinycss2.parse_stylesheet(text, True, True)
            for r in rules:
                if r.type == "qualified-rule":
                    tinycss2.parse_declaration_list(r.content, True, True)
            t_parse = time.perf_counter() - t0
            print("  tinycss2 parse of the sheet: %.3f s                ratio %.2f" % (t_parse, t_parse / secs))
            t0 = time.perf_counter()
            small = bp.page(PREFIX, seed=10)
            python_cascade(small, [bp.BROWSER_SHEET, text])
            t_py = (time.perf_counter() - t0) * elements / small.count("</")
            print("  soupsieve+tinycss2 cascade:  %.1f s (a %d-element page, scaled)  ratio %.1f" % (t_py, PREFIX, t_py / secs))
        except ImportError:
            print("  (python3-tinycss2 and python3-soupsieve are needed for the Python anchors)")


if __name__ == "__main__":
    main()
