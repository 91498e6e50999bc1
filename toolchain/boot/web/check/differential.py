#!/usr/bin/env python3
"""Differential corpus: generated scripts run by jsrun and by Debian's duk and mujs.

    differential.py JSRUN [--count N] [--seed S] [--keep DIR] [--churn]

The scripts stay where the three engines' rules agree: ES5 syntax, ASCII text, integer results
(every arithmetic result is cut to 32 bits with |0, so no fraction or exponent is ever printed),
locals with names of their own (this engine defines a function's `var` where its statement runs),
no `this` in plain calls, no labels, no exception left uncaught. Each script writes through
out(), which gathers a log text; at the end it prints the log's length, a hash of it and its two
ends with console.log, which all three engines have (jsrun keeps 60 message lines a run). The reference engines that are installed must print
exactly what jsrun prints; with neither installed the check is skipped (exit 77).

With --churn the scripts also delete and re-add the object's properties (p0 to p4) and splice the
arrays; a for-in loop then lists its keys sorted, since mujs enumerates names in sorted order.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
TIMED_OUT = "<timed out>"


PRELUDE = """var L = '';
function out() {
  for (var q = 0; q < arguments.length; q++) L += arguments[q] + ' ';
  L += '|';
}
"""

EPILOGUE = """var h = 0;
for (var q = 0; q < L.length && q < 50000; q++) h = (h * 31 + L.charCodeAt(q)) | 0;
console.log(L.length, h);
console.log(L.slice(0, 190));
console.log(L.slice(L.length > 190 ? L.length - 190 : 0));
"""


class Gen:
    def __init__(self, rnd, churn=False):
        self.r = rnd
        self.churn = churn
        self.props = 5 if churn else 3
        self.depth = 0
        self.loop = 0
        self.glob = ["g%d" % i for i in range(4)]
        self.arrs = ["a0", "a1"]
        self.objs = ["o0"]
        self.funcs = []
        self.locals = []
        self.pre = ""  # names a function declares carry a prefix of their own (see function)

    def lit(self):
        return str(self.r.choice([0, 1, 2, 3, 5, 7, 10, 13, 100, 255, 1000, 65536, 2147483647]))

    def var(self):
        return self.r.choice(self.locals + self.glob)

    def expr(self, d=0):
        r = self.r
        if d > 3 or r.random() < 0.25:
            k = r.random()
            if k < 0.4:
                return self.lit()
            if k < 0.8:
                return self.var()
            if k < 0.9:
                return "%s.length" % r.choice(self.arrs)
            return "(%s[%s] | 0)" % (r.choice(self.arrs), r.randrange(4))
        k = r.random()
        a, b = self.expr(d + 1), self.expr(d + 1)
        if k < 0.35:
            return "((%s %s %s) | 0)" % (a, r.choice("+-*"), b)
        if k < 0.45:
            return "((%s / %s) | 0)" % (a, b)
        if k < 0.5:
            return "((%s %% %s) | 0)" % (a, b)
        if k < 0.62:
            return "(%s %s %s)" % (a, r.choice(["&", "|", "^", "<<", ">>", ">>>"]), b)
        if k < 0.72:
            return "(%s %s %s ? %s : %s)" % (a, r.choice(["<", ">", "<=", ">=", "==", "!=", "===", "!=="]), b,
                                              self.expr(d + 1), self.expr(d + 1))
        if k < 0.78:
            return "((%s %s %s) | 0)" % (a, r.choice(["&&", "||"]), b)
        if k < 0.82:
            return "(~%s)" % a
        if k < 0.86:
            return "(!%s ? 1 : 0)" % a
        if k < 0.94 and self.funcs:
            f, n = r.choice(self.funcs)
            return "(%s(%s) | 0)" % (f, ", ".join(self.expr(d + 1) for _ in range(n)))
        if k < 0.97:
            return "(%s.p%d | 0)" % (r.choice(self.objs), r.randrange(self.props))
        return "(('' + %s).length)" % a

    def target(self):
        r = self.r
        k = r.random()
        if k < 0.7:
            return self.var()
        if k < 0.85:
            return "%s[%d]" % (r.choice(self.arrs), r.randrange(4))
        return "%s.p%d" % (r.choice(self.objs), r.randrange(self.props))

    def block(self, n):
        return "{\n" + "".join(self.stmt() for _ in range(n)) + "}\n"

    def stmt(self):
        r = self.r
        self.depth += 1
        try:
            if self.churn and r.random() < 0.25:
                return self.churn_stmt()
            k = r.random()
            if self.depth > 3 or k < 0.3:
                t = self.target()
                op = r.choice(["=", "=", "+=", "-=", "|=", "^=", "&="])
                return "%s %s %s;\n" % (t, op, self.expr()) if op == "=" else "%s = (%s %s %s) | 0;\n" % (
                    t, t, op[0], self.expr())
            if k < 0.45:
                return "out(%s);\n" % ", ".join(self.expr() for _ in range(r.randint(1, 3)))
            if k < 0.55:
                s = "if (%s) %s" % (self.expr(), self.block(r.randint(1, 3)))
                if r.random() < 0.5:
                    s += "else " + self.block(r.randint(1, 2))
                return s
            if k < 0.65 and self.loop < 2:
                i = "%si%d" % (self.pre, self.loop)
                self.loop += 1
                body = self.block(r.randint(1, 3))
                self.loop -= 1
                return "for (var %s = 0; %s < %d; %s++) %s" % (i, i, r.randint(1, 6), i, body)
            if k < 0.7 and self.loop < 2:
                i = "%sw%d" % (self.pre, self.loop)
                self.loop += 1
                body = "".join(self.stmt() for _ in range(r.randint(1, 2)))
                self.loop -= 1
                return "var %s = 0;\nwhile (%s < %d) {\n%s++;\n%sif (%s) break;\n}\n" % (
                    i, i, r.randint(1, 5), i, body, self.expr())
            if k < 0.76:
                cases = "".join("case %d: %s%s" % (v, "".join(self.stmt() for _ in range(r.randint(0, 2))),
                                                   "break;\n" if r.random() < 0.7 else "")
                                for v in r.sample(range(6), r.randint(1, 4)))
                if r.random() < 0.5:
                    cases += "default: " + self.stmt()
                return "switch (%s %% 6) {\n%s}\n" % (self.expr(), cases)
            if k < 0.82:
                return "%s.push(%s);\n" % (r.choice(self.arrs), self.expr())
            if k < 0.86:
                return "out(%s.join('-'));\n" % r.choice(self.arrs)
            if k < 0.9:
                return "try {\n%sif (%s) throw %s;\n%s} catch (e) {\nout('caught', e);\n}\n" % (
                    self.stmt(), self.expr(), self.expr(), self.stmt())
            if k < 0.94:
                o = r.choice(self.objs)
                if self.churn:
                    return ("var {p}ks = [];\nfor (var {p}k in {o}) {p}ks.push({p}k + '=' + {o}[{p}k]);\n"
                            "{p}ks.sort();\nout({p}ks.join(';'));\n").format(p=self.pre, o=o)
                return "var {p}ks = '';\nfor (var {p}k in {o}) {p}ks += {p}k + '=' + {o}[{p}k] + ';';\nout({p}ks);\n".format(
                    p=self.pre, o=o)
            return "out(typeof %s, %s + ':' + %s);\n" % (self.expr(), self.expr(), self.expr())
        finally:
            self.depth -= 1

    def churn_stmt(self):
        r = self.r
        k = r.random()
        if k < 0.35:
            return "delete %s.p%d;\n" % (r.choice(self.objs), r.randrange(self.props))
        if k < 0.5:
            return "out(Object.keys(%s).length, 'p%d' in %s);\n" % (
                r.choice(self.objs), r.randrange(self.props), r.choice(self.objs))
        args = [self.expr(2) for _ in range(r.randint(2, 4))]  # mujs refuses a splice without a count
        return "out(%s.splice(%s).join('-'));\n" % (r.choice(self.arrs), ", ".join(args))

    def function(self, name, n):
        # A body calls no other function: a tree of calls inside loops grows fast, and every call
        # keeps its scope until the run ends (there is no collector).
        # Its `var` names differ from the top level's: a `var` inside a function assigns a
        # variable of that name that an enclosing scope already holds.
        funcs, self.funcs = self.funcs, []
        self.pre = "f"
        try:
            return self.function_body(name, n)
        finally:
            self.funcs = funcs
            self.pre = ""

    def function_body(self, name, n):
        params = ["p%d" % i for i in range(n)]
        self.locals = params  # the initialisers see no local before its statement runs
        body = "var l0 = %s;\n" % self.expr()
        self.locals = params + ["l0"]
        body += "var l1 = %s;\n" % self.expr()
        self.locals = params + ["l0", "l1"]
        body += "".join(self.stmt() for _ in range(self.r.randint(1, 4)))
        body += "return %s;\n" % self.expr()
        self.locals = []
        return "function %s(%s) {\n%s}\n" % (name, ", ".join(params), body)

    def script(self):
        r = self.r
        out = [PRELUDE]
        out += ["var %s = %s;\n" % (g, self.lit()) for g in self.glob]
        out += ["var %s = [%s];\n" % (a, ", ".join(self.lit() for _ in range(4))) for a in self.arrs]
        out += ["var %s = {p0: %s, p1: %s, p2: %s};\n" % ((o,) + tuple(self.lit() for _ in range(3))) for o in self.objs]
        for i in range(r.randint(0, 3)):
            n = r.randint(0, 3)
            out.append(self.function("f%d" % i, n))
            self.funcs.append(("f%d" % i, n))
        out.append("function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n")
        out.append("out(fib(%d));\n" % r.randint(0, 15))
        out += [self.stmt() for _ in range(r.randint(5, 15))]
        out.append("out(%s);\n" % ", ".join(self.glob))
        out.append(EPILOGUE)
        return "".join(out)


def run(cmd, path):
    try:
        p = subprocess.run(cmd + [path], capture_output=True, timeout=60)
        return p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return TIMED_OUT


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("jsrun")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep")
    ap.add_argument("--churn", action="store_true")
    a = ap.parse_args()
    refs = [e for e in ("duk", "mujs") if shutil.which(e)]
    if not refs:
        print("skipped: neither duk nor mujs is installed (Debian packages duktape, mujs)")
        return SKIP
    bad = slow = 0
    with tempfile.TemporaryDirectory() as tmp:
        folder = a.keep or tmp
        os.makedirs(folder, exist_ok=True)
        for i in range(a.count):
            src = Gen(random.Random(a.seed * 100003 + i), a.churn).script()
            path = os.path.join(folder, "diff-%d-%d.js" % (a.seed, i))
            with open(path, "w") as f:
                f.write(src)
            mine = run([a.jsrun], path)
            for ref in refs:
                theirs = run([ref], path)
                if theirs == TIMED_OUT and mine != TIMED_OUT:
                    slow += 1  # the reference engine gave up; nothing to compare
                    continue
                if theirs != mine:
                    bad += 1
                    print("=== %s differs from %s\n--- jsrun\n%s--- %s\n%s" % (path, ref, mine, ref, theirs))
                    if a.keep is None:
                        print(src)
    print("%d scripts against %s: %d differences, %d reference runs timed out" % (
        a.count, " and ".join(refs), bad, slow))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
