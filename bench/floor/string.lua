-- Lua's own way to build a long string: pieces in a table, joined once (s = s .. c would copy
-- the whole string every time and take minutes here).
local t = {}
for i = 1, 1000000 do t[#t + 1] = "x" end
local s = table.concat(t)
print(#s)
