-- Lua's own way to build a long text: the n digits in a table, joined once by table.concat.
local n = tonumber(arg[1]) or 1000000
local t = {}
for i = 0, n - 1 do t[#t + 1] = i % 10 end
print(#table.concat(t))
