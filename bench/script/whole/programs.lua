-- The whole-program benchmarks in Lua 5.4, the same algorithms as programs.qvs; each returns the
-- same check value. Strings are built the way Lua builds them (pieces joined once).

function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

function count(n)
  local i = 0
  while i < n do i = i + 1 end
  return i
end

function build(n)
  local pieces = {}
  for i = 1, n do pieces[#pieces + 1] = "ab" end
  return #table.concat(pieces)
end

function fillSum(n)
  local a = {}
  for i = 0, n - 1 do a[#a + 1] = i % 1000 end
  local sum = 0
  for _, x in ipairs(a) do sum = sum + x end
  return sum
end

function hashes(n)
  local h = {}
  for i = 0, n - 1 do h["k" .. tostring(i)] = i % 1000 end
  local sum = 0
  for i = 0, n - 1 do sum = sum + h["k" .. tostring(i)] end
  return sum
end

local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({total = 0}, Counter) end
function Counter:add(v) self.total = self.total + v end

function methods(n)
  local c = Counter.new()
  for i = 1, n do c:add(2) end
  return c.total
end

local function thrower(i) error({code = i, text = "thrown"}) end

function throws(n)
  local caught = 0
  for i = 1, n do
    local ok = pcall(thrower, i)
    if not ok then caught = caught + 1 end
  end
  return caught
end
