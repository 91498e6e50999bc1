# Python's own way to build a long string: pieces in a list, joined once.
parts = []
for i in range(1000000):
    parts.append("x")
s = "".join(parts)
print(len(s))
