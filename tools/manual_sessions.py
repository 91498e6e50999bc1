#!/usr/bin/env python3
"""Runs the terminal sessions of a manual page against a kit and compares what they print.

    manual_sessions.py --kit KIT PAGE.md

The page shows its examples as fenced blocks, read in page order in one scratch folder:

    ```kelm half.kelm          a block whose info string holds a second word writes that file
    ext a                      (any language: kelm, netlist, kgrid, text); a later block of the
    ...                        same name replaces it
    ```
    ```sh                      the commands, one a line, run in the scratch folder without a
    vextral wire half.kelm     shell: a line is split as a shell splits words, and its first word
    echo $?                    must be `vextral` (the kit's bin/vextral) or `cat`; `echo $?`
    ```                        prints the status of the command before it
    ```output                  what the commands print, standard output and standard error as a
    KELM v2  switches: 9 ...   terminal shows them together, byte for byte
    ```

Every ```sh block is followed directly by an ```output block, and every command that ends with a
status other than 0 is followed by `echo $?`, so the page shows each status it meets. A file that
no later command names, a page without sessions, a session whose output differs, or a kit that
does not carry the page as docs/NAME listed in its MANIFEST.sha256 fails the check. With --update,
the output blocks that differ are rewritten with what the commands printed (check the diff).
"""
import argparse
import hashlib
import os
import re
import shlex
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.M | re.S)
PROGRAMS = ("vextral", "cat")
CIRCUITS = ("kelm", "netlist", "kgrid")  # blocks of these languages are files, so they name one


def blocks(text):
    """(line number, language, file name or None, body) of every fenced block, in page order,
    with what stands between it and the block before it."""
    last = 0
    for m in FENCE.finditer(text):
        words = m.group(1).split()
        lang = words[0] if words else ""
        name = words[1] if len(words) > 1 else None
        gap = text[last:m.start()]
        last = m.end()
        yield text.count("\n", 0, m.start()) + 1, lang, name, m.group(2), gap, m.span(2)


def run_session(commands, kit, cwd, env):
    """Runs the lines of a ```sh block; answers (output bytes, list of complaints)."""
    out, complaints = b"", []
    status, shown = 0, True
    for line in commands.splitlines():
        if not line.strip():
            continue
        if line.strip() == "echo $?":
            out += f"{status}\n".encode()
            shown = True
            continue
        if not shown:
            complaints.append(f"the status {status} of the command before `{line}` is not shown")
        argv = shlex.split(line)
        if argv[0] not in PROGRAMS:
            complaints.append(f"`{line}`: a session runs only {' and '.join(PROGRAMS)}")
            return out, complaints
        if argv[0] == "vextral":
            argv[0] = os.path.join(kit, "bin", "vextral")
        try:
            r = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        except subprocess.TimeoutExpired:
            complaints.append(f"`{line}` did not end within 120 s")
            return out, complaints
        out += r.stdout
        status = r.returncode if r.returncode >= 0 else 128 - r.returncode
        shown = status == 0
    if not shown:
        complaints.append(f"the status {status} of the last command is not shown")
    return out, complaints


def check_page(page, kit, update=False):
    text = open(page, encoding="utf-8").read()
    env = dict(os.environ, PATH=os.path.join(kit, "bin") + os.pathsep + os.environ.get("PATH", ""))
    sessions = bad = 0
    problems = []
    with tempfile.TemporaryDirectory(prefix="vxmanual-") as tmp:
        files = {}      # name -> line of the block that wrote it, while no command has named it
        pending = None  # (line, commands) of a ```sh block waiting for its output
        rewrites = []   # (span of an output block's body, what the commands printed)
        for line, lang, name, body, gap, span in blocks(text):
            if pending and (lang != "output" or gap.strip()):
                problems.append(f"line {pending[0]}: the commands have no ```output block right after them")
                pending = None
            if lang == "sh":
                pending = (line, body)
                for f in list(files):
                    if f in body:
                        del files[f]
            elif lang == "output":
                if not pending:
                    problems.append(f"line {line}: an ```output block that follows no ```sh block")
                    continue
                sessions += 1
                got, complaints = run_session(pending[1], kit, tmp, env)
                want = body.encode("utf-8")
                if got != want or complaints:
                    bad += 1
                    problems += [f"line {pending[0]}: {c}" for c in complaints]
                    if got != want:
                        rewrites.append((span, got.decode("utf-8")))
                        problems.append(f"line {pending[0]}: the commands print\n{got.decode('utf-8', 'replace')}"
                                        f"--- and the page says\n{body}---")
                pending = None
            elif lang in CIRCUITS and not name:
                problems.append(f"line {line}: a ```{lang} block without a file name is never run")
            elif name:
                with open(os.path.join(tmp, name), "w", encoding="utf-8", newline="") as f:
                    f.write(body)
                files[name] = line
        if pending:
            problems.append(f"line {pending[0]}: the commands have no ```output block right after them")
        problems += [f"line {ln}: the file {f} is shown but no command runs it" for f, ln in files.items()]
    if update and rewrites:
        for (start, end), got in reversed(rewrites):
            text = text[:start] + got + text[end:]
        with open(page + ".vxpart", "w", encoding="utf-8", newline="") as f:
            f.write(text)
        os.replace(page + ".vxpart", page)
        print(f"{len(rewrites)} output blocks of {page} rewritten from what the commands printed: check the diff")
    problems += shipped(page, kit)
    for p in problems:
        print(p)
    print(f"{sessions} sessions of {os.path.basename(page)} run, {bad} differ")
    return 1 if problems or sessions == 0 else 0


def shipped(page, kit):
    """The kit carries the page as docs/NAME and its manifest lists it with the page's digest."""
    rel = "docs/" + os.path.basename(page)
    digest = hashlib.sha256(open(page, "rb").read()).hexdigest()
    try:
        listed = f"{digest}  {rel}\n" in open(os.path.join(kit, "MANIFEST.sha256"), encoding="utf-8").readlines()
        carried = open(os.path.join(kit, rel), "rb").read() == open(page, "rb").read()
    except OSError:
        listed = carried = False
    return [] if listed and carried else [f"the kit does not carry {rel} as it stands, or its manifest does not list it"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--kit", required=True)
    ap.add_argument("--update", action="store_true",
                    help="rewrite the output blocks that differ with what the commands print")
    ap.add_argument("page")
    a = ap.parse_args()
    return check_page(a.page, os.path.abspath(a.kit), a.update)


if __name__ == "__main__":
    sys.exit(main())
