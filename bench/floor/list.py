q = []
for i in range(1000000):
    q.append(i)
s = 0
for i in range(len(q)):
    s = s + q[i]
print(s)
