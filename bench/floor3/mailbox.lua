-- 10^6 request/answer round trips between two coroutines through two queues, each receive giving
-- up the turn as a floor task's msg_recv does; a round-robin scheduler resumes whoever is ready.
local function queue() return {head = 1, tail = 0} end
local boxes = {srv = queue(), cli = queue()}
local function send(name, v) local q = boxes[name]; q.tail = q.tail + 1; q[q.tail] = v end
local function recv(name)
  local q = boxes[name]
  repeat coroutine.yield() until q.head <= q.tail
  local v = q[q.head]; q[q.head] = nil; q.head = q.head + 1
  return v
end
local sum = 0
local client = coroutine.create(function(n)
  for i = 0, n - 1 do
    send("srv", i)
    sum = sum + recv("cli")
  end
  send("srv", -1)
end)
local server = coroutine.create(function()
  local m = recv("srv")
  while m >= 0 do
    send("cli", m + 1)
    m = recv("srv")
  end
end)
local tasks = {server, client}
local live = 2
coroutine.resume(server)
coroutine.resume(client, 1000000)
while live > 0 do
  live = 0
  for _, co in ipairs(tasks) do
    if coroutine.status(co) ~= "dead" then coroutine.resume(co) end
    if coroutine.status(co) ~= "dead" then live = live + 1 end
  end
end
print(string.format("%d", sum))
