-- n coroutines that end at once, between two that yield 10^5 times each; a round-robin scheduler
-- resumes them in order, keeping for the next round only those not dead. Prints the switches
-- after the first, as the floor's clock counts them.
local n = tonumber(arg[1]) or 1000
local function long() for _ = 1, 100000 do coroutine.yield() end end
local function quick() end
local list = {coroutine.create(long)}
for _ = 1, n do list[#list + 1] = coroutine.create(quick) end
list[#list + 1] = coroutine.create(long)
local turns = 0
while #list > 0 do
  local live = {}
  for _, co in ipairs(list) do
    coroutine.resume(co)
    turns = turns + 1
    if coroutine.status(co) ~= "dead" then live[#live + 1] = co end
  end
  list = live
end
print(turns - 1)
