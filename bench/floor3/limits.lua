-- n coroutines, each in a module of its own with a step limit it never reaches, yielding 20 times;
-- a round-robin scheduler resumes them and, after each turn, adds the turn's steps to the
-- coroutine's module and every module it is inside and checks their limits.
local n = tonumber(arg[1]) or 1000
local mods, seq, list = {}, 0, {}
for i = 1, n do
  local t = {mod = 0}
  t.co = coroutine.create(function()
    seq = seq + 1
    mods[seq] = {parent = t.mod, steps = 0, limit = 1000000000}
    t.mod = seq
    for _ = 1, 20 do coroutine.yield() end
  end)
  list[i] = t
end
local stopped = 0
while #list > 0 do
  local live = {}
  for _, t in ipairs(list) do
    coroutine.resume(t.co)
    local m = mods[t.mod]
    while m do
      m.steps = m.steps + 1
      if m.limit > 0 and m.steps > m.limit then stopped = stopped + 1 end
      m = mods[m.parent]
    end
    if coroutine.status(t.co) ~= "dead" then live[#live + 1] = t end
  end
  list = live
end
print(stopped)
