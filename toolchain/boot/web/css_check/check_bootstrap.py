#!/usr/bin/env python3
"""Bootstrap 4's style sheets (Debian's libjs-bootstrap4) through the cascade.

    check_bootstrap.py CSSCHECK

Each sheet is read and cascaded over a generated page of Bootstrap components (the same
generator as the benchmark's), at viewport widths on both sides of Bootstrap's breakpoints; in the
sanitizer build this is the check that the engine neither reads out of bounds nor leaks on a real
sheet. Spot checks that the answers follow Bootstrap's own rules. Exits 77 when the sheets are not
installed.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootstrap_page as bp  # noqa: E402


def node_answers(out):
    """[(name, class, {property: value})] in node order."""
    res = []
    for line in out.split("\n"):
        if not line:
            continue
        _, name, cls, pairs = line.split("\t", 3)
        res.append((name, cls, dict(p.split("=", 1) for p in pairs.split("; ")) if pairs else {}))
    return res


def main():
    if not os.path.exists(os.path.join(bp.FOLDER, "bootstrap.css")):
        print("skipped: libjs-bootstrap4 is not installed")
        return 77
    csscheck = sys.argv[1]
    fails = 0
    html = bp.page(1500, seed=4)
    with tempfile.TemporaryDirectory() as tmp:
        hp, up = os.path.join(tmp, "p.html"), os.path.join(tmp, "ua.css")
        open(hp, "w").write(html)
        open(up, "w").write(bp.BROWSER_SHEET)
        for sheet in bp.SHEETS:
            for vw in (360, 800, 1200):
                r = subprocess.run([csscheck, "cascade", hp, str(vw), up, os.path.join(bp.FOLDER, sheet)],
                                   capture_output=True, text=True)
                if r.returncode != 0:
                    print("%s at %d: csscheck ended with %d\n%s" % (sheet, vw, r.returncode, r.stderr[-3000:]))
                    fails += 1
                    continue
                ans = node_answers(r.stdout)
                pairs = sum(len(d) for _, _, d in ans)
                print("%-22s vw %4d: %d nodes, %d pairs" % (sheet, vw, len(ans), pairs))
                if sheet == "bootstrap.css":
                    fails += spot_checks(ans, vw)
    return 1 if fails else 0


def spot_checks(ans, vw):
    want = {
        "btn btn-primary": {"background-color": "#007bff", "display": "inline-block"},
        "container": {"max-width": {360: None, 800: "720px", 1200: "1140px"}[vw]},
        "col-sm-6 col-lg-3 d-none d-md-block": {"display": "block" if vw >= 768 else "none"},
        "alert-link": {"font-weight": "700"},
        "form-control is-invalid": {"border-top-color": "#dc3545"},
    }
    fails = 0
    for cls, props in want.items():
        found = [d for _, c, d in ans if c == cls]
        if not found:
            print("no element of class %r in the page" % cls)
            fails += 1
            continue
        for p, v in props.items():
            got = found[0].get(p)
            if got != v:
                print("bootstrap.css at %d: .%s %s = %r, want %r" % (vw, cls, p, got, v))
                fails += 1
    return fails


if __name__ == "__main__":
    sys.exit(main())
