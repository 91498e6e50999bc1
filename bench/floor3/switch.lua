-- Two coroutines that give up their turn 500000 times each, driven round-robin by a scheduler
-- that counts its switches, like two floor tasks looping on yield.
local function ping(n)
  local i = 0
  while i < n do
    coroutine.yield()
    i = i + 1
  end
  return i
end
local tasks = {coroutine.create(ping), coroutine.create(ping)}
local done, ticks, live = {}, 0, 2
local first = true
while live > 0 do
  for k = 1, 2 do
    local co = tasks[k]
    if coroutine.status(co) ~= "dead" then
      if not first then ticks = ticks + 1 end
      first = false
      local ok, r = coroutine.resume(co, 500000)
      if coroutine.status(co) == "dead" then done[k] = r; live = live - 1 end
    end
  end
end
print(done[1] + done[2] + ticks)
