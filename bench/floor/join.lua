-- n numbers (0 to 9 over and over) in a table, joined with commas by table.concat.
local n = tonumber(arg[1]) or 200000
local t = {}
for i = 0, n - 1 do t[#t + 1] = i % 10 end
print(#table.concat(t, ","))
