#!/usr/bin/env python3
"""Golden-case runner.

A case file holds a command, the files it needs, and the expected standard output, standard error
and exit status, in sections that begin with a line starting "### ":

    ### run: hch prog.hc main -- red 3      the command (split like a shell, no shell involved);
                                          a first word naming a kit program runs kit/bin/WORD
    ### env: NAME=value                    an environment variable for the command (repeatable);
                                          "### unset: NAME" removes one
    ### file: prog.hc                       a file written into the case's scratch folder
    ### stdin                              bytes fed to standard input
    ### stdout                             expected standard output, byte for byte
    ### stderr                             expected standard error, byte for byte
    ### stderr-contains                    each line must appear somewhere in standard error
    ### status: 2                          expected exit status (default 0)
    ### timeout: 60                        seconds before the case fails as a hang (default 60)

A section's body is every line up to the next "### " line. A body normally ends with a line feed;
"### stdout-nonl" (and likewise file-nonl, stdin-nonl, stderr-nonl) drops the last line feed.
Lines starting "#" before the first section are comments. "\\###" at the start of a body line
stands for a literal "###". Placeholders in commands, env values and file bodies: {kit} (the kit
folder), {tmp} (the scratch folder), {shared} (the shared folder). Standard output and error omitted
from a case are not checked. The scratch folder is the command's working folder.

With --update, a failing case's stdout, stderr and status sections are rewritten from what the run
printed (only sections the case already has). Check the diff before you keep it.
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

def parse(path):
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    sections = []
    cur = None
    for ln in lines:
        if ln.startswith(b"### "):
            head = ln[4:].decode("utf-8")
            name, _, arg = head.partition(":")
            cur = {"name": name.strip(), "arg": arg.strip(), "body": []}
            sections.append(cur)
        elif cur is None:
            continue
        else:
            if ln.startswith(b"\\###"):
                ln = ln[1:]
            cur["body"].append(ln)
    for s in sections:
        body = b"\n".join(s["body"])
        if s["body"]:
            body += b"\n"
        if s["name"].endswith("-nonl"):
            s["name"] = s["name"][:-5]
            if body.endswith(b"\n"):
                body = body[:-1]
        s["data"] = body
    return sections

def subst(text, ctx):
    for k, v in ctx.items():
        text = text.replace("{" + k + "}", v)
    return text

def show(b):
    return b.decode("utf-8", "backslashreplace")

def run_case(path, kit, shared, update):
    sections = parse(path)
    with tempfile.TemporaryDirectory(prefix="vxgolden-") as tmp:
        ctx = {"kit": kit, "tmp": tmp, "shared": shared}
        env = dict(os.environ)
        cmd = None
        stdin = b""
        want = {}
        contains = []
        status = 0
        timeout = 60.0
        for s in sections:
            n = s["name"]
            if n == "run":
                cmd = shlex.split(subst(s["arg"], ctx))
            elif n == "env":
                k, _, v = s["arg"].partition("=")
                env[k] = subst(v, ctx)
            elif n == "unset":
                env.pop(s["arg"], None)
            elif n == "file":
                target = os.path.join(tmp, s["arg"])
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(subst(s["data"].decode("utf-8", "surrogateescape"), ctx)
                            .encode("utf-8", "surrogateescape"))
            elif n == "stdin":
                stdin = s["data"]
            elif n in ("stdout", "stderr"):
                want[n] = s["data"]
            elif n == "stderr-contains":
                contains += [l for l in s["data"].split(b"\n") if l]
            elif n == "status":
                status = int(s["arg"])
            elif n == "timeout":
                timeout = float(s["arg"])
            else:
                print(f"{path}: unknown section '### {n}'")
                return False
        if not cmd:
            print(f"{path}: no '### run:' line")
            return False
        prog = os.path.join(kit, "bin", cmd[0])
        if os.path.exists(prog):
            cmd[0] = prog
        try:
            p = subprocess.run(cmd, input=stdin, capture_output=True, cwd=tmp, env=env,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            print(f"{path}: timed out after {timeout} s: {cmd}")
            return False
        except OSError as e:
            print(f"{path}: cannot start {cmd[0]}: {e}")
            return False
        got = {"stdout": p.stdout, "stderr": p.stderr}
        rc = p.returncode if p.returncode >= 0 else 128 - p.returncode
        ok = True
        for k, v in want.items():
            if got[k] != v:
                ok = False
                print(f"--- {k} expected\n{show(v)}--- {k} got\n{show(got[k])}---")
        for l in contains:
            if l not in p.stderr:
                ok = False
                print(f"--- stderr lacks: {show(l)}\n--- stderr got\n{show(p.stderr)}---")
        if rc != status:
            ok = False
            print(f"status: expected {status}, got {rc}")
            if "stderr" not in want:
                print(f"--- stderr\n{show(p.stderr)}---")
        if not ok and update:
            rewrite(path, got, rc)
        return ok

def rewrite(path, got, rc):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    out, skip = [], False
    for ln in lines:
        if ln.startswith(b"### "):
            head = ln[4:].decode()
            name = head.partition(":")[0].strip()
            base = name[:-5] if name.endswith("-nonl") else name
            skip = False
            if base in ("stdout", "stderr"):
                data = got[base]
                nonl = not data.endswith(b"\n") and data != b""
                out.append(b"### " + base.encode() + (b"-nonl" if nonl else b""))
                body = data[:-1] if data.endswith(b"\n") else data
                if data:
                    out += [(b"\\" + l if l.startswith(b"###") else l) for l in body.split(b"\n")]
                skip = True
                continue
            if name == "status":
                out.append(b"### status: " + str(rc).encode())
                skip = True
                continue
        if not skip:
            out.append(ln)
    with open(path, "wb") as f:
        f.write(b"\n".join(out))

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--shared", default="")
    ap.add_argument("--update", action="store_true")
    ap.add_argument("cases", nargs="+")
    a = ap.parse_args()
    failed = [c for c in a.cases if not run_case(c, os.path.abspath(a.kit), a.shared, a.update)]
    for c in failed:
        print(f"FAILED {c}")
    sys.exit(1 if failed else 0)

if __name__ == "__main__":
    main()
