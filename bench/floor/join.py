# n numbers (0 to 9 over and over) in a list, joined with commas.
import sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
items = []
for i in range(n):
    items.append(i % 10)
print(len(",".join(str(x) for x in items)))
