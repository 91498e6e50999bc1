#!/usr/bin/env python3
"""The picture probe compared with ImageMagick's identify.

    check_pictures.py CSSCHECK

Pictures made with ImageMagick's convert (PNG, GIF, BMP with the 12-byte core header and with the
40- and 124-byte info headers, JPEG baseline and progressive), JPEGs recoded with arithmetic
coding by jpegtran (sequential and progressive), and SVG files written here (sizes from width
and height, from a viewBox, and from both; identify renders them through rsvg-convert). The probe
must give identify's kind and size (rsvg-convert rounds a fractional SVG size up where the probe
rounds half up, so the fractions here are halves). Every file is then cut at each length up to 64
bytes and at a few longer ones: the probe must answer the same kind or none, and for the binary
kinds a size only when it is the whole file's (a cut SVG text is simply a smaller SVG text). Exits 77 when ImageMagick is not installed; files whose tools are missing are left out.
"""
import os
import shutil
import subprocess
import sys
import tempfile

CONVERT, IDENTIFY = "/usr/bin/convert", "/usr/bin/identify"
KINDS = {"PNG": "png", "GIF": "gif", "BMP": "bmp", "BMP2": "bmp", "BMP3": "bmp", "JPEG": "jpeg", "SVG": "svg",
         "MSVG": "svg"}
SVGS = {
    "size.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="5" height="5"/></svg>',
    "viewbox.svg": '<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 150"></svg>',
    "viewbox-width.svg": '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0,0,300,150" width="600"></svg>',
    "viewbox-height.svg": "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 300 150' height='75'></svg>",
    "fraction.svg": '\ufeff  <svg xmlns="http://www.w3.org/2000/svg" width="10.5" height="20"></svg>',
}


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def make(tmp):
    files = {}
    jobs = [("a.png", ["-size", "37x23", "xc:red"]), ("a.gif", ["-size", "300x2", "gradient:"]),
            ("core.bmp", ["-size", "5x7", "xc:blue", "BMP2:"]), ("info.bmp", ["-size", "640x3", "xc:blue", "BMP3:"]),
            ("v5.bmp", ["-size", "9x1000", "xc:blue", "BMP:"]),
            ("base.jpg", ["-size", "64x48", "gradient:", "-interlace", "none", "-set", "comment", "x" * 300]),
            ("prog.jpg", ["-size", "1000x3", "gradient:", "-interlace", "JPEG"])]
    for name, args in jobs:
        out = os.path.join(tmp, name)
        prefix = args[-1] if args[-1].endswith(":") and args[-1].isupper() else ""
        a = args[:-1] if prefix else args
        if run([CONVERT] + a + [prefix + out]).returncode == 0:
            files[name] = out
    if shutil.which("jpegtran") and "base.jpg" in files:
        for name, extra in (("arith.jpg", []), ("arith-prog.jpg", ["-progressive"])):
            out = os.path.join(tmp, name)
            with open(out, "wb") as f:
                if subprocess.run(["jpegtran", "-arithmetic"] + extra + [files["base.jpg"]], stdout=f).returncode == 0:
                    files[name] = out
    else:
        print("note: jpegtran (libjpeg-turbo-progs) is not installed: no arithmetic-coded JPEG")
    for name, text in SVGS.items():
        out = os.path.join(tmp, name)
        open(out, "w", encoding="utf-8").write(text)
        files[name] = out
    return files


def main():
    if not (os.path.exists(CONVERT) and os.path.exists(IDENTIFY)):
        print("skipped: ImageMagick is not installed")
        return 77
    csscheck = sys.argv[1]
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        files = make(tmp)
        names = sorted(files)
        probe = run([csscheck, "pic"] + [files[n] for n in names]).stdout.split("\n")
        full = {}
        for name, line in zip(names, probe):
            kind, w, h = line.split(" ")
            full[name] = (kind, int(w), int(h))
            r = run([IDENTIFY, "-format", "%m %w %h\n", files[name] + "[0]"])
            if r.returncode != 0 or not r.stdout.strip():
                print("note: identify cannot read %s: %s" % (name, r.stderr.strip()[:200]))
                continue
            m, iw, ih = r.stdout.split("\n")[0].split(" ")
            want = ("svg" if name.endswith(".svg") else KINDS.get(m, m), int(iw), int(ih))
            ok = full[name] == want
            bad += not ok
            print("%-20s probe %-18s identify %-18s %s" % (name, " ".join(map(str, full[name])),
                                                          " ".join(map(str, want)), "" if ok else "DIFFERS"))
        cuts = []
        for name in names:
            data = open(files[name], "rb").read()
            for n in sorted(set(list(range(0, min(len(data), 65))) + [len(data) // 2, len(data) - 1])):
                p = os.path.join(tmp, "cut-%s-%d" % (name, n))
                open(p, "wb").write(data[:n])
                cuts.append((name, n, p))
        out = run([csscheck, "pic"] + [c[2] for c in cuts])
        if out.returncode != 0:
            print("csscheck failed on cut files:", out.stderr[-2000:])
            return 1
        for (name, n, _), line in zip(cuts, out.stdout.split("\n")):
            kind, w, h = line.split(" ")
            fk, fw, fh = full[name]
            sized = fk != "svg" and (w, h) != ("0", "0")
            if kind not in ("", fk) or (sized and (int(w), int(h)) != (fw, fh)):
                bad += 1
                print("%s cut to %d bytes: %s %s %s (whole file %s %d %d)" % (name, n, kind, w, h, fk, fw, fh))
        print("%d files and %d cut copies probed, %d differ" % (len(names), len(cuts), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
