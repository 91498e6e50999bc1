#!/usr/bin/env python3
"""Generates netlists full of Unicode white space, look-alikes and broken UTF-8, with what
Python's own decoder and string splitting make of them, for the netlist reader's test.

Usage: netlist_unicode.py SEED COUNT. One case a line: the netlist's bytes in hex, a tab, then
"invalid" when strict UTF-8 decoding refuses the bytes, "valid" for corrupted bytes that still
decode, or the grid's name and the output's
label in hex separated by a tab.

White space is Python's str.isspace() less U+001C..U+001F: those four information separators
have the bidirectional classes that isspace() looks at but are not in Unicode's White_Space.
"""
import random
import sys

WHITE = [c for c in map(chr, range(0x110000)) if c.isspace() and not "\x1c" <= c <= "\x1f"]
# Characters that look blank or sit next to white space in the tables but are not White_Space.
NEAR = ["\x1c", "\x1d", "\x1e", "\x1f", "\u180e", "\u200b", "\u200c", "\u2060", "\ufeff", "\x00",
        "\x7f", "\u00ad", "\u3164", "\U0001f600", "\u0100", "#", "-", ">"]
PLAIN = "abcxyz019_:."


def is_white(c):
    return c in WHITE


def strip_white(s):
    i, j = 0, len(s)
    while i < j and is_white(s[i]):
        i += 1
    while j > i and is_white(s[j - 1]):
        j -= 1
    return s[i:j]


def tokens(s):
    out, cur = [], ""
    for c in s:
        if is_white(c):
            if cur:
                out.append(cur)
            cur = ""
        else:
            cur += c
    if cur:
        out.append(cur)
    return out


def blanks(rng, at_least=1):
    # Never a line feed: that would cut the line.
    pool = [c for c in WHITE if c != "\n"]
    return "".join(rng.choice(pool) for _ in range(rng.randint(at_least, 3)))


def word(rng):
    pool = PLAIN + "".join(NEAR)
    w = "".join(rng.choice(pool) for _ in range(rng.randint(1, 4)))
    return w if w[0] not in "#" else "a" + w


def case(rng):
    label = word(rng)
    name = word(rng) + (blanks(rng) + word(rng) if rng.random() < 0.5 else "")
    end = "\r\n" if rng.random() < 0.3 else "\n"
    text = (blanks(rng, 0) + "#" + blanks(rng, 0) + "name:" + blanks(rng, 0) + name + blanks(rng, 0) + end
            + blanks(rng, 0) + "wire" + blanks(rng) + "7" + blanks(rng) + rng.choice(PLAIN) + blanks(rng) + "low"
            + blanks(rng) + "->" + blanks(rng, 0) + end
            + "output" + blanks(rng) + "+7" + blanks(rng) + label
            + (blanks(rng) + word(rng) if rng.random() < 0.5 else "") + blanks(rng, 0))
    data = text.encode("utf-8")
    corrupted = rng.random() < 0.4
    if corrupted:
        b = bytearray(data)
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(b) + 1)
            junk = rng.choice([b"\xff", b"\xc0\xaf", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
                               b"\xc3", b"\xe2\x80", b"\x80", b"\xf0\x9f\x98", b"\xc2\xa0", b"\xe3\x80\x80"])
            b[at:at] = junk
        data = bytes(b)
    try:
        decoded = data.decode("utf-8", "strict")
    except UnicodeDecodeError:
        return data.hex() + "\tinvalid"
    if corrupted:
        # Inserted bytes that still decode (split sequences joined up again, a no-break space) may
        # fall inside a keyword: only the decoding is compared.
        return data.hex() + "\tvalid"
    # What the reader must make of it, by Python's reading of the same text.
    lines = decoded.split("\n")
    got_name, got_label = "unnamed", None
    for ln in lines:
        if ln.endswith("\r"):
            ln = ln[:-1]
        ln = strip_white(ln)
        if ln.startswith("#"):
            rest = ln[1:]
            while rest and is_white(rest[0]):
                rest = rest[1:]
            if rest.startswith("name:") and strip_white(rest[5:]):
                got_name = strip_white(rest[5:])
        elif ln.startswith("output"):
            got_label = tokens(ln)[2]
    return "\t".join([data.hex(), got_name.encode().hex(), got_label.encode().hex()])


def main():
    rng = random.Random(int(sys.argv[1]))
    for _ in range(int(sys.argv[2])):
        print(case(rng))


main()
