-- n coroutines, each in a module of its own (a table of modules by number, with parents), asleep;
-- then k plug offers (300 unless told), each first dropping the modules that no live coroutine is inside (one
-- marking pass over the coroutines and up their parents, as the floor's prune does) and then
-- adding the plug under its name. Prints the plugs made, then 0 as the floor's main answers.
local n = tonumber(arg[1]) or 1000
local k = tonumber(arg[2]) or 300
local mods, tasks, seq = {}, {}, 0
for i = 1, n do
  local t = {mod = 0}
  t.co = coroutine.create(function()
    seq = seq + 1
    mods[seq] = {parent = t.mod, name = "w"}
    t.mod = seq
    coroutine.yield()  -- asleep until the offers are done
  end)
  tasks[i] = t
end
for i = 1, n do coroutine.resume(tasks[i].co) end
local function prune()
  local keep = {}
  for i = 1, n do
    local t = tasks[i]
    if coroutine.status(t.co) ~= "dead" then
      local m = t.mod
      while m ~= 0 and mods[m] and not keep[m] do
        keep[m] = true
        m = mods[m].parent
      end
    end
  end
  for id in pairs(mods) do
    if not keep[id] then mods[id] = nil end
  end
end
local plugs, made = {}, 0
for i = 0, k - 1 do
  prune()
  local name = "p" .. i
  if not plugs[name] then
    plugs[name] = {kind = "any", provider = 0}
    made = made + 1
  end
end
print(made)
for i = 1, n do coroutine.resume(tasks[i].co) end
print(0)
