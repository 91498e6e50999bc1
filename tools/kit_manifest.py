#!/usr/bin/env python3
"""Write MANIFEST.sha256 for an assembled kit: one line per file, the SHA-256 in lower-case hex,
two spaces and the path relative to the kit, sorted by path. Written through a part file."""
import hashlib
import os
import sys

def main():
    kit = sys.argv[1]
    lines = []
    for root, dirs, files in os.walk(kit):
        dirs.sort()
        for name in files:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, kit).replace(os.sep, "/")
            if rel == "MANIFEST.sha256" or rel.endswith(".vxpart"):
                continue
            h = hashlib.sha256()
            with open(full, "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    h.update(chunk)
            lines.append(f"{h.hexdigest()}  {rel}\n")
    lines.sort(key=lambda l: l[66:])
    target = os.path.join(kit, "MANIFEST.sha256")
    part = target + ".vxpart"
    with open(part, "w", newline="\n") as f:
        f.writelines(lines)
    os.replace(part, target)

if __name__ == "__main__":
    main()
