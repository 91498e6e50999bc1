local q = {}
for i = 0, 999999 do q[#q + 1] = i end
local s = 0
for i = 1, #q do s = s + q[i] end
print(s)
