#!/usr/bin/env python3
"""Writes a large generated circuit in the circuit language: a chain of 16-bit ripple-carry
adders, each adding the previous sum to a rotation of the inputs, built from full-adder tools.

    gen_circuit.py [ADDERS] > big.kelm      (default 120 adders: about 36,000 switches)
"""
import sys

BITS = 16
adders = int(sys.argv[1]) if len(sys.argv) > 1 else 120
out = []
out.append("# Generated: %d chained %d-bit adders." % (adders, BITS))
out.append("tool fa(a b c) to s co half")
out.append("    wire 1 to half when a but b")
out.append("    wire 1 to half when b but a")
out.append("    wire 1 to s when half but c")
out.append("    wire 1 to s when c but half")
out.append("    wire 1 to co when a and b")
out.append("    wire 1 to co when half and c")
for i in range(BITS):
    out.append("ext a%d" % i)
for i in range(BITS):
    out.append("ext b%d" % i)
prev = ["a%d" % i for i in range(BITS)]
for k in range(adders):
    rot = ["b%d" % ((i + k) % BITS) for i in range(BITS)]
    carry = "0"
    cur = []
    for i in range(BITS):
        s, co = "s%d_%d" % (k, i), "c%d_%d" % (k, i + 1)
        out.append("fa(%s %s %s) to %s %s h%d_%d" % (prev[i], rot[i], carry, s, co, k, i))
        carry = co
        cur.append(s)
    prev = cur
for i in range(BITS):
    out.append("out %s" % prev[i])
out.append("out %s" % carry)
print("\n".join(out))
