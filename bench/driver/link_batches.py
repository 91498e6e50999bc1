#!/usr/bin/env python3
"""Times `vextral link` of a program of many modules with one compile job at a time (taskset to one
processor) against all the processors the machine gives, alternating the two, and checks that both
write the same bytes. Prints the medians and the speed-up.

    bench/driver/link_batches.py [KIT] [MODULES] [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

kit = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/kit")
modules = int(sys.argv[2]) if len(sys.argv) > 2 else 16
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
vx = os.path.join(kit, "bin", "vextral")

with tempfile.TemporaryDirectory() as tmp:
    imports = "".join(f"import m{i};\n" for i in range(modules))
    calls = "".join(f"    t = t + m{i}.f0(1);\n" for i in range(modules))
    with open(os.path.join(tmp, "main.vextral"), "w") as f:
        f.write(f"circuit app;\n{imports}cell main() -> float {{\n    let t = 0;\n{calls}    print(t);\n    output 0;\n}}\n")
    for i in range(modules):
        cells = "".join(
            f"cell f{k}(x: float) -> float {{\n    let s = 0;\n    let j = 0;\n    while j < 3 {{\n"
            f"        gate x > j then {{ s = s + x * {k}; }} else {{ s = s - 1; }}\n        j = j + 1;\n"
            f"    }}\n    output s + {k};\n}}\n" for k in range(200))
        with open(os.path.join(tmp, f"m{i}.vextral"), "w") as f:
            f.write(f"circuit m{i};\n{cells}")
    one, many = [], []
    for _ in range(runs):
        for out, times, pre in (("one.hc", one, ["taskset", "-c", "0"]), ("many.hc", many, [])):
            t = time.perf_counter()
            subprocess.run(pre + [vx, "link", "main.vextral", out], cwd=tmp, check=True,
                           stdout=subprocess.DEVNULL)
            times.append(time.perf_counter() - t)
    same = open(os.path.join(tmp, "one.hc"), "rb").read() == open(os.path.join(tmp, "many.hc"), "rb").read()
    a, b = statistics.median(one), statistics.median(many)
    print(f"{modules + 1} modules, {os.cpu_count()} processors")
    print(f"one job at a time: {a * 1000:.0f} ms   all processors: {b * 1000:.0f} ms   speed-up {a / b:.2f}x")
    print("same bytes" if same else "DIFFERENT BYTES")
    sys.exit(0 if same else 1)
