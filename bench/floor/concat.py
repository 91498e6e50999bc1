# Python's own way to build a long text: the n digits in a list, joined once.
import sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
parts = []
for i in range(n):
    parts.append(str(i % 10))
print(len("".join(parts)))
