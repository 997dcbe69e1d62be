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

-- ---- Programs in the shapes game scripts take -----------------------------------------------

local function clampScore(v)
  if v > 100000 then return 100000 end
  return v
end

function mainLoop(n)
  local log = nil
  local status = "running"
  local frames = 0
  local score = 0
  for i = 1, n do
    frames = frames + 1
    if i % 7 == 0 then score = score + 3 else score = score + 1 end
    score = clampScore(score)
  end
  status = "done"
  return score + frames % 100 + #status
end

local Player = {}
Player.__index = Player
function Player.new() return setmetatable({name = "hero", title = "knight", level = 1}, Player) end
function Player:label() return self.title .. " " .. self.name end
function Player:nameLength() return #self.name + #self.title end

function memberStrings(n)
  local p = Player.new()
  p.name = "wanderer"
  local total = 0
  for i = 1, n do
    total = total + p:nameLength()
    if i % 100 == 0 then
      local shown = p:label()
      total = total + #shown
    end
  end
  return total
end

function stringArray(n)
  local names = {}
  for i = 0, n - 1 do names[#names + 1] = "item" .. tostring(i % 100) end
  local total = 0
  for _, s in ipairs(names) do
    total = total + #s
    if s == "item7" then total = total + 1000 end
  end
  return total
end

function structArray(n)
  local points = {}
  for i = 0, n - 1 do points[#points + 1] = {x = i, y = i * 2} end
  local sum = 0
  for pass = 1, 3 do
    for k = 1, n do
      local p = points[k]
      p.x = p.x + p.y % 7
      sum = sum + p.x % 100
    end
  end
  return sum
end

function stringHash(n)
  local stock = {}
  local count = 0
  local kinds = {"sword", "shield", "potion", "arrow", "gem", "key", "map", "ring"}
  for i = 0, n - 1 do
    local key = kinds[i % 8 + 1] .. tostring(i * 7919 % 1000)
    local v = stock[key]
    if v == nil then count = count + 1; v = 0 end
    stock[key] = v + 1
  end
  local total = 0
  for _, v in pairs(stock) do total = total + v * 3 end
  return count * 1000 + total
end

function hashBuild(n)
  local table = {}
  local count = 0
  for i = 0, n - 1 do
    local key = "id" .. tostring(i * 7919 % n)
    if table[key] == nil then count = count + 1 end
    table[key] = i
  end
  return count
end

-- Integer(r): the nearest integer, ties to even.
local function rounded(v)
  local f = math.floor(v)
  local d = v - f
  if d > 0.5 or (d == 0.5 and f % 2 == 1) then f = f + 1 end
  return math.tointeger(f)
end

local function scaleText(s, f) return rounded(#s * f) end

local function describe(who, hp, n)
  return scaleText(who, hp) + scaleText("x", hp / 2.0) + n
end

function nestedCalls(n)
  local total = 0
  local who = "goblin"
  local hp = 1.5
  for i = 1, n do total = total + describe(who, hp, i % 10) end
  return total
end

function realMath(n)
  local x, v, g, dt, energy = 10.0, 0.0, -9.8, 0.001, 0.0
  for i = 1, n do
    v = v + g * dt
    x = x + v * dt
    if x < 0.0 then
      x = -x
      v = -v * 0.9
    end
    energy = energy + v * v * 0.5
  end
  return rounded(energy) + rounded(x * 1000.0)
end

local function checkValue(v)
  if v % 5 == 0 then error({code = v, text = "bad value"}) end
  return v * 2
end

function tryLoop(n)
  local good, bad = 0, 0
  for i = 1, n do
    local ok, result = pcall(checkValue, i)
    if ok then
      good = good + result % 100
    else
      bad = bad + result.code % 10 + #result.text
    end
  end
  return good + bad
end

local function quickSort(a, low, high)
  if low >= high then return 0 end
  local pivot = a[(low + high) // 2]
  local i, j = low, high
  while i <= j do
    while a[i] < pivot do i = i + 1 end
    while a[j] > pivot do j = j - 1 end
    if i <= j then
      a[i], a[j] = a[j], a[i]
      i = i + 1
      j = j - 1
    end
  end
  quickSort(a, low, j)
  quickSort(a, i, high)
  return 0
end

function sortNumbers(n)
  local values = {}
  local seed = 12345
  for k = 0, n - 1 do
    seed = (seed * 75 + 74) % 65537
    values[k] = seed
  end
  quickSort(values, 0, n - 1)
  local ordered = 0
  for k = 0, n - 2 do
    if values[k] <= values[k + 1] then ordered = ordered + 1 end
  end
  return ordered + values[n // 2]
end

local Entity = {}
Entity.__index = Entity
function Entity.new() return setmetatable({x = 0.0, y = 0.0, vx = 1.0, vy = 0.5, hp = 100, kind = "orc"}, Entity) end
function Entity:update(dt)
  self.x = self.x + self.vx * dt
  self.y = self.y + self.vy * dt
  if self.x > 100.0 then self.vx = -self.vx end
  if self.x < 0.0 then self.vx = -self.vx end
  if self.y > 100.0 then self.vy = -self.vy end
  self.hp = self.hp - 1
  if self.hp <= 0 then self.hp = 100 end
end

function gameTick(n)
  local world = {}
  for i = 0, 999 do
    local e = Entity.new()
    e.x = (i % 100) + 0.0
    e.vx = 1.0 + (i % 7) * 0.25
    e.hp = 50 + i % 50
    world[#world + 1] = e
  end
  for frame = 1, n do
    for k = 1, 1000 do world[k]:update(0.016) end
  end
  local sum, health = 0.0, 0
  for _, e in ipairs(world) do
    sum = sum + e.x
    health = health + e.hp
  end
  return rounded(sum) + health
end

function textBuild(n)
  local total = 0
  for i = 1, n do
    local line = "score " .. tostring(i) .. " of " .. tostring(n)
    total = total + #line
  end
  return total
end

function tileGrid(n)
  local tiles = {}
  for k = 0, n - 1 do tiles[k] = (k * 37) % 101 end
  for pass = 1, 4 do
    for k = 1, n - 2 do tiles[k] = (tiles[k - 1] + tiles[k + 1] * 3) % 1009 end
  end
  local total = 0
  for k = 0, n - 1 do total = total + tiles[k] end
  return total
end

-- ---- Programs in shapes no other benchmark takes ---------------------------------------------

function storyScan(n)
  local words = {"The", "dragon", "took", "12", "gold", "from", "the", "old", "keep", "and", "flew", "east"}
  local pieces = {}
  for i = 0, 199 do pieces[#pieces + 1] = words[i % 12 + 1] .. " " end
  local story = table.concat(pieces)
  local total = 0
  for pass = 1, n do
    local pos = 1
    local length = #story
    while pos <= length do
      local at = string.find(story, " ", pos, true)
      if at == nil then at = length + 1 end
      local word = string.sub(story, pos, at - 1)
      if word == "dragon" then total = total + 5 end
      local first = string.byte(word, 1) or 0
      if first >= 48 and first <= 57 then total = total + tonumber(word) else total = total + #word end
      pos = at + 1
    end
  end
  return total
end

function particles(n)
  local px, py, vx, vy = {}, {}, {}, {}
  for i = 0, 299 do
    px[#px + 1] = (i % 17) * 1.5
    py[#py + 1] = (i % 23) * 1.25
    vx[#vx + 1] = ((i % 5) - 2) * 0.5
    vy[#vy + 1] = ((i % 7) - 3) * 0.25
  end
  local t = 0.0
  local bounces = 0
  for step = 1, n do
    t = t + 0.01
    local wind = math.sin(t) * 0.1
    for k = 1, 300 do
      local dx = px[k] - 12.0
      local dy = py[k] - 14.0
      local d2 = dx * dx + dy * dy + 1.0
      local d = math.sqrt(d2)
      vx[k] = vx[k] - dx / d * 0.01 + wind
      vy[k] = vy[k] - dy / d * 0.01
      px[k] = px[k] + vx[k] * 0.1
      py[k] = py[k] + vy[k] * 0.1
      if px[k] < 0.0 then
        px[k] = -px[k]
        vx[k] = -vx[k]
        bounces = bounces + 1
      end
    end
  end
  local sum = 0.0
  for k = 1, 300 do sum = sum + (px[k] + py[k]) end
  return rounded(sum) + bounces
end

function inventory(n)
  local bag = {}
  local names = {"sword", "shield", "potion", "arrow", "gem", "key", "map", "ring", "rope", "torch"}
  for k = 0, 9 do bag[names[k + 1]] = {name = names[k + 1], count = 0, weight = k + 1} end
  local moves = 0
  for i = 0, n - 1 do
    local item = bag[names[i * 7 % 10 + 1]]
    item.count = item.count + 1
    if item.count > 50 then
      item.count = item.count - 50
      moves = moves + 1
    end
  end
  local load = 0
  for _, item in pairs(bag) do load = load + item.count * item.weight end
  return load + moves
end

local function nextState(state, seen, health)
  if state == "idle" then
    if seen > 0 then return "chase" end
    return "patrol"
  elseif state == "patrol" then
    if seen > 1 then return "chase" end
    if health < 40 then return "rest" end
    return "patrol"
  elseif state == "chase" then
    if seen > 2 then return "attack" end
    if seen == 0 then return "idle" end
    return "chase"
  elseif state == "attack" then
    if health < 20 then return "flee" end
    if seen == 0 then return "patrol" end
    return "attack"
  elseif state == "flee" then
    if health > 60 then return "idle" end
    return "flee"
  elseif state == "rest" then
    if health >= 90 then return "patrol" end
    return "rest"
  end
  return "idle"
end

function guard(n)
  local state = "idle"
  local health, score, seed = 100, 0, 7
  for tick = 1, n do
    seed = (seed * 75 + 74) % 65537
    local seen = seed % 5
    state = nextState(state, seen, health)
    if state == "attack" then
      health = health - 3
      score = score + 10
    elseif state == "rest" then
      health = health + 5
    elseif state == "flee" then
      health = health + 2
      score = score - 1
    elseif state == "chase" then
      score = score + 1
    end
    if health > 100 then health = 100 end
    score = score + #state
  end
  return score + health
end

function scoreTable(n)
  local scores = {}
  local seed = 99
  for p = 1, 64 do scores[p] = 0 end
  local shown = 0
  for round = 1, n do
    for p = 1, 64 do
      seed = (seed * 75 + 74) % 65537
      scores[p] = scores[p] + seed % 100
    end
    local order = {}
    for p = 1, 64 do order[p] = scores[p] end
    for i = 2, 64 do
      local v = order[i]
      local j = i - 1
      while j >= 1 do
        if order[j] >= v then break end
        order[j + 1] = order[j]
        j = j - 1
      end
      order[j + 1] = v
    end
    for i = 1, 10 do
      local line = tostring(i) .. ". " .. string.format("%06d", order[i])
      shown = shown + #line + string.byte(line, #line)
    end
  end
  return shown
end

function dialogue(n)
  local script = {"say Welcome, traveller", "set gold 10", "add gold 7", "say You have coins", "test gold 40 7",
                  "jump 2", "say never", "say Rich at last", "set gold 0", "add turns 1", "jump 2"}
  local vars = {}
  local line = 0
  local spoken = 0
  for step = 1, n do
    local text = script[line + 1]
    local space = string.find(text, " ", 1, true) - 1
    local command = string.sub(text, 1, space)
    local rest = string.sub(text, space + 2)
    line = line + 1
    if command == "say" then
      spoken = spoken + #rest
    elseif command == "jump" then
      line = tonumber(rest)
    else
      local gap = string.find(rest, " ", 1, true) - 1
      local name = string.sub(rest, 1, gap)
      local argument = string.sub(rest, gap + 2)
      if command == "set" then
        vars[name] = tonumber(argument)
      elseif command == "add" then
        vars[name] = (vars[name] or 0) + tonumber(argument)
      elseif command == "test" then
        local cut = string.find(argument, " ", 1, true) - 1
        if (vars[name] or 0) >= tonumber(string.sub(argument, 1, cut)) then
          line = tonumber(string.sub(argument, cut + 2))
        end
      end
    end
  end
  return spoken + (vars["gold"] or 0) + (vars["turns"] or 0) * 100
end

-- Containers within containers.

function tileMap(n)
  local map = {}
  for y = 0, 63 do
    local row = {}
    for x = 0, 63 do row[x + 1] = (x * 7 + y * 13) % 10 end
    map[y + 1] = row
  end
  for pass = 1, n do
    for y = 2, 63 do
      for x = 2, 63 do
        local around = map[y - 1][x] + map[y + 1][x] + map[y][x - 1] + map[y][x + 1]
        map[y][x] = (map[y][x] + around) % 10
      end
    end
  end
  local total = 0
  for y = 1, 64 do
    for x = 1, 64 do total = total + map[y][x] * x end
  end
  return total
end

local Mover = {}
Mover.__index = Mover
function Mover.new()
  return setmetatable({pos = {x = 0.0, y = 0.0}, vel = {x = 0.0, y = 0.0}, bounces = 0}, Mover)
end
function Mover:move(dt)
  self.pos.x = self.pos.x + self.vel.x * dt
  self.pos.y = self.pos.y + self.vel.y * dt
  if self.pos.x > 100.0 then
    self.pos.x = self.pos.x - 100.0
    self.bounces = self.bounces + 1
  end
end

function movers(n)
  local all = {}
  for i = 0, 199 do
    local m = Mover.new()
    m.pos.x = i % 50 + 0.0
    m.pos.y = i % 30 + 0.0
    m.vel.x = 0.5 + (i % 5) * 0.25
    m.vel.y = 0.25 + (i % 3) * 0.5
    all[i + 1] = m
  end
  for step = 1, n do
    for k = 1, 200 do
      local m = all[k]
      m:move(1.0)
      if m.pos.y > 100.0 then m.pos.y = m.pos.y - 100.0 end
    end
  end
  local sum, bounces = 0.0, 0
  for k = 1, 200 do
    sum = sum + all[k].pos.x + all[k].pos.y
    bounces = bounces + all[k].bounces
  end
  return rounded(sum) + bounces
end

function follow(n)
  local target = Mover.new()
  local camera = Mover.new()
  target.vel.x = 0.75
  target.vel.y = 0.5
  local turns = 0
  for i = 1, n do
    target.pos.x = target.pos.x + target.vel.x
    target.pos.y = target.pos.y + target.vel.y
    if target.pos.x > 500.0 then
      target.vel.x = -target.vel.x
      turns = turns + 1
    elseif target.pos.x < 0.0 then
      target.vel.x = -target.vel.x
    end
    if target.pos.y > 300.0 or target.pos.y < 0.0 then target.vel.y = -target.vel.y end
    camera.vel.x = (target.pos.x - camera.pos.x) * 0.125
    camera.vel.y = (target.pos.y - camera.pos.y) * 0.125
    camera.pos.x = camera.pos.x + camera.vel.x
    camera.pos.y = camera.pos.y + camera.vel.y
  end
  return rounded(camera.pos.x * 10.0) + rounded(camera.pos.y * 10.0) + turns
end

function walkers(n)
  local crowd = {}
  for i = 0, 49 do
    local w = {path = {}, at = 0, walked = 0}
    for k = 0, 15 do w.path[k] = (i * 31 + k * 17) % 97 end
    w.at = i % 16
    crowd[i] = w
  end
  local total = 0
  for step = 1, n do
    for i = 0, 49 do
      local w = crowd[i]
      local here = w.path[w.at]
      w.at = (w.at + 1) % 16
      local nextOne = w.path[w.at]
      w.walked = w.walked + (nextOne - here + 97) % 97
    end
  end
  for i = 0, 49 do total = total + crowd[i].walked % 1000 end
  return total
end

function groups(n)
  local names = {"red", "blue", "green", "gold", "grey", "pink", "teal", "plum"}
  local byGroup = {}
  for k = 1, 8 do byGroup[names[k]] = {} end
  for i = 0, n - 1 do
    local list = byGroup[names[i * 5 % 8 + 1]]
    list[#list + 1] = i % 1000
  end
  local total = 0
  for k = 1, 8 do
    local list = byGroup[names[k]]
    local size = #list
    total = total + size * k + list[size]
  end
  return total
end

function hashRows(n)
  local rows = {}
  for k = 0, 99 do rows[k] = {hp = 50 + k % 50, gold = k, level = 1} end
  local deaths = 0
  for step = 1, n do
    for k = 0, 99 do
      local row = rows[k]
      row["hp"] = row["hp"] - (1 + k % 3)
      if row["hp"] <= 0 then
        row["hp"] = 100
        row["level"] = row["level"] + 1
        deaths = deaths + 1
      end
      row["gold"] = row["gold"] + row["level"]
    end
  end
  local total = 0
  for k = 0, 99 do total = total + rows[k]["gold"] % 1000 + rows[k]["level"] end
  return total + deaths
end

local function added(a, b) return {x = a.x + b.x, y = a.y + b.y} end
local function scaleInPlace(v, f)
  v.x = v.x * f
  v.y = v.y * f
end
local function sumOf(values)
  local total = 0
  for k = 1, #values do total = total + values[k] end
  return total
end
local function pushed(values, v) values[v % 8 + 1] = v end

function passing(n)
  local at = {x = 0.0, y = 0.0}
  local step = {x = 0.5, y = 0.25}
  local ring = {0, 0, 0, 0, 0, 0, 0, 0}
  local total = 0
  for i = 1, n do
    at = added(at, step)
    if at.x > 100.0 then scaleInPlace(at, 0.5) end
    pushed(ring, i)
    if i % 8 == 0 then total = total + sumOf(ring) % 1000 end
  end
  return total + rounded(at.x + at.y)
end

function nestedEach(n)
  local grid = {}
  for y = 0, 31 do
    local row = {}
    for x = 0, 31 do row[x + 1] = (x * y + 3) % 17 end
    grid[y + 1] = row
  end
  local lists = {{1, 2, 3, 4}, {5, 6, 7}, {8, 9}}
  local total = 0
  for pass = 1, n do
    for _, row in ipairs(grid) do
      for _, t in ipairs(row) do total = total + t end
    end
    for _, list in ipairs(lists) do
      for _, v in ipairs(list) do total = total + v * pass % 7 end
    end
    total = total % 1000000
  end
  return total
end

-- Control flow mixed with values.

function loopControl(n)
  local total, start = 0, 0
  while start < n do
    start = start + 1
    if start % 3 ~= 0 then
      local v, steps = start, 0
      repeat
        if v % 2 == 0 then v = v // 2 else v = v * 3 + 1 end
        steps = steps + 1
        if steps > 150 then break end
      until v == 1
      total = total + steps
    end
  end
  return total
end

function selectChain(n)
  local acc, x, seed = 0, 1, 3
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    local op = seed % 10
    if op == 0 then
      acc = acc + x
    elseif op == 1 then
      if acc > x then acc = acc - x end
    elseif op == 2 then
      x = x + 1
    elseif op == 3 then
      x = x * 2 % 1000
    elseif op == 4 then
      acc = acc % 100000
    elseif op == 5 then
      x = acc % 97 + 1
    elseif op == 6 then
      acc = acc + i % 13
    elseif op == 7 then
      x = x - 1
      if x < 1 then x = 1 end
    elseif op == 8 then
      acc = acc * 3 % 100003
    else
      acc = acc + 7
    end
  end
  return acc + x
end

local function fillFrom(grid, x, y, mark)
  if x < 0 or y < 0 or x >= 24 or y >= 24 then return 0 end
  local at = y * 24 + x + 1
  if grid[at] ~= 0 then return 0 end
  grid[at] = mark
  return 1 + fillFrom(grid, x + 1, y, mark) + fillFrom(grid, x - 1, y, mark) + fillFrom(grid, x, y + 1, mark) +
         fillFrom(grid, x, y - 1, mark)
end

function floodFill(n)
  local grid = {}
  for at = 1, 576 do grid[at] = 0 end
  local total = 0
  for round = 1, n do
    for y = 0, 23 do
      for x = 0, 23 do
        local wall = 0
        if x % 6 == 0 and (y + round) % 6 ~= 3 then
          wall = 1
        elseif y % 6 == 0 and (x + round) % 12 ~= 2 then
          wall = 1
        end
        grid[y * 24 + x + 1] = -wall
      end
    end
    local mark = 0
    for at = 0, 575 do
      if grid[at + 1] == 0 then
        mark = mark + 1
        local size = fillFrom(grid, at % 24, at // 24, mark)
        total = total + size * size % 1000 + mark
      end
    end
  end
  return total
end

local function branch(depth, length, angle)
  if depth == 0 or length < 0.5 then return 1 end
  local here = 0
  if angle > 1.0 then here = 1 end
  return here + branch(depth - 1, length * 0.75, angle + 0.25) + branch(depth - 1, length * 0.625, angle - 0.5)
end

function treeDepth(n)
  local leaves = 0
  for i = 1, n do leaves = leaves + branch(9 + i % 3, 20.0 + i % 5, 0.125 * (i % 7)) end
  return leaves
end

local function withdraw(balance, amount)
  if amount > balance then error({owed = (amount - balance) * 0.5, why = "short"}) end
  if amount % 13 == 0 then error({owed = 0.25, why = "unlucky"}) end
  return balance - amount
end

function catchTypes(n)
  local balance, debt, refused = 300, 0.0, 0
  for i = 1, n do
    local amount = i * 37 % 200
    local ok, result = pcall(withdraw, balance, amount)
    if ok then
      balance = result
    else
      debt = debt + result.owed
      refused = refused + #result.why
      balance = balance + 250
    end
  end
  return balance + refused + rounded(debt)
end

function realMethods(n)
  local sum = 0.0
  for i = 1, n do
    local a = (i % 360) * 0.0174533
    local s = math.sin(a)
    local c = math.cos(a)
    local d2 = s * s * 4.0 + c * c + 1.0
    local len = math.sqrt(d2)
    local gap = s - c
    sum = sum + (len + math.abs(gap) + math.atan(s, c) * 0.5)
    local w = len * 0.5
    sum = sum + (w ^ 1.5 - a * 3.14159265359 * 0.01)
  end
  return rounded(sum)
end

function mixedNumbers(n)
  local acc, whole = 0.0, 0
  for i = 1, n do
    local r = (i % 100) * 0.37
    local k = rounded(r)
    whole = whole + k % 7
    acc = acc + (r - k)
    local mixed = 1.5 + i % 4
    acc = acc + mixed * 0.125
    whole = whole + rounded(mixed * 2.0) + i // 1000
  end
  return whole + rounded(acc)
end

gScore, gFrames = 0, 0

local function addScore(v) gScore = gScore + v end

function globals(n)
  gScore, gFrames = 0, 0
  for i = 1, n do
    gFrames = gFrames + 1
    if i % 4 == 0 then addScore(i % 10) end
    if gScore > 100000 then gScore = gScore - 100000 end
  end
  return gScore + gFrames
end

local function ease(t, b, c, d, kind, bounce, overshoot)
  local p = t / d
  local q = 1.0 - p
  local r = 0.0
  local s = overshoot
  local k = kind % 4
  if k == 0 then
    r = c * p + b
  elseif k == 1 then
    r = c * p * p + b
  elseif k == 2 then
    r = b + c * (1.0 - q * q)
  else
    r = c * (p * p * ((s + 1.0) * p - s)) + b
  end
  if bounce > 0 and r > b + c then r = b + c - (r - b - c) * 0.5 end
  return r
end

function easing(n)
  local total = 0.0
  for i = 0, n - 1 do total = total + ease(0.0 + i % 60, 10.0, 90.0, 60.0, i // 60, i % 2, 1.70158) end
  return rounded(total)
end

function systemCalls(n)
  local start = os.time()
  local frames, late = 0, 0
  for i = 1, n do
    local now = os.time()
    if now - start >= 0 then frames = frames + 1 else late = late + 1 end
    frames = frames + i % 2
  end
  return frames + late
end

-- ---- Arrays of Reals -----------------------------------------------------------------------

function smoothReals(xs, n)
  for i = 2, n do xs[i] = (xs[i - 1] + xs[i]) * 0.5 end
end

function realArray(n)
  local xs = {}
  for i = 0, n - 1 do xs[#xs + 1] = (i % 1000) * 0.5 + 0.25 end
  smoothReals(xs, n)
  local sum = 0.0
  for _, x in ipairs(xs) do sum = sum + x end
  return rounded(sum * 0.001)
end

gPhase, gTicks = "menu", 0

local function advance(i)
  gTicks = gTicks + 1
  if gPhase == "menu" then
    if i % 50 == 0 then gPhase = "play" end
  elseif gPhase == "play" then
    if i % 7 == 0 then gPhase = "pause" end
  else
    gPhase = "play"
  end
  return #gPhase
end

function globalPhase(n)
  gPhase, gTicks = "menu", 0
  local total = 0
  for i = 1, n do total = total + advance(i) end
  return total + gTicks
end

-- ---- Shapes of everyday game code --------------------------------------------------------------

local Ship = {}
Ship.__index = Ship
function Ship.new() return setmetatable({name = "ship", fuel = 100, x = 0.0, speed = 1.0, laps = 0, marks = {}}, Ship) end
function Ship:thrust(dt)
  if self.fuel > 0 then
    self.speed = self.speed + 0.5 * dt
    self.fuel = self.fuel - 1
  else
    self.speed = self.speed - 0.25 * dt
    if self.speed < 0.5 then self.speed = 0.5 end
  end
  self.x = self.x + self.speed * dt
  if self.x >= 50.0 then
    self.x = self.x - 50.0
    self.laps = self.laps + 1
    self.marks[#self.marks + 1] = self.laps % 100
  end
end
function Ship:refuel(amount)
  self.fuel = self.fuel + amount
  if self.fuel > 200 then self.fuel = 200 end
  return self.fuel
end
function Ship:score() return self.laps * 10 + self.fuel + #self.name end

function fleet(n)
  local a, b, c = Ship.new(), Ship.new(), Ship.new()
  a.name = "arrow"
  b.name = "bolt"
  b.speed = 1.5
  c.name = "comet"
  c.speed = 0.75
  local total = 0
  for frame = 1, n do
    a:thrust(0.5)
    b:thrust(0.5)
    c:thrust(0.5)
    if frame % 64 == 0 then total = total + a:refuel(20) + b:refuel(10) + c:refuel(30) end
    total = (total + a:score() + b:score() + c:score()) % 1000000
  end
  local marks = #a.marks + #b.marks + #c.marks
  return total + marks + rounded(a.x + b.x + c.x)
end

function queues(n)
  local queue, stack = {}, {}
  local seed, served, total = 11, 0, 0
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    local op = seed % 6
    if op < 3 then
      queue[#queue + 1] = seed % 100
    elseif op == 3 then
      table.insert(queue, 1, seed % 50)
    elseif op == 4 then
      stack[#stack + 1] = i % 1000
    else
      local depth = #stack
      if depth > 0 then
        total = total + stack[depth]
        table.remove(stack, depth)
      end
    end
    if #queue > 8 then
      total = total + queue[1]
      table.remove(queue, 1)
      served = served + 1
    end
  end
  return total % 1000000 + served + #queue * 1000 + #stack
end

-- Positions from 0 as the Quorvel String methods count them.
local function find0(s, pattern, start)
  local at = string.find(s, pattern, start + 1, true)
  if at == nil then return -1 end
  return at - 1
end

function commands(n)
  local text = "move 12 30;turn 90;fire;move 7 5;wait 250;turn 270;say hello there;fire;move 3 41;"
  local x, y, heading, shots, waited, said = 0, 0, 0, 0, 0, 0
  for pass = 1, n do
    local pos = 0
    local length = #text
    while pos < length do
      local stop = find0(text, ";", pos)
      if stop < 0 then stop = length end
      local gap = find0(text, " ", pos)
      if gap < 0 or gap > stop then gap = stop end
      local name = string.sub(text, pos + 1, gap)
      local args, first, second, letters, value, digits = 0, 0, 0, 0, 0, 0
      local at = gap + 1
      while at <= stop do
        local c = 32
        if at < stop then c = string.byte(text, at + 1) end
        if c >= 48 and c <= 57 then
          value = value * 10 + c - 48
          digits = digits + 1
        else
          if digits > 0 then
            if args == 0 then first = value else second = value end
            args = args + 1
          end
          value = 0
          digits = 0
          if c ~= 32 then letters = letters + 1 end
        end
        at = at + 1
      end
      if name == "move" then
        x = (x + first) % 1000
        y = (y + second) % 1000
      elseif name == "turn" then
        heading = (heading + first) % 360
      elseif name == "fire" then
        shots = shots + 1 + heading // 90
      elseif name == "wait" then
        waited = (waited + first) % 100000
      elseif name == "say" then
        said = said + letters
      end
      pos = stop + 1
    end
  end
  return x + y * 1000 + heading + shots + waited + said
end

function keyChain(n)
  local keys = {"left", "right", "up", "down", "jump", "fire", "menu", "map", "use", "drop", "run", "none"}
  local x, y, energy, items, menus, seed = 0, 0, 100, 3, 0, 21
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    local key = keys[seed % 12 + 1]
    if key == "left" then x = x - 1
    elseif key == "right" then x = x + 1
    elseif key == "up" then y = y - 1
    elseif key == "down" then y = y + 1
    elseif key == "jump" then energy = energy - 2
    elseif key == "fire" then energy = energy - 1
    elseif key == "menu" then menus = menus + 1
    elseif key == "map" then menus = menus + 2
    elseif key == "use" then
      if items > 0 then
        items = items - 1
        energy = energy + 5
      end
    elseif key == "drop" then items = items + 1
    elseif key == "run" then
      x = x + 2
      energy = energy - 1
    else energy = energy + 1 end
    if energy < 0 then energy = 100 end
    if energy > 200 then energy = 200 end
  end
  return (x + 100000) % 1000 + (y + 100000) % 1000 * 1000 + energy + items * 10 + menus
end

local function racerBefore(time1, id1, time2, id2)
  if time1 ~= time2 then
    if time1 < time2 then return 1 end
    return 0
  end
  if id1 < id2 then return 1 end
  return 0
end

function raceTable(n)
  local racers = {}
  local names = {"ann", "bob", "cy", "dee", "eve", "fay", "gus", "hal"}
  for i = 0, 99 do racers[i + 1] = {name = names[i % 8 + 1], time = i * 7919 % 1000, id = i} end
  local seed, total = 5, 0
  for round = 1, n do
    for i = 1, 100 do
      seed = (seed * 75 + 74) % 65537
      racers[i].time = racers[i].time + seed % 50
    end
    for i = 2, 100 do
      local j = i
      while j > 1 do
        if racerBefore(racers[j].time, racers[j].id, racers[j - 1].time, racers[j - 1].id) == 0 then break end
        racers[j], racers[j - 1] = racers[j - 1], racers[j]
        j = j - 1
      end
    end
    local leader = racers[1].name
    total = (total + racers[1].id * 3 + racers[100].id + #leader) % 1000000
  end
  return total
end

local function mergedRuns(a, b)
  local out = {}
  local i, j, na, nb = 1, 1, #a, #b
  while i <= na and j <= nb do
    if a[i] <= b[j] then
      out[#out + 1] = a[i]
      i = i + 1
    else
      out[#out + 1] = b[j]
      j = j + 1
    end
  end
  while i <= na do
    out[#out + 1] = a[i]
    i = i + 1
  end
  while j <= nb do
    out[#out + 1] = b[j]
    j = j + 1
  end
  return out
end

local function sortedPart(values, low, high)
  if high - low <= 1 then
    local part = {}
    if high > low then part[1] = values[low + 1] end
    return part
  end
  local middle = (low + high) // 2
  return mergedRuns(sortedPart(values, low, middle), sortedPart(values, middle, high))
end

function mergeSort(n)
  local values = {}
  local seed = 31
  for k = 1, 500 do
    seed = (seed * 75 + 74) % 65537
    values[k] = seed % 10000
  end
  local total = 0
  for round = 1, n do
    local at = round % 500 + 1
    values[at] = (values[at] + round * 17) % 10000
    local sorted = sortedPart(values, 0, 500)
    total = (total + sorted[1] + sorted[251] * 3 + sorted[500]) % 1000000
  end
  return total
end

-- Tiles numbered from 0 as in the Quorvel version; the Lua tables are indexed from 1.
local function openNeighbour(open, cost, best, to, through)
  local c = cost[to + 1]
  if c == 0 then return 0 end
  local d = through + c
  if best[to + 1] < 0 or d < best[to + 1] then
    if best[to + 1] < 0 then open[#open + 1] = to end
    best[to + 1] = d
  end
  return 1
end

function pathSearch(n)
  local cost = {}
  for at = 0, 575 do
    local x, y = at % 24, at // 24
    local c = (x * 7 + y * 11) % 4
    if x % 8 == 4 and y % 6 ~= 1 then c = 0 end
    cost[at + 1] = c
  end
  cost[1] = 1
  local total = 0
  for round = 1, n do
    local goal = 575 - round % 24
    cost[goal + 1] = 1
    local best = {}
    for k = 1, 576 do best[k] = -1 end
    local open = {0}
    best[1] = 0
    local visited = 0
    while #open > 0 do
      local pick = 1
      for k = 2, #open do
        if best[open[k] + 1] < best[open[pick] + 1] then pick = k end
      end
      local here = open[pick]
      table.remove(open, pick)
      visited = visited + 1
      if here == goal then break end
      local column = here % 24
      local d = best[here + 1]
      if column > 0 then openNeighbour(open, cost, best, here - 1, d) end
      if column < 23 then openNeighbour(open, cost, best, here + 1, d) end
      if here >= 24 then openNeighbour(open, cost, best, here - 24, d) end
      if here < 552 then openNeighbour(open, cost, best, here + 24, d) end
    end
    total = total + best[goal + 1] + visited
  end
  return total
end

function hudText(n)
  local total = 0
  local x = 0.0
  for frame = 1, n do
    local hp = 100 - frame % 100
    local gold = frame * 37 % 100000
    x = x + 0.5
    if x > 1000.0 then x = x - 1000.0 end
    local tenths = rounded(x * 10.0)
    local line = "HP " .. string.format("%03d", hp) .. "/100 G " .. tostring(gold) .. " X " ..
                 tostring(tenths // 10) .. "." .. tostring(tenths % 10) .. " #" .. string.format("%06X", frame)
    total = total + #line + string.byte(line, 5) + string.byte(line, #line)
  end
  return total
end

function stateTable(n)
  local states = {"idle", "walk", "run", "jump", "fall"}
  local events = {"none", "move", "fast", "up"}
  local next = {}
  for s = 0, 4 do
    for e = 0, 3 do next[states[s + 1] .. ":" .. events[e + 1]] = states[(s * 3 + e * 2 + 1) % 5 + 1] end
  end
  local label = {idle = "standing", walk = "walking", run = "running fast", jump = "in the air", fall = "falling"}
  local state = "idle"
  local total, seed = 0, 17
  for tick = 1, n do
    seed = (seed * 75 + 74) % 65537
    local event = events[seed % 4 + 1]
    state = next[state .. ":" .. event]
    local shown = label[state]
    total = total + #shown
    if state == "jump" then total = total + 3 end
  end
  return total
end

local function dot2(ax, ay, bx, by) return ax * bx + ay * by end
local function length2(x, y) return math.sqrt(x * x + y * y) end
local function clampReal(v, low, high)
  if v < low then return low end
  if v > high then return high end
  return v
end

function chase(n)
  local px, py, vx, vy, t, near, ahead = 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0
  for step = 1, n do
    t = t + 0.01
    local tx = 50.0 + 40.0 * math.cos(t)
    local ty = 50.0 + 30.0 * math.sin(t)
    local dx, dy = tx - px, ty - py
    local d = length2(dx, dy) + 0.001
    local ax = clampReal(dx / d * 0.5 - vx * 0.05, -1.0, 1.0)
    local ay = clampReal(dy / d * 0.5 - vy * 0.05, -1.0, 1.0)
    vx = clampReal(vx + ax, -4.0, 4.0)
    vy = clampReal(vy + ay, -4.0, 4.0)
    px = px + vx
    py = py + vy
    if dot2(vx, vy, dx, dy) > 0.0 then ahead = ahead + 1 end
    near = near + clampReal(10.0 - d, 0.0, 10.0)
  end
  return rounded(near) + ahead + rounded(px) + rounded(py)
end

-- ---- More shapes of game scripts -------------------------------------------------------------

function animFrames(n)
  local frames = {}
  for f = 0, 15 do
    frames[f + 1] = {f * 3 % 7, f * 5 % 11, 1 + f % 4, f * 7 % 16}
  end
  local actorFrame, actorWait, actorX, actorY = {}, {}, {}, {}
  for a = 0, 99 do
    actorFrame[a + 1] = a % 16
    actorWait[a + 1] = 0
    actorX[a + 1] = a * 10
    actorY[a + 1] = a * 3
  end
  local total = 0
  for tick = 1, n do
    for a = 1, 100 do
      local f = actorFrame[a]
      local frame = frames[f + 1]
      actorX[a] = (actorX[a] + frame[1]) % 4096
      actorY[a] = (actorY[a] + frame[2]) % 4096
      total = (total + frame[4]) % 1000000
      actorWait[a] = actorWait[a] + 1
      if actorWait[a] >= frame[3] then
        actorWait[a] = 0
        actorFrame[a] = (f + 1) % 16
      end
    end
  end
  for a = 1, 100 do
    total = (total + actorX[a] + actorY[a] * 3 + actorFrame[a]) % 1000000
  end
  return total
end

function eventQueue(n)
  local events, health = {}, {}
  for t = 1, 32 do health[t] = 100 end
  local seed, handled, total = 3, 0, 0
  for now = 1, n do
    seed = (seed * 75 + 74) % 65537
    events[#events + 1] = {due = now + seed % 20, kind = seed % 3, target = seed % 32}
    local k = 1
    while k <= #events do
      local e = events[k]
      if e.due <= now then
        local who = e.target + 1
        if e.kind == 0 then
          health[who] = health[who] - 7
        elseif e.kind == 1 then
          health[who] = health[who] + 5
        else
          total = total + health[who] % 10
        end
        if health[who] <= 0 then
          health[who] = 100
          total = total + 1
        end
        table.remove(events, k)
        handled = handled + 1
      else
        k = k + 1
      end
    end
  end
  for t = 1, 32 do total = total + health[t] end
  return total * 1000 + handled % 1000 + #events
end

function wordWrap(n)
  local words = {"Far", "beyond", "the", "misty", "mountains", "lay", "a", "quiet", "village", "where",
                 "nobody", "ever", "locked", "their", "doors."}
  local pieces = {}
  for i = 0, 299 do pieces[#pieces + 1] = words[i * 7 % 15 + 1] .. " " end
  local story = table.concat(pieces)
  local total = 0
  for pass = 1, n do
    local width = 20 + pass % 24
    local lines = {}
    local line = ""
    local pos = 1
    local length = #story
    while pos <= length do
      local at = string.find(story, " ", pos, true) or (length + 1)
      local word = string.sub(story, pos, at - 1)
      if #line == 0 then
        line = word
      elseif #line + 1 + #word <= width then
        line = line .. " " .. word
      else
        lines[#lines + 1] = line
        line = word
      end
      pos = at + 1
    end
    if #line > 0 then lines[#lines + 1] = line end
    local count = #lines
    total = (total + count * 100 + #lines[count] + #lines[count // 2 + 1]) % 1000000
  end
  return total
end

function wordCount(n)
  local words = {"the", "knight", "rode", "to", "castle", "and", "the", "dragon", "slept", "in", "its",
                 "cave", "by", "sea"}
  local pieces = {}
  for i = 0, 199 do
    pieces[#pieces + 1] = words[i * 5 % 14 + 1] .. " "
    if i % 9 == 0 then pieces[#pieces + 1] = "and " end
  end
  local text = table.concat(pieces)
  local total = 0
  for pass = 1, n do
    local counts = {}
    local distinct = 0
    local pos = 1
    local length = #text
    while pos <= length do
      local at = string.find(text, " ", pos, true) or (length + 1)
      if at > pos then
        local word = string.sub(text, pos, at - 1)
        local c = counts[word]
        if c == nil then
          distinct = distinct + 1
          c = 0
        end
        counts[word] = c + 1
      end
      pos = at + 1
    end
    local most = 0
    for word, c in pairs(counts) do
      if c > most then most = c end
      total = total + c * #word
    end
    total = (total + most + distinct) % 1000000
  end
  return total
end

local function heapPush(heap, v)
  heap[#heap + 1] = v
  local at = #heap
  while at > 1 do
    local up = at // 2
    if heap[up] <= heap[at] then break end
    heap[up], heap[at] = heap[at], heap[up]
    at = up
  end
end

local function heapPop(heap)
  local top = heap[1]
  local size = #heap - 1
  heap[1] = heap[size + 1]
  heap[size + 1] = nil
  local at = 1
  while true do
    local left = at * 2
    if left > size then break end
    local pick = left
    if left + 1 <= size and heap[left + 1] < heap[left] then pick = left + 1 end
    if heap[at] <= heap[pick] then break end
    heap[at], heap[pick] = heap[pick], heap[at]
    at = pick
  end
  return top
end

function heapQueue(n)
  local heap = {}
  local seed, total = 9, 0
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    heapPush(heap, seed % 10000)
    if i % 3 == 0 then total = (total + heapPop(heap)) % 1000000 end
  end
  while #heap > 0 do total = (total * 3 + heapPop(heap)) % 1000000 end
  return total
end

function diffuse(n)
  local heat, spread = {}, {}
  for y = 1, 24 do
    local a, b = {}, {}
    for x = 1, 24 do
      a[x] = 0.0
      b[x] = 0.0
    end
    heat[y] = a
    spread[y] = b
  end
  local shades = 0
  for frame = 1, n do
    heat[13][13] = heat[13][13] + 50.0
    for y = 2, 23 do
      local up, row, down, out = heat[y - 1], heat[y], heat[y + 1], spread[y]
      for x = 2, 23 do
        out[x] = row[x] * 0.6 + (up[x] + down[x] + row[x - 1] + row[x + 1]) * 0.1
      end
    end
    for y = 2, 23 do
      local row, from = heat[y], spread[y]
      for x = 2, 23 do row[x] = from[x] * 0.99 end
    end
    local cell = heat[13][11 + frame % 5]
    shades = (shades + rounded(cell * 8.0) + rounded((frame % 7) * 0.5)) % 1000000
  end
  local sum = 0.0
  for y = 1, 24 do
    for x = 1, 24 do sum = sum + heat[y][x] end
  end
  return shades + rounded(sum)
end

local Shape = {}
Shape.__index = Shape
function Shape:area() return 0.0 end
function Shape:moved(dx, dy)
  self.x = self.x + dx
  self.y = self.y + dy
  return self.x + self.y
end
local Circle = setmetatable({}, {__index = Shape})
Circle.__index = Circle
function Circle:area() return self.radius * self.radius * 3.0 end
local Box = setmetatable({}, {__index = Shape})
Box.__index = Box
function Box:area() return self.w * self.h end
local Dot = setmetatable({}, {__index = Shape})
Dot.__index = Dot

function shapeKinds(n)
  local shapes = {}
  for i = 0, 29 do
    if i % 3 == 0 then
      shapes[i + 1] = setmetatable({kind = 1, x = 0.0, y = 0.0, radius = 1.0 + i % 4}, Circle)
    elseif i % 3 == 1 then
      shapes[i + 1] = setmetatable({kind = 2, x = 0.0, y = 0.0, w = 2.0 + i % 3, h = 0.5 * (i % 5)}, Box)
    else
      shapes[i + 1] = setmetatable({kind = 0, x = 0.0, y = 0.0, size = i % 6}, Dot)
    end
  end
  local total, far = 0.0, 0
  for step = 1, n do
    for k = 1, 30 do
      local s = shapes[k]
      total = total + s:area()
      local at = s:moved(0.25, -0.125)
      if at > 100.0 then
        s:moved(-100.0, 0.0)
        far = far + s.kind
      end
    end
  end
  return rounded(total) % 1000000 + far
end

local function checkedField(name, value, high)
  if value < 0 then error("negative " .. name, 0) end
  if value > high then error(name .. " above " .. tostring(high), 0) end
  return value
end

local function checkedRecord(hp, mana, level)
  local sum = checkedField("hp", hp, 999)
  sum = sum + checkedField("mana", mana, 500)
  sum = sum + checkedField("level", level, 99) * 10
  return sum
end

function validation(n)
  local good, bad, seed = 0, 0, 13
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    local ok, r = pcall(checkedRecord, seed % 1100 - 50, seed % 520, seed % 105)
    if ok then
      good = (good + r) % 1000000
    else
      bad = bad + #r
    end
  end
  return good + bad
end

local function treeInsert(nodes, v)
  nodes[#nodes + 1] = {value = v, left = -1, right = -1}
  local added = #nodes - 1
  if added == 0 then return 0 end
  local at = 0
  while true do
    local node = nodes[at + 1]
    if v < node.value then
      if node.left < 0 then
        node.left = added
        return 0
      end
      at = node.left
    else
      if node.right < 0 then
        node.right = added
        return 0
      end
      at = node.right
    end
  end
end

local function treeWeight(nodes, at, depth)
  if at < 0 then return 0 end
  local node = nodes[at + 1]
  local sum = node.value % 100 * depth
  sum = sum + treeWeight(nodes, node.left, depth + 1)
  sum = sum + treeWeight(nodes, node.right, depth + 1)
  return sum
end

local function treeHeight(nodes, at)
  if at < 0 then return 0 end
  local node = nodes[at + 1]
  local a = treeHeight(nodes, node.left)
  local b = treeHeight(nodes, node.right)
  if a > b then return a + 1 end
  return b + 1
end

function treeWalk(n)
  local nodes = {}
  local seed = 17
  for i = 1, 300 do
    seed = (seed * 75 + 74) % 65537
    treeInsert(nodes, seed % 5000)
  end
  local total = 0
  for pass = 1, n do
    local node = nodes[pass % 300 + 1]
    node.value = node.value + 1
    total = (total + treeWeight(nodes, 0, 1) + treeHeight(nodes, 0)) % 1000000
  end
  return total
end

-- The pieces of a text between the separators, the last one too (empty when it ends with one).
local function separated(text, separator)
  local pieces = {}
  local from = 1
  while true do
    local at = string.find(text, separator, from, true)
    if at == nil then break end
    pieces[#pieces + 1] = string.sub(text, from, at - 1)
    from = at + #separator
  end
  pieces[#pieces + 1] = string.sub(text, from)
  return pieces
end

function saveGame(n)
  local items = {"sword", "potion", "key", "map", "lamp", "rope"}
  local total, level, gold, x, y = 0, 1, 50, 10, 20
  for turn = 1, n do
    gold = (gold + turn * 13) % 100000
    x = (x + turn % 7) % 640
    y = (y + turn % 5) % 480
    level = 1 + turn % 60
    local pieces = {"hero;", tostring(level), ";", tostring(gold), ";", tostring(x), ",", tostring(y), ";"}
    for k = 0, turn % 6 do pieces[#pieces + 1] = items[(turn + k) % 6 + 1] .. "|" end
    local record = table.concat(pieces)
    local fields = separated(record, ";")
    local readLevel = tonumber(fields[2])
    local readGold = tonumber(fields[3])
    local place = fields[4]
    local comma = string.find(place, ",", 1, true)
    local readX = tonumber(string.sub(place, 1, comma - 1))
    local readY = tonumber(string.sub(place, comma + 1))
    local carried = separated(fields[5], "|")
    local letters = 0
    for k = 1, #carried do letters = letters + #carried[k] end
    total = (total + readLevel + readGold % 1000 + readX + readY * 2 + letters + #carried + #record) % 1000000
  end
  return total
end

local Actor = {}
Actor.__index = Actor
function Actor.new()
  return setmetatable({state = "idle", hp = 100, heat = 0.0, counts = {}}, Actor)
end
function Actor:hit(damage)
  self.hp = self.hp - damage
  self.counts.hits = self.counts.hits + 1
  if self.hp < 30 then self.state = "hurt" end
  if self.hp < 0 then self.hp = 0 end
  return self.hp
end
function Actor:rest(frame)
  self.hp = self.hp + 5
  if self.hp > 100 then
    self.hp = 100
    self.state = "idle"
  end
  self.heat = self.heat * 0.5
  self.counts.rests = self.counts.rests + 1
  return #self.state
end
function Actor:act(frame)
  self.heat = self.heat + 1.5
  if self.heat > 10.0 then
    self.state = "tired"
    self.counts.tired = self.counts.tired + 1
  end
  return self.counts.hits + #self.state
end

function actors(n)
  local a, b = Actor.new(), Actor.new()
  b.hp = 80
  a.counts.hits, a.counts.rests, a.counts.tired = 0, 0, 0
  b.counts.hits, b.counts.rests, b.counts.tired = 0, 0, 0
  local total = 0
  for frame = 1, n do
    if frame % 3 == 0 then
      total = total + a:hit(frame % 17) + b:hit(frame % 11)
    else
      total = total + a:rest(frame) + b:rest(frame)
    end
    total = (total + a:act(frame) + b:act(frame)) % 1000000
  end
  return total + a.counts.hits + b.counts.rests + a.counts.tired + #a.state + b.hp
end

local Drone = {}
Drone.__index = Drone
function Drone.new() return setmetatable({x = 0, y = 0, charge = 50, trips = 0}, Drone) end
function Drone:drain(cost)
  self.charge = self.charge - cost
  if self.charge < 0 then self.charge = 0 end
  return self.charge
end
function Drone:move(dx, dy)
  self.x = (self.x + dx) % 640
  self.y = (self.y + dy) % 480
  return self:drain(1)
end
function Drone:tick(frame)
  if self.charge == 0 then
    self.charge = 50
    self.trips = self.trips + 1
    return 0
  end
  local left = self:move(frame % 7, frame % 5)
  if left % 10 == 0 then left = self:drain(2) end
  return left
end

function drones(n)
  local all = {}
  for k = 0, 15 do
    local d = Drone.new()
    d.x = k * 40
    d.charge = 20 + k * 3
    all[k + 1] = d
  end
  local total = 0
  for frame = 1, n do
    for k = 0, 15 do total = total + all[k + 1]:tick(frame + k) end
    total = total % 1000000
  end
  for k = 0, 15 do total = total + all[k + 1].trips + all[k + 1].x + all[k + 1].y end
  return total
end

function talkTree(n)
  local speakers = {"elder", "guard", "smith", "child"}
  local words = {"Hello there.", "The road is long.", "Mind the wolves!", "Buy something?", "Go away.", "A fine day."}
  local nodes = {}
  for k = 0, 11 do
    local speaker = speakers[k % 4 + 1]
    nodes[k + 1] = {speaker = speaker, line = words[k % 6 + 1], answerA = "Tell me more about " .. speaker,
                    answerB = "Bye", nextA = (k * 5 + 1) % 12, nextB = (k + 7) % 12, reward = k % 3}
  end
  local at, seed, heard, gold = 0, 13, 0, 0
  for step = 1, n do
    seed = (seed * 75 + 74) % 65537
    local node = nodes[at + 1]
    heard = heard + #node.line
    if node.speaker == "smith" then gold = gold + node.reward * 2 end
    if seed % 3 == 0 then
      heard = heard + #node.answerB
      at = node.nextB
    else
      heard = heard + #node.answerA
      gold = gold + node.reward
      at = node.nextA
    end
  end
  return heard % 1000000 + gold + at
end

function shop(n)
  local names = {"apple", "bread", "cheese", "dagger", "elixir", "feather", "gloves", "helmet", "ink", "jewel",
                 "kettle", "lantern", "mirror", "needle"}
  local wares, count = {}, 0
  for k = 0, 9 do
    wares[names[k + 1]] = {name = names[k + 1], price = 5 + k * 3, stock = 4 + k % 5, sold = 0}
    count = count + 1
  end
  local seed, money, missed = 31, 1000, 0
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    local name = names[seed % 14 + 1]
    local w = wares[name]
    if w == nil then
      missed = missed + 1
      if missed % 3 == 0 then
        wares[name] = {name = name, price = 7 + seed % 11, stock = 3, sold = 0}
        count = count + 1
      end
    elseif seed % 4 == 0 then
      w.stock = w.stock + 2
      money = money - w.price
    else
      w.stock = w.stock - 1
      w.sold = w.sold + 1
      money = money + w.price
      if w.stock == 0 then
        wares[name] = nil
        count = count - 1
      end
    end
    money = math.fmod(money, 1000000)
  end
  local worth = 0
  for _, w in pairs(wares) do worth = worth + w.stock * w.price + w.sold + #w.name end
  return money + worth * 7 + missed + count
end

function tweens(n)
  local values = {}
  for k = 1, 16 do values[k] = 0.0 end
  local running = {}
  local seed, finished = 5, 0
  for frame = 1, n do
    seed = (seed * 75 + 74) % 65537
    if seed % 4 == 0 then
      local target = seed % 16
      running[#running + 1] = {target = target, start = values[target + 1], stop = (seed % 200) * 0.5,
                               speed = 0.02 + (seed % 7) * 0.01, t = 0.0}
    end
    local k = 1
    while k <= #running do
      local tw = running[k]
      tw.t = tw.t + tw.speed
      local f = tw.t
      if f > 1.0 then f = 1.0 end
      local eased = f * f * (3.0 - 2.0 * f)
      values[tw.target + 1] = tw.start + (tw.stop - tw.start) * eased
      if tw.t >= 1.0 then
        table.remove(running, k)
        finished = finished + 1
      else
        k = k + 1
      end
    end
  end
  local sum = 0.0
  for k = 1, 16 do sum = sum + values[k] end
  return rounded(sum * 10.0) + finished * 1000 + #running
end

function console(n)
  local lines = {"go north 3", "take lamp", "go east 12", "look", "say hello to all of you", "take key", "use key door",
                 "drop lamp", "wait 5", "go south 4", "take coin", "go west 9", "inventory", "use lamp cave"}
  local carried = setmetatable({}, {__index = function() return 0 end})
  local x, y, said, waited, opened, looked = 0, 0, 0, 0, 0, 0
  for step = 0, n - 1 do
    local words = separated(lines[(step * 5) % 14 + 1], " ")
    local verb = words[1]
    if verb == "go" then
      local way = words[2]
      local steps = tonumber(words[3])
      if way == "north" then
        y = y + steps
      elseif way == "south" then
        y = y - steps
      elseif way == "east" then
        x = x + steps
      else
        x = x - steps
      end
    elseif verb == "take" then
      carried[words[2]] = carried[words[2]] + 1
    elseif verb == "drop" then
      if carried[words[2]] > 0 then carried[words[2]] = carried[words[2]] - 1 end
    elseif verb == "use" then
      if carried[words[2]] > 0 then opened = opened + #words[3] end
    elseif verb == "say" then
      for k = 2, #words do said = said + #words[k] end
    elseif verb == "wait" then
      waited = waited + tonumber(words[2])
    elseif verb == "look" then
      looked = looked + 1
    else
      looked = looked + carried["lamp"] + carried["key"] + carried["coin"]
    end
  end
  return math.fmod(x + y * 3 + said + waited + opened + looked, 1000000) + carried["coin"] % 1000
end

function scoreboard(n)
  local names = {"ada", "bea", "cal", "dot", "eli", "flo", "gil", "hux", "ivy"}
  local board = {}
  local seed, total = 77, 0
  for round = 1, n do
    seed = (seed * 75 + 74) % 65537
    local e = {name = names[seed % 9 + 1], score = seed % 1000}
    local at = #board
    while at > 0 do
      if board[at].score >= e.score then break end
      at = at - 1
    end
    if at < 10 then
      table.insert(board, at + 1, e)
      if #board > 10 then table.remove(board, 11) end
    end
    total = (total + board[1].score + #board[#board].name) % 1000000
  end
  return total
end

function npcStates(n)
  local npcs, timers = {}, {}
  local names = {"ork", "elf", "imp", "bat", "rat", "owl"}
  for k = 0, 5 do
    npcs[k + 1] = {name = names[k + 1], state = "idle", hp = 50, x = k * 10}
    timers[names[k + 1]] = k + 1
  end
  local changes, total = 0, 0
  for tick = 1, n do
    for k = 0, 5 do
      local a = npcs[k + 1]
      local name = a.name
      timers[name] = timers[name] - 1
      if timers[name] <= 0 then
        changes = changes + 1
        if a.state == "idle" then
          a.state = "walk"
          timers[name] = 3 + k
        elseif a.state == "walk" then
          if a.hp < 20 then a.state = "sleep" else a.state = "fight" end
          timers[name] = 2 + (tick + k) % 4
        elseif a.state == "fight" then
          a.state = "idle"
          timers[name] = 4
        else
          a.hp = 50
          a.state = "idle"
          timers[name] = 6
        end
      end
      if a.state == "walk" then
        a.x = (a.x + 1) % 100
      elseif a.state == "fight" then
        a.hp = a.hp - 3
      end
      total = total + #a.state
    end
    total = total % 1000000
  end
  for k = 1, 6 do total = total + npcs[k].x + npcs[k].hp + timers[names[k]] end
  return total + changes
end

function sparkPool(n)
  local pool = {}
  for k = 1, 128 do pool[k] = {x = 0.0, y = 0.0, vx = 0.0, vy = 0.0, life = 0} end
  local cursor, seed, spawned, lost, landed = 0, 9, 0, 0, 0
  for frame = 1, n do
    for burst = 1, 3 do
      seed = (seed * 75 + 74) % 65537
      local tries = 0
      while tries < 128 and pool[cursor + 1].life > 0 do
        cursor = (cursor + 1) % 128
        tries = tries + 1
      end
      if tries < 128 then
        local s = pool[cursor + 1]
        s.x = 50.0
        s.y = 0.0
        s.vx = (seed % 21 - 10) * 0.1
        s.vy = (seed % 13) * 0.2
        s.life = 20 + seed % 40
        spawned = spawned + 1
      else
        lost = lost + 1
      end
    end
    for k = 1, 128 do
      local s = pool[k]
      if s.life > 0 then
        s.x = s.x + s.vx
        s.y = s.y + s.vy
        s.vy = s.vy - 0.05
        s.life = s.life - 1
        if s.y < 0.0 then
          s.life = 0
          landed = landed + 1
        end
      end
    end
  end
  local sum = 0.0
  for k = 1, 128 do
    if pool[k].life > 0 then sum = sum + pool[k].x end
  end
  return rounded(sum) + spawned + lost * 7 + landed * 3
end

function pathWalk(n)
  local path = {}
  for k = 0, 23 do path[k + 1] = {x = ((k * 37) % 50) + 0.0, y = ((k * 11) % 30) * 1.5} end
  local lengths = {}
  for k = 0, 23 do
    local j = (k + 1) % 24
    local dx = path[j + 1].x - path[k + 1].x
    local dy = path[j + 1].y - path[k + 1].y
    lengths[k + 1] = math.sqrt(dx * dx + dy * dy) + 0.001
  end
  local segment, along = {}, {}
  for w = 0, 7 do
    segment[w + 1] = w * 3
    along[w + 1] = 0.0
  end
  local sumX, sumY = 0.0, 0.0
  for step = 1, n do
    for w = 0, 7 do
      local moved = along[w + 1] + 0.25 + w * 0.125
      local s = segment[w + 1]
      while moved >= lengths[s + 1] do
        moved = moved - lengths[s + 1]
        s = (s + 1) % 24
      end
      segment[w + 1] = s
      along[w + 1] = moved
      local f = moved / lengths[s + 1]
      local a, b = path[s + 1], path[(s + 1) % 24 + 1]
      sumX = sumX + (a.x + (b.x - a.x) * f)
      sumY = sumY + (a.y + (b.y - a.y) * f)
    end
  end
  return rounded(sumX / n) + rounded(sumY / n) * 1000 + segment[8]
end

function lifeGrid(n)
  local grid = {}
  for y = 0, 31 do
    local row = {}
    for x = 0, 31 do
      if (x * 7 + y * 3 + x * y) % 5 < 2 then row[x + 1] = 1 else row[x + 1] = 0 end
    end
    grid[y + 1] = row
  end
  local births = 0
  for gen = 1, n do
    local next = {}
    for y = 0, 31 do
      local up, mid, down = grid[(y + 31) % 32 + 1], grid[y + 1], grid[(y + 1) % 32 + 1]
      local row = {}
      for x = 0, 31 do
        local left, right = (x + 31) % 32 + 1, (x + 1) % 32 + 1
        local around = up[left] + up[x + 1] + up[right] + mid[left] + mid[right] + down[left] + down[x + 1] + down[right]
        local cell = mid[x + 1]
        if around == 3 or (cell == 1 and around == 2) then
          row[x + 1] = 1
          if cell == 0 then births = births + 1 end
        else
          row[x + 1] = 0
        end
      end
      next[y + 1] = row
    end
    grid = next
  end
  local alive = 0
  for y = 0, 31 do
    for x = 0, 31 do alive = alive + grid[y + 1][x + 1] * (x + y + 1) end
  end
  return alive + births
end

function saveState(n)
  local names = {"knight", "archer", "mage", "thief", "cleric", "bard"}
  local units = {}
  for k = 0, 5 do
    units[k + 1] = {name = names[k + 1], hp = 40 + k * 9, x = k * 12.5, y = (k * k) * 0.75, level = 1}
  end
  local total = 0
  for turn = 1, n do
    local pieces = {}
    for k = 1, 6 do
      local u = units[k]
      pieces[#pieces + 1] = u.name .. "," .. string.format("%04d", u.hp) .. "," .. string.format("%06d", rounded(u.x * 100.0)) ..
                            "," .. string.format("%06d", rounded(u.y * 100.0)) .. "," .. string.format("%02X", u.level) .. ";"
    end
    local text = table.concat(pieces)
    local records = separated(text, ";")
    local loaded = {}
    for k = 1, 6 do
      local fields = separated(records[k], ",")
      loaded[k] = {name = fields[1], hp = tonumber(fields[2]), x = tonumber(fields[3]) * 0.01,
                   y = tonumber(fields[4]) * 0.01, level = units[k].level}
    end
    for k = 0, 5 do
      local u = loaded[k + 1]
      u.x = u.x + ((turn + k) % 5) * 0.5
      if u.x > 200.0 then
        u.x = u.x - 200.0
        u.level = u.level + 1
      end
      u.hp = (u.hp + turn % 7) % 1000
    end
    units = loaded
    total = (total + #text + units[turn % 6 + 1].hp) % 1000000
  end
  return total + units[1].level + rounded(units[6].x)
end

gFlags, gEvents = {}, 0

local function raiseFlag(which)
  local kind = which % 3
  if kind == 0 then
    gFlags.door = gFlags.door + 1
  elseif kind == 1 then
    gFlags.key = which % 7
  else
    gFlags.alarm = 1 - gFlags.alarm
  end
  gEvents = gEvents + 1
  return gFlags.door
end

local function frameFlags(frame)
  local seen = 0
  if gFlags.alarm == 1 then seen = seen + 3 end
  if gFlags.key > 3 then seen = seen + gFlags.key end
  seen = seen + (gFlags.door + frame) % 5
  return seen
end

function flags(n)
  gFlags = {door = 0, key = 0, alarm = 0, level = 1}
  gEvents = 0
  local total = 0
  for frame = 1, n do
    if frame % 5 == 0 then total = total + raiseFlag(frame) end
    total = (total + frameFlags(frame)) % 1000000
  end
  local count = 0
  for _ in pairs(gFlags) do count = count + 1 end
  return total + gEvents + count
end

gEnemyX, gEnemyV, gEnemyHp = {}, {}, {}

local function spawnEnemies(count)
  gEnemyX, gEnemyV, gEnemyHp = {}, {}, {}
  for k = 0, count - 1 do
    gEnemyX[k + 1] = k * 10.0
    gEnemyV[k + 1] = 0.5 + (k % 5) * 0.25
    gEnemyHp[k + 1] = 20 + k % 7
  end
  return count
end

local function stepEnemy(k, frame)
  local x = gEnemyX[k + 1] + gEnemyV[k + 1]
  if x > 640.0 then
    x = x - 640.0
    gEnemyHp[k + 1] = gEnemyHp[k + 1] - 1
  end
  gEnemyX[k + 1] = x
  if gEnemyHp[k + 1] <= 0 then
    gEnemyHp[k + 1] = 20 + (k + frame) % 7
    return 1
  end
  return 0
end

function enemies(n)
  local count = spawnEnemies(64)
  local respawns = 0
  for frame = 1, n do
    for k = 0, count - 1 do respawns = respawns + stepEnemy(k, frame) end
  end
  local hp = 0
  for i = 1, #gEnemyHp do hp = hp + gEnemyHp[i] end
  return respawns * 1000 + hp + rounded(gEnemyX[4])
end

local Squad = {}
Squad.__index = Squad

function Squad:enlist(count)
  for _ = 1, count do
    self.seed = (self.seed * 1103 + 12345) % 65536
    self.hp[#self.hp + 1] = 20 + self.seed % 40
    self.armor[#self.armor + 1] = self.seed % 5
  end
end

function Squad:volley(damage)
  local dealt = 0
  local hp, armor = self.hp, self.armor
  for i = 1, #hp do
    local hit = damage - armor[i]
    if hit > 0 then
      hp[i] = hp[i] - hit
      dealt = dealt + hit
    end
  end
  local j = 1
  while j <= #hp do
    if hp[j] <= 0 then
      table.remove(hp, j)
      table.remove(armor, j)
      self.lost = self.lost + 1
    else
      j = j + 1
    end
  end
  return dealt
end

function Squad:strongest()
  local best = 0
  local hp = self.hp
  for i = 1, #hp do
    if hp[i] > best then best = hp[i] end
  end
  for i = 1, #hp do
    if hp[i] == best then return i - 1 end
  end
  return -1
end

function squad(n)
  local s = setmetatable({hp = {}, armor = {}, lost = 0, seed = 7}, Squad)
  s:enlist(40)
  local total = 0
  for frame = 1, n do
    total = (total + s:volley(3 + frame % 7)) % 1000000
    if #s.hp < 30 then s:enlist(10) end
    local at = s:strongest()
    if at > 0 then
      s.hp[1], s.hp[at + 1] = s.hp[at + 1], s.hp[1]
      s.armor[1], s.armor[at + 1] = s.armor[at + 1], s.armor[1]
    end
  end
  return total + s.lost * 10 + #s.hp
end

local Pacer = {}
Pacer.__index = Pacer

function Pacer:step(dx, dy)
  self.x = self.x + dx * self.speed
  self.y = self.y + dy * self.speed
  if self.x > 1000 then self.x = self.x - 2000 end
  if self.y > 1000 then self.y = self.y - 2000 end
  return self.x + self.y
end

function Pacer:distance(tx, ty)
  local dx, dy = self.x - tx, self.y - ty
  if dx < 0 then dx = -dx end
  if dy < 0 then dy = -dy end
  return dx + dy
end

local Strider = setmetatable({}, {__index = Pacer})
Strider.__index = Strider

function Strider:rest()
  self.stamina = self.stamina + 3
  return self.stamina % 1000
end

local Warden = setmetatable({}, {__index = Strider})
Warden.__index = Warden

-- The remainder of a division whose quotient is cut toward zero, as the script's % gives it.
local function truncatedRemainder(a, b) return math.fmod(a, b) end

function patrol(n)
  local w = setmetatable({x = 0, y = 0, speed = 1, stamina = 100}, Strider)
  local g = setmetatable({x = 0, y = 0, speed = 2, stamina = 100, alert = 0}, Warden)
  local guards = {}
  for k = 0, 7 do
    guards[k + 1] = setmetatable({x = k * 50, y = 0, speed = k % 3 + 1, stamina = 100, alert = 0}, Warden)
  end
  local total = 0
  for frame = 1, n do
    total = total + w:step(1, frame % 3) + g:step(frame % 5, 1)
    if g:distance(w.x, w.y) < 300 then
      g.alert = g.alert + 1
      total = total + g:rest()
    end
    local e = guards[frame % 8 + 1]
    e.x = e.x + e.speed
    e.y = e.y - 1
    if e.x > 1000 then e.x = e.x - 2000 end
    total = total + truncatedRemainder(e.x, 11) + truncatedRemainder(e.y, 13)
    total = truncatedRemainder(total, 1000000)
  end
  return total + g.alert + w.stamina + g.stamina % 1000
end

local function trooperHp(troops, i) return troops[i + 1].hp end
local function trooperX(troops, i) return troops[i + 1].x end
local function trooperName(troops, i) return troops[i + 1].name end
local function trooperScore(scores, i) return scores[i + 1] end

function troopGetters(n)
  local troops, scores = {}, {}
  for k = 0, 31 do
    troops[k + 1] = {hp = 50 + k, x = k * 1.5, name = "t" .. tostring(k % 10)}
    scores[k + 1] = 0
  end
  local total = 0
  for frame = 1, n do
    local k = frame % 32
    local hp = trooperHp(troops, k)
    if hp > 10 then
      troops[k + 1].hp = hp - 3
    else
      troops[k + 1].hp = hp + 90
    end
    troops[k + 1].x = troops[k + 1].x + 0.5
    if trooperX(troops, k) > 100.0 then
      troops[k + 1].x = troops[k + 1].x - 100.0
    end
    scores[k + 1] = scores[k + 1] + #trooperName(troops, k) + hp % 7
    total = total + trooperHp(troops, k) + rounded(trooperX(troops, k)) + trooperScore(scores, k) % 13
    total = total % 1000000
  end
  return total
end

function craft(n)
  local items = {"wood", "stone", "iron", "string", "cloth", "gem", "herb", "water"}
  local products = {"axe", "bow", "robe", "potion", "ring", "sword"}
  local recipes, inventory, kinds = {}, {}, 0
  for k = 0, 5 do
    local r = {name = products[k + 1], makes = 1 + k % 2, crafted = 0, needs = {}}
    for j = 0, 2 do r.needs[items[(k * 3 + j * 2) % 8 + 1]] = 1 + (k + j) % 3 end
    recipes[products[k + 1]] = r
    inventory[products[k + 1]] = 0
    kinds = kinds + 1
  end
  for k = 0, 7 do
    inventory[items[k + 1]] = 5
    kinds = kinds + 1
  end
  local seed, made, failed = 17, 0, 0
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    if seed % 3 == 0 then
      local item = items[seed % 8 + 1]
      inventory[item] = inventory[item] + 1 + seed % 4
    else
      local want = products[seed % 6 + 1]
      local r = recipes[want]
      local ok = true
      for need, count in pairs(r.needs) do
        if inventory[need] < count then
          ok = false
          break
        end
      end
      if ok then
        for need, count in pairs(r.needs) do inventory[need] = inventory[need] - count end
        r.crafted = r.crafted + r.makes
        inventory[want] = inventory[want] + r.makes
        made = made + 1
      else
        failed = failed + 1
      end
    end
  end
  local worth = 0
  for k = 0, 5 do worth = worth + recipes[products[k + 1]].crafted * (k + 1) + inventory[products[k + 1]] end
  for k = 0, 7 do worth = worth + inventory[items[k + 1]] * 3 end
  return made * 1000 + failed + worth % 100000 + kinds
end

-- Slots of work at even indices hold Reals, the others Integers; a Real stored into an Integer
-- slot is rounded as the script's Integer elements round it.
local function splineKnotSum(knots, i)
  return knots[i + 1] + knots[i + 2]
end

local function splineKnotsFor(n)
  local out = {0, 2, 3, 5}
  out[5] = n % 7
  return out
end

local function splineInto(work, k, v)
  if k % 2 == 0 then
    work[k + 1] = v + 0.0
  elseif math.type(v) == "float" then
    work[k + 1] = rounded(v)
  else
    work[k + 1] = v
  end
end

function spline(n)
  local knots, work = {}, {}
  for k = 0, 15 do
    if k % 3 == 0 then knots[k + 1] = k * 0.75 + 0.5 else knots[k + 1] = k * 2 - 5 end
    if k % 2 == 0 then work[k + 1] = 0.0 else work[k + 1] = 0 end
  end
  local total, acc = 0, 0.0
  for frame = 1, n do
    local s = frame % 13
    for k = 0, 15 do
      splineInto(work, k, knots[(k + s) % 16 + 1])
    end
    for k = 0, 15 do
      splineInto(work, k, work[k + 1] * 1.5)
    end
    splineInto(work, s, work[s + 1] + 2.5)
    for k = 0, 14 do
      acc = acc * 0.5 + splineKnotSum(work, k)
    end
    knots[s + 1] = knots[s + 1] + 1
    local i = splineKnotsFor(frame)[5]
    total = (total * 3 + rounded(acc) + i + rounded(work[s + 1])) % 1000003
  end
  return total
end

-- Condition lines read by recursive descent; the read position is shared by the parsing functions.
local exprText, exprPos, exprVars
local exprSum

local function exprChar()
  return string.byte(exprText, exprPos + 1) or 0
end

local function exprSpaces()
  while exprChar() == 32 do exprPos = exprPos + 1 end
end

local function exprFactor()
  exprSpaces()
  local c = exprChar()
  if c == 40 then
    exprPos = exprPos + 1
    local inner = exprSum()
    exprSpaces()
    exprPos = exprPos + 1
    return inner
  elseif c == 45 then
    exprPos = exprPos + 1
    return -exprFactor()
  elseif c >= 97 and c <= 122 then
    local from = exprPos
    while exprChar() >= 97 and exprChar() <= 122 do exprPos = exprPos + 1 end
    return exprVars[string.sub(exprText, from + 1, exprPos)]
  end
  local value = 0
  while c >= 48 and c <= 57 do
    value = value * 10 + c - 48
    exprPos = exprPos + 1
    c = exprChar()
  end
  return value
end

local function exprProduct()
  local value = exprFactor()
  while true do
    exprSpaces()
    if exprChar() ~= 42 then break end
    exprPos = exprPos + 1
    value = value * exprFactor()
  end
  return value
end

exprSum = function()
  local value = exprProduct()
  while true do
    exprSpaces()
    local c = exprChar()
    if c == 43 then
      exprPos = exprPos + 1
      value = value + exprProduct()
    elseif c == 45 then
      exprPos = exprPos + 1
      value = value - exprProduct()
    else
      break
    end
  end
  return value
end

function exprEval(n)
  local lines = {"1 + 2 * 3", "(hp - 4) * 2 + gold", "-(x + 3) * (2 + y) - 7", "gold * 3 - hp * (x - 1)",
                 "((1 + 2) * (3 + 4) - level) * 2", "hp + gold + x + y + level", "12 * (y - x) + 100",
                 "-level * -3 + (hp - gold)"}
  local vars = {hp = 40, gold = 25, level = 3, x = 0, y = 0}
  local total = 0
  for i = 0, n - 1 do
    exprText, exprPos, exprVars = lines[i % 8 + 1], 0, vars
    local value = exprSum()
    total = (total + value + 10000 + exprPos) % 1000000
    vars.x = i % 13
    vars.y = i * 7 % 11
  end
  return total
end

-- The shortest walk on a grid of walls: a binary heap of open nodes, the best costs under "x,y" keys.
local function openPush(heap, f, g, x, y)
  heap[#heap + 1] = {f = f, g = g, x = x, y = y}
  local at = #heap
  while at > 1 do
    local up = at // 2
    if heap[up].f <= heap[at].f then break end
    heap[up], heap[at] = heap[at], heap[up]
    at = up
  end
end

local function openDropTop(heap)
  local last = #heap
  heap[1] = heap[last]
  heap[last] = nil
  last = last - 1
  local at = 1
  while true do
    local left = at * 2
    if left > last then break end
    local pick = left
    if left + 1 <= last and heap[left + 1].f < heap[left].f then pick = left + 1 end
    if heap[at].f <= heap[pick].f then break end
    heap[at], heap[pick] = heap[pick], heap[at]
    at = pick
  end
end

function gridSearch(n)
  local walls = {}
  for y = 0, 23 do
    for x = 0, 23 do
      local wall = 0
      if x % 4 == 2 and y % 6 ~= x // 4 % 6 then wall = 1 end
      walls[#walls + 1] = wall
    end
  end
  local dx = {1, 0, -1, 0}
  local dy = {0, 1, 0, -1}
  local total = 0
  for pass = 0, n - 1 do
    local gx = 23 - pass % 4 * 2
    local gy = 23 - pass % 5
    local heap = {}
    local best = setmetatable({}, {__index = function() return 1000000 end})
    openPush(heap, gx + gy, 0, 0, 0)
    best["0,0"] = 0
    local found, expanded = -1, 0
    while #heap > 0 do
      local top = heap[1]
      local cx, cy, cg = top.x, top.y, top.g
      openDropTop(heap)
      if cx == gx and cy == gy then
        found = cg
        break
      end
      if cg <= best[cx .. "," .. cy] then
        expanded = expanded + 1
        for d = 1, 4 do
          local nx, ny = cx + dx[d], cy + dy[d]
          if nx >= 0 and ny >= 0 and nx < 24 and ny < 24 and walls[ny * 24 + nx + 1] == 0 then
            local key = nx .. "," .. ny
            local ng = cg + 1
            if ng < best[key] then
              best[key] = ng
              openPush(heap, ng + math.abs(gx - nx) + math.abs(gy - ny), ng, nx, ny)
            end
          end
        end
      end
    end
    total = (total + found * 100 + expanded) % 1000000
  end
  return total
end

-- A turn-based battle of Real strengths, each blow told in a log that keeps the last eight lines.
function battle(n)
  local names = {"Knight", "Rogue", "Mage", "Troll", "Archer", "Golem"}
  local fighters = {}
  for k = 0, 5 do
    fighters[k + 1] = {name = names[k + 1], hp = 0.0, attack = 8.0 + (k * 3 % 7), armor = 0.1 + (k % 3) * 0.15,
                       speed = 3 + k * 5 % 6, wins = 0}
  end
  local log = {}
  local seed, total = 11, 0
  for round = 1, n do
    local a = round % 6
    local b = (round * 5 + 1) % 6
    if a == b then b = (b + 1) % 6 end
    local fa, fb = fighters[a + 1], fighters[b + 1]
    if fb.speed > fa.speed then fa, fb = fb, fa end
    fa.hp, fb.hp = 100.0, 100.0
    local turn = 0
    while fa.hp > 0.0 and fb.hp > 0.0 do
      local hitter, target = fa, fb
      if turn % 2 == 1 then hitter, target = fb, fa end
      seed = (seed * 75 + 74) % 65537
      local damage = hitter.attack * (1.0 - target.armor) + (seed % 10) * 0.5
      if seed % 13 == 0 then
        damage = damage * 2.0
        log[#log + 1] = hitter.name .. " crits " .. target.name .. " for " .. rounded(damage)
      else
        log[#log + 1] = hitter.name .. " hits " .. target.name .. " for " .. rounded(damage)
      end
      if #log > 8 then table.remove(log, 1) end
      target.hp = target.hp - damage
      turn = turn + 1
    end
    local winner = fb
    if fa.hp > 0.0 then winner = fa end
    winner.wins = winner.wins + 1
    log[#log + 1] = winner.name .. " wins after " .. turn .. " turns"
    table.remove(log, 1)
    total = (total + turn * 7 + #log[#log]) % 1000000
  end
  for k = 0, 5 do total = total + fighters[k + 1].wins * (k + 1) end
  for k = 1, #log do total = total + #log[k] end
  return total
end

-- A scene graph walked by recursion with the parent's transform passed down.
local function sceneWalk(nodes, at, px, py, pa, ps)
  local node = nodes[at + 1]
  local c, s = math.cos(pa), math.sin(pa)
  local wx = px + (node.x * c - node.y * s) * ps
  local wy = py + (node.x * s + node.y * c) * ps
  local wa = pa + node.angle
  local ws = ps * node.scale
  local sum = wx + wy * 0.5
  local children = node.children
  for k = 1, #children do sum = sum + sceneWalk(nodes, children[k], wx, wy, wa, ws) end
  return sum
end

function sceneGraph(n)
  local nodes = {}
  for i = 0, 39 do
    nodes[i + 1] = {x = (i % 5) * 4.0 + 1.0, y = (i % 3) * 2.0, angle = 0.0, scale = 0.9 + (i % 4) * 0.05,
                    children = {}}
    if i > 0 then
      local children = nodes[(i - 1) // 3 + 1].children
      children[#children + 1] = i
    end
  end
  local total = 0.0
  for frame = 1, n do
    for i = 0, 39 do nodes[i + 1].angle = ((frame + i) % 60) * 0.01 * (i % 3 - 1) end
    total = total + sceneWalk(nodes, 0, 0.0, 0.0, 0.0, 1.0)
    if total > 100000.0 then total = total - 100000.0 end
  end
  return rounded(total * 10.0)
end

-- Input events in a ring buffer, drained a few a frame; the last keys matched against combos.
function ringEvents(n)
  local kinds, codes = {}, {}
  for k = 1, 64 do kinds[k], codes[k] = 0, 0 end
  local history = {}
  for k = 1, 8 do history[k] = -1 end
  local pressed = {0, 0, 0, 0, 0}
  local combos = {}
  for c = 0, 5 do
    local combo = {}
    for j = 0, 3 do combo[j + 1] = (c * 3 + j * (c + 1)) % 5 end
    combos[c + 1] = combo
  end
  local head, tail, queued, historyAt = 0, 0, 0, 0
  local dropped, matched, moved, held = 0, 0, 0, 0
  local seed = 7
  for frame = 1, n do
    seed = (seed * 75 + 74) % 65537
    for k = 1, seed % 6 do
      if queued < 64 then
        kinds[tail + 1] = (seed + k) % 3
        codes[tail + 1] = (seed // 7 + k * 3) % 5
        tail = (tail + 1) % 64
        queued = queued + 1
      else
        dropped = dropped + 1
      end
    end
    local took = 0
    local budget = seed // 5 % 5
    while queued > 0 and took < budget do
      local kind, code = kinds[head + 1], codes[head + 1]
      head = (head + 1) % 64
      queued = queued - 1
      took = took + 1
      if kind == 0 then
        pressed[code + 1] = 1
        history[historyAt + 1] = code
        historyAt = (historyAt + 1) % 8
        for c = 1, #combos do
          local combo = combos[c]
          local same = true
          for j = 0, 3 do
            if history[(historyAt + 4 + j) % 8 + 1] ~= combo[j + 1] then
              same = false
              break
            end
          end
          if same then matched = matched + c end
        end
      elseif kind == 1 then
        pressed[code + 1] = 0
      else
        moved = moved + code
      end
    end
    for k = 1, 5 do held = held + pressed[k] end
  end
  return (matched * 1000 + dropped * 10 + moved + held + queued) % 100000000
end

-- A weighted loot table: rolls found by a binary search in the running sums, finds counted by name.
local function lootPick(sums, roll)
  local low, high = 1, #sums
  while low < high do
    local middle = (low + high) // 2
    if sums[middle] > roll then high = middle else low = middle + 1 end
  end
  return low
end

function loot(n)
  local names = {"coin", "bone", "herb", "arrow", "bread", "gem", "ring", "scroll", "potion", "shield", "crown", "relic"}
  local table_ = {}
  for k = 0, 11 do table_[k + 1] = {name = names[k + 1], weight = 40 - k * 3, value = k * k + 1} end
  local sums = {}
  local all = 0
  for k = 1, 12 do
    all = all + table_[k].weight
    sums[k] = all
  end
  local found = setmetatable({}, {__index = function() return 0 end})
  local seed, dry, gold = 3, 0, 0
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    local thing = table_[lootPick(sums, seed % all)]
    found[thing.name] = found[thing.name] + 1
    gold = (gold + thing.value) % 1000000
    if thing.value >= 50 then
      dry = 0
    else
      dry = dry + 1
      if dry % 25 == 0 then
        local changed = table_[12 - dry // 25 % 3]
        changed.weight = changed.weight + 1
        all = 0
        for k = 1, 12 do
          all = all + table_[k].weight
          sums[k] = all
        end
      end
    end
  end
  local total = gold
  for k = 0, 11 do total = (total + found[names[k + 1]] * (k + 1) + table_[k + 1].weight) % 1000000 end
  return total
end

-- A party sorted by names (then levels) with an insertion sort by swaps.
function nameSort(n)
  local syllables = {"ka", "ro", "mi", "ta", "zen", "lu", "a", "vor"}
  local seed, total = 5, 0
  for pass = 1, n do
    local party = {}
    for k = 1, 40 do
      seed = (seed * 75 + 74) % 65537
      party[k] = {name = syllables[seed % 8 + 1] .. syllables[seed // 8 % 8 + 1] .. syllables[seed // 64 % 8 + 1],
                  level = seed % 50}
    end
    for i = 2, 40 do
      local j = i
      while j > 1 do
        local a, b = party[j - 1], party[j]
        if a.name < b.name then break end
        if a.name == b.name and a.level <= b.level then break end
        party[j - 1], party[j] = b, a
        j = j - 1
      end
    end
    total = (total + #party[1].name + party[40].level + string.byte(party[21].name, 1) + party[pass % 40 + 1].level)
            % 1000000
  end
  return total
end

gQuests, gQuestLog, gQuestFlags = {}, {}, {}

local function addQuest(k)
  gQuests[#gQuests + 1] = {title = "quest" .. tostring(k), state = "open", step = 0, goal = 2 + k % 5,
                           reward = 10 * (k % 4 + 1)}
  return #gQuests
end

local function questFlag(name) return gQuestFlags[name] end

local function logLine(i) return gQuestLog[i + 1] end

local function advanceQuests(frame)
  local gained = 0
  for i = 1, #gQuests do
    local q = gQuests[i]
    if q.state == "open" then
      if (frame + i - 1) % 3 == 0 then
        q.step = q.step + 1
        if q.step >= q.goal then
          q.state = "done"
          gQuestFlags.finished = gQuestFlags.finished + 1
          gQuestLog[#gQuestLog + 1] = q.title .. " done"
          gained = gained + q.reward
        end
      end
    elseif questFlag("finished") > 6 then
      q.state = "open"
      q.step = 0
      gQuestFlags.finished = gQuestFlags.finished - 1
      gQuestFlags.reopened = gQuestFlags.reopened + 1
    end
  end
  return gained
end

local function trimQuestLog(keep)
  local cut = 0
  while #gQuestLog > keep do
    cut = cut + #logLine(0)
    table.remove(gQuestLog, 1)
  end
  return cut
end

function questLog(n)
  gQuests, gQuestLog = {}, {}
  gQuestFlags = {finished = 0, reopened = 0}
  for k = 0, 11 do addQuest(k) end
  local total = 0
  for frame = 1, n do
    total = total + advanceQuests(frame)
    if frame % 8 == 0 then total = total + trimQuestLog(4) end
    if #gQuestLog > 0 then total = total + #logLine(#gQuestLog - 1) end
    total = total % 1000000
  end
  local steps = 0
  for i = 1, #gQuests do steps = steps + gQuests[i].step * i end
  return total + steps + questFlag("reopened") + #gQuestLog
end

local Level = {}
Level.__index = Level

function Level:spawn(count)
  for _ = 1, count do
    self.seed = (self.seed * 1103 + 12345) % 65536
    local f = {name = "foe" .. tostring(self.seed % 97), x = 20.0 + self.seed % 600,
               vx = (self.seed % 9) * 0.5 - 2.0, hp = 10 + self.seed % 30}
    self.foes[#self.foes + 1] = f
    self.speeds[#self.speeds + 1] = 1.0 + (self.seed % 5) * 0.25
    self.tags[#self.tags + 1] = f.name
  end
end

function Level:step(frame)
  local bounces = 0
  local foes, speeds = self.foes, self.speeds
  for i = 1, #foes do
    local f = foes[i]
    f.x = f.x + f.vx * speeds[i]
    if f.x < 0.0 or f.x > 640.0 then
      f.vx = 0.0 - f.vx
      f.x = f.x + f.vx * 2.0
      f.hp = f.hp - 4
      bounces = bounces + 1
    end
    f.hp = f.hp - (frame + i - 1) % 3
  end
  return bounces
end

function Level:cull()
  local letters = 0
  local foes, speeds, tags = self.foes, self.speeds, self.tags
  local i = 1
  while i <= #foes do
    if foes[i].hp <= 0 then
      letters = letters + #tags[i]
      table.remove(foes, i)
      table.remove(speeds, i)
      table.remove(tags, i)
      self.culled = self.culled + 1
    else
      speeds[i] = speeds[i] * 0.999
      i = i + 1
    end
  end
  return letters
end

function Level:spread()
  local sum = 0.0
  local foes, speeds = self.foes, self.speeds
  for i = 1, #speeds do
    sum = sum + speeds[i] * foes[i].x
  end
  -- (Integer() rounds to the nearest; the sum stays above 0.)
  return math.tointeger(math.floor(sum + 0.5)) % 1000
end

function levelStep(n)
  local level = setmetatable({foes = {}, speeds = {}, tags = {}, seed = 11, culled = 0}, Level)
  level:spawn(60)
  local total = 0
  for frame = 1, n do
    total = total + level:step(frame)
    total = total + level:cull()
    if #level.foes < 40 then level:spawn(20) end
    if frame % 10 == 0 then
      total = (total + level:spread()) % 1000000
    end
  end
  return total + level.culled * 10 + #level.foes
end

function crowd(n)
  local folk, spot, seen = {}, {}, {}
  local hours = {"dawn", "noon", "dusk", "night"}
  local names = {"ada", "bo", "cyd", "dee", "eli", "fay", "gus", "hal"}
  for h = 0, 3 do spot[hours[h + 1]] = h * 25.0 end
  for k = 0, 7 do
    folk[k + 1] = {name = names[k + 1], mood = "calm", x = k * 3.5, y = 0.0, speed = 0.5 + k * 0.25, coins = 0}
    seen[names[k + 1]] = 0
  end
  local total = 0
  for tick = 1, n do
    local hour = hours[(tick // 50) % 4 + 1]
    local goal = spot[hour]
    for k = 1, 8 do
      local w = folk[k]
      if w.mood == "calm" then
        if w.x < goal then w.x = w.x + w.speed else w.x = w.x - w.speed end
        if w.x > goal - 1.0 and w.x < goal + 1.0 then
          w.mood = "chatty"
          seen[w.name] = seen[w.name] + 1
        end
      elseif w.mood == "chatty" then
        w.coins = w.coins + 1
        w.y = w.y + 0.5
        if w.y > 3.0 then w.mood = "tired" end
      else
        w.y = w.y - 0.25
        if w.y <= 0.0 then
          w.y = 0.0
          w.mood = "calm"
        end
      end
      total = total + #w.mood + w.coins % 7
    end
    total = total % 1000000
  end
  for k = 1, 8 do total = total + rounded(folk[k].x) + folk[k].coins + seen[names[k]] end
  return total
end

-- A stack of 2D transforms of six Reals pushed and popped while a jointed figure is drawn.
local function matrixApply(stack, a, b, c, d, tx, ty)
  local m = stack[#stack]
  local m0, m1, m2, m3 = m[1], m[2], m[3], m[4]
  m[1] = m0 * a + m2 * b
  m[2] = m1 * a + m3 * b
  m[3] = m0 * c + m2 * d
  m[4] = m1 * c + m3 * d
  m[5] = m0 * tx + m2 * ty + m[5]
  m[6] = m1 * tx + m3 * ty + m[6]
end

local function matrixPush(stack)
  local m = stack[#stack]
  local copy = {}
  for k = 1, 6 do copy[k] = m[k] end
  stack[#stack + 1] = copy
end

function matrixStack(n)
  local stack = {{1.0, 0.0, 0.0, 1.0, 0.0, 0.0}}
  local cornersX = {-1.0, 1.0, 1.0, -1.0}
  local cornersY = {-2.0, -2.0, 2.0, 2.0}
  local total = 0.0
  for frame = 1, n do
    for limb = 0, 7 do
      local turn = ((frame * (limb + 1)) % 360) * 0.0174533
      local c, s = math.cos(turn), math.sin(turn)
      matrixPush(stack)
      matrixApply(stack, c, s, -s, c, limb * 3.0, 10.0)
      for part = 0, 2 do
        matrixPush(stack)
        matrixApply(stack, c * 0.8, -s * 0.8, s * 0.8, c * 0.8, 0.0, 4.0 + part)
        local m = stack[#stack]
        for k = 1, 4 do
          local px = m[1] * cornersX[k] + m[3] * cornersY[k] + m[5]
          local py = m[2] * cornersX[k] + m[4] * cornersY[k] + m[6]
          total = total + px * 0.25 + py * 0.125
        end
      end
      for part = 0, 2 do stack[#stack] = nil end
      stack[#stack] = nil
    end
    if total > 100000.0 then total = total - 100000.0 end
  end
  return rounded(total) + #stack
end

-- Lines of dialogue made from templates: fields replaced, spaces trimmed, some lines shouted.
function templates(n)
  local lines = {"  {name} found {count} {item} in the {place}.  ", "{name} says: bring the {item} to {place}",
                 "The {place} is quiet. {name} waits.", "{count} coins for one {item}, {name}?",
                 "   Only {count} days to reach {place}"}
  local names = {"Ayla", "Bram", "Cora", "Dunstan", "Elin", "Fenwick"}
  local items = {"lantern", "sword", "map", "rope", "amulet"}
  local places = {"cave", "old mill", "harbour", "tower", "forest"}
  local total = 0
  for i = 0, n - 1 do
    local item = items[i * 3 % 5 + 1]
    local text = string.gsub(lines[i % 5 + 1], "{name}", names[i % 6 + 1])
    text = string.gsub(text, "{item}", item)
    text = string.gsub(text, "{count}", tostring(i % 17 + 2))
    text = string.gsub(text, "{place}", places[i * 7 % 5 + 1])
    text = string.match(text, "^%s*(.-)%s*$")
    if i % 3 == 0 then text = string.upper(text) end
    total = total + #text + string.byte(text, 1) + find0(text, item, 0) + #string.sub(text, 1, 4) + find0(text, " ", 5)
    total = total % 1000000
  end
  return total
end

-- A broad phase of collisions: movers in the buckets of an 8 by 8 grid, pairs tested per bucket.
function collisions(n)
  local xs, ys, vx, vy = {}, {}, {}, {}
  local seed = 13
  for i = 1, 200 do
    seed = (seed * 75 + 74) % 65537
    xs[i] = seed % 256
    ys[i] = seed // 256 % 256
    vx[i] = seed % 7 - 3
    vy[i] = seed // 7 % 7 - 3
  end
  local buckets = {}
  local hits = 0
  for frame = 1, n do
    for c = 1, 64 do buckets[c] = {} end
    for i = 1, 200 do
      xs[i] = (xs[i] + vx[i] + 256) % 256
      ys[i] = (ys[i] + vy[i] + 256) % 256
      local bucket = buckets[ys[i] // 32 * 8 + xs[i] // 32 + 1]
      bucket[#bucket + 1] = i
    end
    for c = 1, 64 do
      local bucket = buckets[c]
      local count = #bucket
      for a = 1, count - 1 do
        local i = bucket[a]
        for b = a + 1, count do
          local j = bucket[b]
          local ddx, ddy = xs[i] - xs[j], ys[i] - ys[j]
          if ddx * ddx + ddy * ddy < 64 then
            hits = hits + 1
            vx[i], vx[j] = vx[j], vx[i]
          end
        end
      end
    end
  end
  local total = hits
  for i = 1, 200 do total = (total + xs[i] * 3 + ys[i] + (vx[i] + 3) * 7) % 1000000 end
  return total
end

local Widget = {}
Widget.__index = Widget
function Widget:draw(frame)
  self.drawn = self.drawn + 1
  return self.name
end
function Widget:moveBy(dx, dy)
  self.x = self.x + dx
  self.y = self.y + dy
  if self.x > 640 then self.x = self.x - 640 end
  if self.y > 480 then self.y = self.y - 480 end
  return self.x + self.y
end
function Widget:left() return self.x end
function Widget:count() return self.drawn end
local Button = setmetatable({}, {__index = Widget})
Button.__index = Button
function Button:draw(frame)
  self.drawn = self.drawn + 1
  if frame % 7 == self.x % 7 then
    self.presses = self.presses + 1
    self.caption = "btn" .. tostring(self.presses % 10)
  end
  return self.caption
end
local Caption = setmetatable({}, {__index = Widget})
Caption.__index = Caption
function Caption:draw(frame)
  self.drawn = self.drawn + 1
  self.width = #self.text * 6 + self.x % 3
  return self.text
end

function widgetTree(n)
  local widgets = {}
  for i = 0, 23 do
    if i % 3 == 0 then
      widgets[i + 1] = setmetatable({x = i * 20, y = i * 7, name = "w", drawn = 0,
                                     caption = "btn" .. tostring(i), presses = 0}, Button)
    elseif i % 3 == 1 then
      widgets[i + 1] = setmetatable({x = i * 11, y = 0, name = "w", drawn = 0,
                                     text = "caption" .. tostring(i % 5), width = 5}, Caption)
    else
      widgets[i + 1] = setmetatable({x = i, y = 0, name = "box" .. tostring(i), drawn = 0}, Widget)
    end
  end
  local chars, spots = 0, 0
  for frame = 1, n do
    for k = 1, 24 do
      local w = widgets[k]
      local text = w:draw(frame)
      chars = chars + #text
      spots = spots + w:moveBy(frame % 3, 1) % 17
    end
    for j = 1, #widgets do
      spots = spots + widgets[j]:left() % 5
    end
    chars = chars % 1000000
    spots = spots % 1000000
  end
  local drawn = 0
  for j = 1, #widgets do
    drawn = drawn + widgets[j]:count()
  end
  return chars + spots + drawn % 1000
end

-- Lines of sums and products read by functions that share the read position and the count of the
-- numbers read.
local tokText, tokPos, tokCount

local function tokChar()
  return string.byte(tokText, tokPos + 1) or 0
end

local function tokSpaces()
  while tokChar() == 32 do tokPos = tokPos + 1 end
end

local function tokNumber()
  tokSpaces()
  local value = 0
  local c = tokChar()
  while c >= 48 and c <= 57 do
    value = value * 10 + c - 48
    tokPos = tokPos + 1
    c = tokChar()
  end
  tokCount = tokCount + 1
  return value
end

local function tokLine()
  local value = tokNumber()
  while true do
    tokSpaces()
    local c = tokChar()
    if c == 43 then
      tokPos = tokPos + 1
      value = (value + tokNumber()) % 100000
    elseif c == 42 then
      tokPos = tokPos + 1
      value = value * tokNumber() % 100000
    else
      break
    end
  end
  return value
end

function tokEval(n)
  local lines = {"1 + 2 * 3", "12 * 7 + 40 + 3", "  5 * 5 * 5 + 100", "9+8+7+6+5+4", "300 * 2 + 17 * 3", "42"}
  local total = 0
  tokCount = 0
  for i = 0, n - 1 do
    tokText, tokPos = lines[i % 6 + 1], 0
    local value = tokLine()
    total = (total + value + tokPos * 7 + tokCount) % 1000000
  end
  return total
end

-- Command lines split into words by a tokenizer sharing its read position, the commands counted
-- into a table (with its count of keys kept beside it): verbs, their numbers, other words.
local cmdText, cmdPos, cmdSize

local function cmdChar()
  return string.byte(cmdText, cmdPos + 1) or 0
end

local function cmdWord()
  local len = #cmdText
  while cmdPos < len and cmdChar() == 32 do cmdPos = cmdPos + 1 end
  local from = cmdPos
  while cmdPos < len and cmdChar() ~= 32 and cmdChar() ~= 59 do cmdPos = cmdPos + 1 end
  return string.sub(cmdText, from + 1, cmdPos)
end

local function cmdNumber(word)
  local value = 0
  for k = 1, #word do
    local c = string.byte(word, k)
    if c < 48 or c > 57 then return -1 end
    value = value * 10 + c - 48
  end
  return value
end

local function cmdCount(counts, key, by)
  local v = counts[key]
  if v == nil then
    v = 0
    cmdSize = cmdSize + 1
  end
  v = v + by
  counts[key] = v
  return v
end

local function cmdLine(line, counts)
  cmdText, cmdPos = line, 0
  local commands = 0
  local len = #line
  while cmdPos < len do
    local verb = cmdWord()
    if #verb > 0 then
      commands = commands + 1
      cmdCount(counts, verb, 1)
      while cmdPos < len and cmdChar() ~= 59 do
        local word = cmdWord()
        local value = cmdNumber(word)
        if value >= 0 then
          cmdCount(counts, verb .. "#", value)
        elseif #word > 0 then
          cmdCount(counts, word, 1)
        end
      end
    end
    cmdPos = cmdPos + 1
  end
  return commands
end

function cmdEval(n)
  local lines = {"move north 3; take sword; move east 2", "look; take 2 coins; drop sword",
                 "  move west 10 ; say hello there ", "take key; use key door; move north 1", "rest 5; look; look"}
  local counts = {}
  cmdSize = 0
  local total = 0
  for i = 0, n - 1 do
    local line = lines[i % 5 + 1]
    total = (total + cmdLine(line, counts) * 7 + cmdCount(counts, "lines", 1)) % 1000003
    if i % 64 == 63 then
      total = (total + counts["move#"] + counts["take"] * 3 + cmdSize) % 1000003
      if counts["look"] ~= nil then
        counts["look"] = nil
        cmdSize = cmdSize - 1
      end
    end
  end
  return (total + counts["move#"] % 1000 + cmdSize) % 1000003
end

-- A dungeon map of row strings read by byte: walkers stopped by walls, coins picked up and put back
-- (the row rebuilt), the first walker's row scanned to its walls.
local function setByte(s, i, c) return s:sub(1, i - 1) .. string.char(c) .. s:sub(i + 1) end

function charMap(n)
  local rows = {}
  local seed = 17
  for y = 0, 23 do
    local row = {}
    for x = 0, 39 do
      seed = (seed * 75 + 74) % 65537
      if x == 0 or y == 0 or x == 39 or y == 23 then row[#row + 1] = "#"
      elseif seed % 11 == 0 then row[#row + 1] = "#"
      elseif seed % 13 == 0 then row[#row + 1] = "$"
      else row[#row + 1] = "." end
    end
    rows[y + 1] = table.concat(row)
  end
  local wx, wy = {}, {}
  for k = 0, 7 do wx[k + 1], wy[k + 1] = 1 + k * 4, 1 + k * 2 end
  local dx, dy = {1, 0, -1, 0}, {0, 1, 0, -1}
  local coins, bumps, sight = 0, 0, 0
  for step = 1, n do
    for k = 1, 8 do
      seed = (seed * 75 + 74) % 65537
      local d = seed % 4 + 1
      local nx, ny = wx[k] + dx[d], wy[k] + dy[d]
      local tile = rows[ny + 1]:byte(nx + 1)
      if tile == 35 then
        bumps = bumps + 1
      else
        wx[k], wy[k] = nx, ny
        if tile == 36 then
          coins = coins + 1
          rows[ny + 1] = setByte(rows[ny + 1], nx + 1, 46)
        end
      end
    end
    if step % 20 == 0 then
      local cy, cx = 1 + step // 20 % 22, 1 + step // 7 % 38
      if rows[cy + 1]:byte(cx + 1) == 46 then rows[cy + 1] = setByte(rows[cy + 1], cx + 1, 36) end
    end
    local line = rows[wy[1] + 1]
    local left = wx[1]
    while line:byte(left + 1) ~= 35 do left = left - 1 end
    local right = wx[1]
    while line:byte(right + 1) ~= 35 do right = right + 1 end
    sight = sight + right - left
  end
  local spare = 0
  for y = 1, 24 do
    for x = 1, 40 do
      if rows[y]:byte(x) == 36 then spare = spare + 1 end
    end
  end
  return (coins * 1000 + bumps + sight + spare * 7) % 100000000
end

-- Skills of Real cooldowns: mana grows, cooldowns run down, the strongest ready affordable skill used.
local function skillReady(skills, mana)
  local best, bestPower = -1, 0
  for k = 1, #skills do
    local s = skills[k]
    if s.remaining <= 0.0 and s.cost <= mana and s.power > bestPower then
      best, bestPower = k, s.power
    end
  end
  return best
end

function cooldowns(n)
  local names = {"slash", "fireball", "heal", "dash", "shield", "nova"}
  local skills = {}
  for k = 0, 5 do
    skills[k + 1] = {name = names[k + 1], cooldown = 0.5 + k * 0.75, remaining = 0.0, cost = 5.0 + k * 4.0,
                     power = 3 + k * 2, uses = 0}
  end
  local mana = 50.0
  local dt = 1.0 / 60.0
  local damage, idle = 0, 0
  for frame = 1, n do
    mana = mana + 9.0 * dt
    if mana > 100.0 then mana = 100.0 end
    for k = 1, 6 do
      local s = skills[k]
      if s.remaining > 0.0 then s.remaining = s.remaining - dt end
    end
    local pick = skillReady(skills, mana)
    if pick < 0 then
      idle = idle + 1
    else
      local s = skills[pick]
      s.remaining = s.cooldown
      s.uses = s.uses + 1
      mana = mana - s.cost
      damage = damage + s.power
    end
  end
  local total = damage % 100000 + idle
  for k = 1, 6 do total = total + skills[k].uses * k + #skills[k].name end
  return (total + rounded(mana)) % 1000000
end

-- A text menu of pages: the cursor wraps, choices open pages or go back, each press draws a line.
local function menuLine(items, cursor, width)
  local pieces = {}
  for k = 1, #items do
    local label = items[k]
    if #label > width then label = label:sub(1, width - 1) .. "~" end
    if k - 1 == cursor then
      pieces[#pieces + 1] = "[" .. label .. "]"
    else
      pieces[#pieces + 1] = " " .. label .. " "
    end
  end
  return table.concat(pieces)
end

function menuNav(n)
  local menus = {
    {"New game", "Continue", "Options", "Extras", "Quit"},
    {"Sound volume", "Music", "Controls", "Language", "Back"},
    {"Gallery", "Credits", "Sound test", "Back"},
  }
  local stack = {0}
  local cursors = {0, 0, 0}
  local seed = 21
  local total, chosen = 0, 0
  for press = 1, n do
    seed = (seed * 75 + 74) % 65537
    local key = seed % 7
    local menu = stack[#stack]
    local count = #menus[menu + 1]
    if key < 3 then
      cursors[menu + 1] = (cursors[menu + 1] + 1) % count
    elseif key < 5 then
      cursors[menu + 1] = (cursors[menu + 1] + count - 1) % count
    elseif key == 5 then
      local picked = menus[menu + 1][cursors[menu + 1] + 1]
      chosen = chosen + picked:byte(1)
      if menu == 0 and cursors[1] == 2 then
        stack[#stack + 1] = 1
      elseif menu == 0 and cursors[1] == 3 then
        stack[#stack + 1] = 2
      elseif picked == "Back" then
        stack[#stack] = nil
      end
    elseif #stack > 1 then
      stack[#stack] = nil
    end
    menu = stack[#stack]
    local line = menuLine(menus[menu + 1], cursors[menu + 1], 8)
    local at = line:find("[", 1, true) - 1
    total = (total + #line + at * 3 + line:byte(at + 2)) % 1000000
  end
  return total + chosen % 1000 + #stack
end

-- An inventory grid of slots with stacking rules: fill same stacks, then empty slots; take from the end.
local function stackAdd(slots, item, amount, most)
  for k = 1, #slots do
    if amount == 0 then break end
    local s = slots[k]
    if s.item == item and s.count < most then
      local room = most - s.count
      if room > amount then room = amount end
      s.count = s.count + room
      amount = amount - room
    end
  end
  for k = 1, #slots do
    if amount == 0 then break end
    local s = slots[k]
    if s.count == 0 then
      local put = most
      if put > amount then put = amount end
      s.item, s.count = item, put
      amount = amount - put
    end
  end
  return amount
end

local function stackTake(slots, item, amount)
  local taken = 0
  local k = #slots
  while k >= 1 and taken < amount do
    local s = slots[k]
    if s.item == item then
      local part = s.count
      if part > amount - taken then part = amount - taken end
      s.count = s.count - part
      taken = taken + part
      if s.count == 0 then s.item = "" end
    end
    k = k - 1
  end
  return taken
end

function stackGrid(n)
  local names = {"arrow", "potion", "ore", "herb", "gem", "bread"}
  local most = {arrow = 99, potion = 10, ore = 50, herb = 20, gem = 5, bread = 16}
  local slots = {}
  for k = 1, 24 do slots[k] = {item = "", count = 0} end
  local seed = 5
  local lost, used = 0, 0
  for turn = 1, n do
    seed = (seed * 75 + 74) % 65537
    local item = names[seed % 6 + 1]
    if seed % 3 == 0 then
      used = used + stackTake(slots, item, 1 + seed // 6 % 12)
    else
      lost = lost + stackAdd(slots, item, 1 + seed // 3 % 15, most[item])
    end
  end
  local total = (lost * 7 + used) % 1000000
  for k = 1, 24 do total = total + slots[k].count * k + #slots[k].item end
  return total
end

-- A score board kept in rank order by a quick sort recursing into the smaller part.
local function rankSort(board, low, high)
  while low < high do
    local pivot = board[high]
    local pivotScore, pivotTime = pivot.score, pivot.time
    local i = low
    for j = low, high - 1 do
      local e = board[j]
      if e.score > pivotScore or (e.score == pivotScore and e.time < pivotTime) then
        board[i], board[j] = board[j], board[i]
        i = i + 1
      end
    end
    board[i], board[high] = board[high], board[i]
    if i - low < high - i then
      rankSort(board, low, i - 1)
      low = i + 1
    else
      rankSort(board, i + 1, high)
      high = i - 1
    end
  end
end

function quickRank(n)
  local syllables = {"ra", "to", "ki", "mu", "sel", "va", "ur", "den"}
  local board = {}
  local seed = 31
  for k = 1, 64 do
    seed = (seed * 75 + 74) % 65537
    board[k] = {name = syllables[seed % 8 + 1] .. syllables[seed // 8 % 8 + 1], score = seed % 1000, time = seed // 1000}
  end
  local total = 0
  for round = 1, n do
    for k = 1, 8 do
      seed = (seed * 75 + 74) % 65537
      local e = board[seed % 64 + 1]
      e.score = e.score + seed % 50
      e.time = (e.time + seed) % 997
    end
    rankSort(board, 1, 64)
    total = (total + board[1].score + #board[2].name * 3 + board[64].time + board[round % 64 + 1].name:byte(2)) % 1000000
  end
  return total
end

-- Secret messages: lines lowered and shifted letter by letter, shifted back and compared, vowels counted.
local function cipherShift(text, shift)
  local out = {}
  for k = 1, #text do
    local c = text:byte(k)
    if c >= 97 and c <= 122 then c = 97 + (c - 97 + shift) % 26 end
    out[k] = string.char(c)
  end
  return table.concat(out)
end

function cipher(n)
  local lines = {"The Gate Opens At Dawn", "Bring Three Keys To The Old Well", "Trust No One In The Harbour", "The Dragon Sleeps Under The Hill", "Meet Me Where The River Bends"}
  local vowelSet = "aeiou"
  local total = 0
  for i = 0, n - 1 do
    local plain = lines[i % 5 + 1]:lower()
    local shift = 1 + i % 25
    local secret = cipherShift(plain, shift)
    local back = cipherShift(secret, 26 - shift)
    if back == plain then total = total + 1 end
    local vowels = 0
    for k = 1, #secret do
      if vowelSet:find(secret:sub(k, k), 1, true) then vowels = vowels + 1 end
    end
    total = (total + vowels * 5 + secret:byte(shift % #secret + 1) + secret:byte(#secret - 2)) % 1000000
  end
  return total
end

-- Collision layers as bit masks: pairs tested with bitwise and, a mask bit flipped on a hit.
function bitLayers(n)
  local bits = {1, 2, 4, 8, 16, 32, 64, 128}
  local layer, mask, xs, ys = {}, {}, {}, {}
  local seed = 3
  for k = 1, 48 do
    seed = (seed * 75 + 74) % 65537
    layer[k] = bits[seed % 8 + 1]
    mask[k] = ((seed // 8) % 256) | bits[(seed + 1) % 8 + 1]
    xs[k] = seed % 200
    ys[k] = (seed // 200) % 200
  end
  local hits, near = 0, 0
  for frame = 1, n do
    for i = 1, 48 do
      xs[i] = (xs[i] + (layer[i] & 7) + 1) % 200
      ys[i] = (ys[i] + ((mask[i] // 16) & 3) + 1) % 200
    end
    for i = 1, 47 do
      for j = i + 1, 48 do
        if (layer[i] & mask[j]) ~= 0 or (layer[j] & mask[i]) ~= 0 then
          local ddx, ddy = xs[i] - xs[j], ys[i] - ys[j]
          near = near + 1
          if ddx * ddx + ddy * ddy < 400 then
            hits = hits + 1
            mask[i] = mask[i] ~ bits[frame % 8 + 1]
          end
        end
      end
    end
  end
  local total = hits % 1000000 + near % 1000
  for k = 1, 48 do total = total + mask[k] * k end
  return total
end

-- Save slots summed up in padded lines of text each time one changes.
function slotSummary(n)
  local heroes = {"Ayla", "Bramwell", "Cora", "Dunstan"}
  local places = {"Harbour", "Old Mill", "Sunken Crypt", "Tower of Ash", "Forest"}
  local slots = {}
  for k = 0, 3 do
    slots[k + 1] = {hero = heroes[k + 1], place = places[k + 1], level = 1 + k * 3, seconds = 600 * (k + 1), gold = 0}
  end
  local total = 0
  for visit = 1, n do
    local s = slots[visit % 4 + 1]
    s.seconds = s.seconds + 37 + visit % 11
    s.gold = (s.gold + visit % 23) % 100000
    if visit % 9 == 0 then
      s.level = s.level + 1
      s.place = places[(visit // 9) % 5 + 1]
    end
    local lines = {}
    for j = 1, 4 do
      local t = slots[j]
      local secs = t.seconds
      lines[j] = string.format("Slot %d  %-6.6sLv %03d  %02d:%02d:%02d  %-10.10s%dg|", j, t.hero, t.level,
                               secs // 3600, secs // 60 % 60, secs % 60, t.place, t.gold)
    end
    local summary = table.concat(lines)
    local found = summary:find("Lv 0", 1, true)
    found = found and found - 1 or -1
    total = (total + #summary + found + summary:byte(visit % #summary + 1)) % 1000000
  end
  return total
end

-- A rhythm game's notes judged into grades, counts and combo making the score, a result line per song.
local function judgeCode(offset)
  local e = offset
  if e < 0.0 then e = -e end
  if e < 0.03 then return 1 end
  if e < 0.07 then return 2 end
  if e < 0.12 then return 3 end
  return 4
end

function rhythm(n)
  local notes = {}
  local t = 1.0
  local seed = 19
  for k = 1, 400 do
    seed = (seed * 75 + 74) % 65537
    t = t + 0.125 * (1 + seed % 4)
    notes[k] = t
  end
  local names = {"perfect", "great", "good", "miss"}
  local worth = {300, 200, 100, 0}
  local total = 0
  for song = 1, n do
    local counts = {0, 0, 0, 0}
    local combo, best, score = 0, 0, 0
    local drift = (song % 7) * 0.004
    for k = 1, 400 do
      seed = (seed * 75 + 74) % 65537
      local press = notes[k] + drift + (seed % 200 - 100) * 0.0015
      local j = judgeCode(press - notes[k])
      counts[j] = counts[j] + 1
      if j == 4 then
        combo = 0
      else
        combo = combo + 1
        if combo > best then best = combo end
      end
      score = score + worth[j] * (1 + combo // 10)
    end
    local pieces = {}
    for j = 1, 4 do pieces[j] = names[j] .. " " .. counts[j] .. " " end
    local result = table.concat(pieces)
    total = (total + score % 100000 + best * 7 + counts[1] * 3 + counts[4] + #result) % 1000000
  end
  return total
end

-- Waves of creeps on a lane spawned on a timer, shot by the towers, removed when dead or through.
function waves(n)
  local plan = {}
  for w = 0, 9 do plan[w + 1] = {5 + w * 2, 10 + w * 6, 30 - w * 2} end
  local towers = {20.0, 45.0, 70.0, 90.0}
  local reload = {0, 0, 0, 0}
  local creeps = {}
  local gold, leaked, total = 0, 0, 0
  for round = 1, n do
    local w = round % 10
    local wave = plan[w + 1]
    local waiting = wave[1]
    local timer = 0
    while waiting > 0 or #creeps > 0 do
      if waiting > 0 then
        timer = timer - 1
        if timer <= 0 then
          creeps[#creeps + 1] = {pos = 0.0, speed = 0.4 + w * 0.05, hp = wave[2], bounty = 1 + w // 3}
          waiting = waiting - 1
          timer = wave[3]
        end
      end
      for k = 1, 4 do
        if reload[k] > 0 then
          reload[k] = reload[k] - 1
        else
          local target = nil
          local nearest = 15.0
          local tower = towers[k]
          for at = 1, #creeps do
            local d = creeps[at].pos - tower
            if d < 0.0 then d = -d end
            if d < nearest then nearest, target = d, at end
          end
          if target then
            local c = creeps[target]
            c.hp = c.hp - (3 + k)
            reload[k] = 2 + k
          end
        end
      end
      local i = 1
      while i <= #creeps do
        local c = creeps[i]
        c.pos = c.pos + c.speed
        if c.hp <= 0 then
          gold = gold + c.bounty
          table.remove(creeps, i)
        elseif c.pos >= 100.0 then
          leaked = leaked + 1
          table.remove(creeps, i)
        else
          i = i + 1
        end
      end
    end
    total = (total + gold * 3 + leaked) % 1000000
  end
  return total + gold % 1000 + leaked
end

function timerWheel(n)
  local wheel, laps = {}, {}
  for s = 1, 32 do wheel[s], laps[s] = {}, {} end
  local seed, fired, total, pending = 3, 0, 0, 0
  for tick = 0, n - 1 do
    seed = (seed * 75 + 74) % 65537
    if seed % 3 == 0 and pending < 400 then
      local delay = 1 + seed % 90
      local at = (tick + delay) % 32 + 1
      local slot, lap = wheel[at], laps[at]
      slot[#slot + 1] = seed % 1000
      lap[#lap + 1] = delay // 32
      pending = pending + 1
    end
    local slot, lap = wheel[tick % 32 + 1], laps[tick % 32 + 1]
    local k = 1
    while k <= #slot do
      if lap[k] > 0 then
        lap[k] = lap[k] - 1
        k = k + 1
      else
        local code = slot[k]
        table.remove(slot, k)
        table.remove(lap, k)
        pending = pending - 1
        fired = fired + 1
        total = (total + code * (tick % 7 + 1)) % 1000000
        if code % 5 == 0 then
          local again = (tick + 1 + code % 40) % 32 + 1
          local s2, l2 = wheel[again], laps[again]
          s2[#s2 + 1] = code // 5
          l2[#l2 + 1] = 0
          pending = pending + 1
        end
      end
    end
  end
  return total + fired + pending
end

function components(n)
  local pos, vel, hp = {}, {}, {}
  local names = {}
  local velCount = 0
  for e = 0, 39 do
    local id = "e" .. e
    names[e + 1] = id
    pos[id] = e * 3
    if e % 2 == 0 then vel[id] = e % 5 - 2; velCount = velCount + 1 end
    if e % 3 ~= 2 then hp[id] = 20 + e end
  end
  local world = {pos = pos, vel = vel, hp = hp}
  local total, seed = 0, 11
  for frame = 1, n do
    for e = 1, 40 do
      local id = names[e]
      if world.vel[id] ~= nil then
        world.pos[id] = (world.pos[id] + world.vel[id] + 1000) % 1000
      end
    end
    seed = (seed * 75 + 74) % 65537
    local hit = names[seed % 40 + 1]
    if world.hp[hit] ~= nil then
      world.hp[hit] = world.hp[hit] - (1 + seed % 4)
      if world.hp[hit] <= 0 then
        world.hp[hit] = 20 + seed % 30
        total = total + 7
      end
    end
    total = (total + world.pos[hit]) % 1000000
  end
  for _, v in pairs(world.hp) do total = total + v end
  return total + velCount
end

local function diceTerm(text, seed)
  local d = string.find(text, "d", 1, true)
  if d == nil then error({1, "no die"}) end
  local count = 1
  if d > 1 then count = tonumber(string.sub(text, 1, d - 1)) end
  local rest = string.sub(text, d + 1)
  local sign = 0
  local cut = string.find(rest, "+", 1, true)
  if cut == nil then
    cut = string.find(rest, "-", 1, true)
    if cut ~= nil then sign = -1 end
  else
    sign = 1
  end
  local sides, bonus = 0, 0
  if cut == nil then
    sides = tonumber(rest) or 0
  else
    sides = tonumber(string.sub(rest, 1, cut - 1)) or 0
    bonus = sign * tonumber(string.sub(rest, cut + 1))
  end
  if sides <= 0 or count <= 0 then error({2, "bad die"}) end
  local sum, s = bonus, seed
  for k = 1, count do
    s = (s * 75 + 74) % 65537
    sum = sum + 1 + s % sides
  end
  return sum
end

function diceRolls(n)
  local rolls = {"3d6+2", "d20", "2d8-1", "4d4", "d", "x7", "1d12+3", "0d6", "2d10+10", "d100-5"}
  local total, bad, seed = 0, 0, 5
  for i = 1, n do
    seed = (seed * 75 + 74) % 65537
    local ok, r = pcall(diceTerm, rolls[seed % 10 + 1], seed)
    if ok then
      total = (total + r) % 1000000
    else
      bad = bad + r[1] + #r[2]
    end
  end
  return total + bad
end

function cardDeal(n)
  local deck = {}
  for c = 0, 51 do deck[c + 1] = c end
  local seed, total = 9, 0
  for round = 1, n do
    for k = 51, 1, -1 do
      seed = (seed * 75 + 74) % 65537
      local j = seed % (k + 1)
      deck[k + 1], deck[j + 1] = deck[j + 1], deck[k + 1]
    end
    local hands = {{}, {}, {}, {}}
    for c = 0, 51 do
      local card = table.remove(deck, 1)
      local hand = hands[c % 4 + 1]
      local at = 1
      while at <= #hand and hand[at] < card do at = at + 1 end
      table.insert(hand, at, card)
    end
    for h = 1, 4 do
      local hand = hands[h]
      local run, best = 1, 1
      for k = 2, 13 do
        if hand[k] == hand[k - 1] + 1 and hand[k] // 13 == hand[k - 1] // 13 then
          run = run + 1
          if run > best then best = run end
        else
          run = 1
        end
      end
      total = (total + best * h + hand[1] + hand[13] % 13) % 1000000
      for k = 1, 13 do deck[#deck + 1] = hand[k] end
    end
  end
  return total + deck[1] + deck[52]
end

function triggers(n)
  local whats = {"hp", "gold", "zone", "hp", "gold", "zone", "keys"}
  local tests = {"<", ">", "=", ">", "<", "=", ">"}
  local tbl = {}
  for k = 0, 13 do
    local what = whats[k % 7 + 1]
    tbl[k + 1] = {what = what, test = tests[k % 7 + 1], value = 10 + k * 7 % 40, rest = 0,
                  says = "trigger " .. what .. " " .. k}
  end
  local hp, gold, zone, keys = 50, 0, 0, 0
  local seed, total = 21, 0
  for frame = 1, n do
    seed = (seed * 75 + 74) % 65537
    hp = (hp + seed % 7 - 3 + 100) % 100
    gold = (gold + seed % 5) % 90
    zone = seed // 11 % 40 + 10
    keys = (keys + seed % 2) % 60
    for k = 1, 14 do
      local t = tbl[k]
      if t.rest > 0 then
        t.rest = t.rest - 1
      else
        local have = keys
        if t.what == "hp" then have = hp
        elseif t.what == "gold" then have = gold
        elseif t.what == "zone" then have = zone end
        local hit
        if t.test == "<" then hit = have < t.value
        elseif t.test == ">" then hit = have > t.value
        else hit = have == t.value end
        if hit then
          t.rest = 20 + k - 1
          total = (total + #t.says * k + have) % 1000000
        end
      end
    end
  end
  return total
end

local function fillText(pattern, a, b)
  local out = {}
  local from = 1
  local at = string.find(pattern, "{", from, true)
  while at ~= nil do
    out[#out + 1] = string.sub(pattern, from, at - 1)
    if string.sub(pattern, at + 1, at + 1) == "0" then out[#out + 1] = a else out[#out + 1] = b end
    from = at + 3
    at = string.find(pattern, "{", from, true)
  end
  out[#out + 1] = string.sub(pattern, from)
  return table.concat(out)
end

function localise(n)
  local texts = {
    en = {greet = "Hello {0}, welcome to {1}.", loot = "{0} found {1} coins.",
          quest = "Bring {1} herbs to {0} before dusk.", bye = "Farewell, {0}!"},
    fr = {greet = "Bonjour {0}, bienvenue a {1}.", loot = "{0} a trouve {1} pieces.",
          quest = "Apportez {1} herbes a {0} avant la nuit.", bye = "Adieu, {0} !"},
  }
  local langs = {"en", "fr"}
  local keys = {"greet", "loot", "quest", "bye"}
  local who = {"Ayla", "Borin", "Cass", "Dunmore", "Eri"}
  local total = 0
  for i = 1, n do
    local line = fillText(texts[langs[i % 2 + 1]][keys[i * 3 % 4 + 1]], who[i % 5 + 1], tostring(i % 97))
    local space = (string.find(line, " ", 1, true) or 0) - 1
    total = (total + #line * 3 + string.byte(line, #line - 1) + space) % 1000000
  end
  return total
end

local Quest = {}
Quest.__index = Quest
function Quest.done(q) return q.state >= 2 end

local Fetch = setmetatable({}, {__index = Quest})
Fetch.__index = Fetch
function Fetch.step(q, roll)
  if q.state == 0 and roll % 3 == 0 then
    q.state = 1
  elseif q.state == 1 then
    q.progress = q.progress + 1
    if q.progress >= q.need then
      q.state = 2
      q.reward = q.reward + q.need * 10
    end
  end
  return q.progress
end

local Escort = setmetatable({}, {__index = Quest})
Escort.__index = Escort
function Escort.step(q, roll)
  if roll % 7 == 0 then
    q.state = 1
    q.distance = q.distance - 2.0
  else
    q.distance = q.distance + q.speed
  end
  if q.distance >= 30.0 then
    q.state = 2
    q.reward = q.reward + 75
  end
  return rounded(q.distance)
end

local Hunt = setmetatable({}, {__index = Quest})
Hunt.__index = Hunt
function Hunt.step(q, roll)
  if roll % 4 == 1 then
    q.left = q.left - 1
    q.progress = q.progress + 1
  end
  if q.left <= 0 then
    q.state = 2
    q.reward = q.reward + 40 + q.progress
  end
  return q.left
end
function Hunt.done(q) return q.state == 2 and q.progress > 0 end

function questKinds(n)
  local quests = {}
  for k = 0, 11 do
    local q
    if k % 3 == 0 then
      q = setmetatable({state = 0, progress = 0, reward = 0, need = 3 + k % 4}, Fetch)
    elseif k % 3 == 1 then
      q = setmetatable({state = 0, progress = 0, reward = 0, distance = 0.0, speed = 1.0 + k % 3 * 0.5}, Escort)
    else
      q = setmetatable({state = 0, progress = 0, reward = 0, left = 2 + k % 3}, Hunt)
    end
    quests[k + 1] = q
  end
  local seed, total, finished = 13, 0, 0
  for day = 1, n do
    for k = 1, 12 do
      local q = quests[k]
      seed = (seed * 75 + 74) % 65537
      total = (total + q:step(seed)) % 1000000
      if q:done() then
        finished = finished + 1
        total = (total + q.reward) % 1000000
        q.state, q.progress, q.reward = 0, 0, 0
      end
    end
  end
  return total + finished
end

function replayRuns(n)
  local letters = {"L", "R", "J", "S"}
  local total, seed = 0, 31
  for take = 1, n do
    local parts = {}
    local last, count = "", 0
    for frame = 1, 120 do
      seed = (seed * 75 + 74) % 65537
      local key = letters[seed // 13 % 4 + 1]
      if seed % 3 ~= 0 and last ~= "" then key = last end
      if key == last then
        count = count + 1
      else
        if count > 0 then parts[#parts + 1] = last .. count end
        last, count = key, 1
      end
    end
    if last == "" then last = "S" end
    parts[#parts + 1] = last .. count .. "."
    local tape = table.concat(parts)
    local x, y, at = 0, 0, 1
    while string.byte(tape, at) ~= 46 do
      local move = string.sub(tape, at, at)
      local from = at + 1
      at = from
      local c = string.byte(tape, at)
      while c >= 48 and c <= 57 do at = at + 1; c = string.byte(tape, at) end
      local steps = tonumber(string.sub(tape, from, at - 1))
      if move == "L" then x = x - steps
      elseif move == "R" then x = x + steps
      elseif move == "J" then y = y + steps * 2
      else y = y // 2 end
    end
    total = (total + #tape * 3 + x * 7 + y + 1000000) % 1000000
  end
  return total
end

function verletRope(n)
  local points, sticks = {}, {}
  for k = 0, 39 do
    points[k] = {x = k * 1.0, y = 0.0, ox = k * 1.0, oy = 0.0}
  end
  for k = 0, 38 do
    sticks[k] = {a = k, b = k + 1, rest = 0.8 + (k % 3) * 0.1}
  end
  local floorHits, t = 0, 0.0
  for step = 1, n do
    t = t + 0.02
    local wind = math.sin(t) * 0.002
    for k = 1, 39 do
      local p = points[k]
      local vx = (p.x - p.ox) * 0.99 + wind
      local vy = (p.y - p.oy) * 0.99 + 0.01
      p.ox, p.oy = p.x, p.y
      p.x = p.x + vx
      p.y = p.y + vy
      if p.y > 30.0 then
        p.y = 30.0
        floorHits = floorHits + 1
      end
    end
    for pass = 1, 4 do
      for j = 0, 38 do
        local s = sticks[j]
        local a, b = s.a, s.b
        local pa, pb = points[a], points[b]
        local dx = pb.x - pa.x
        local dy = pb.y - pa.y
        local d = math.sqrt(dx * dx + dy * dy)
        if d > 0.000001 then
          local push = (d - s.rest) / d * 0.5
          if a > 0 then
            pa.x = pa.x + dx * push
            pa.y = pa.y + dy * push
          end
          pb.x = pb.x - dx * push
          pb.y = pb.y - dy * push
        end
      end
    end
  end
  local sum = 0.0
  for k = 0, 39 do sum = sum + points[k].x + points[k].y * 2.0 end
  return rounded(sum * 10.0) + floorHits
end

local function sightClear(grid, x0, y0, x1, y1)
  local dx, sx = x1 - x0, 1
  if dx < 0 then dx, sx = -dx, -1 end
  local dy, sy = y1 - y0, 1
  if dy < 0 then dy, sy = -dy, -1 end
  local err = dx - dy
  local x, y = x0, y0
  while x ~= x1 or y ~= y1 do
    if grid[y][x] ~= 0 then return 0 end
    local e2 = err * 2
    if e2 > -dy then
      err = err - dy
      x = x + sx
    end
    if e2 < dx then
      err = err + dx
      y = y + sy
    end
  end
  return 1
end

function lineOfSight(n)
  local grid = {}
  local seed = 17
  for y = 0, 31 do
    local row = {}
    for x = 0, 31 do
      seed = (seed * 75 + 74) % 65537
      if seed % 9 == 0 and x > 0 and y > 0 then row[x] = 1 else row[x] = 0 end
    end
    grid[y] = row
  end
  local gx = {0, 31, 0, 31, 16, 8, 24, 16}
  local gy = {0, 0, 31, 31, 16, 24, 8, 0}
  for k = 1, 8 do grid[gy[k]][gx[k]] = 0 end
  local px, py, seen, score = 5, 5, 0, 0
  for step = 1, n do
    seed = (seed * 75 + 74) % 65537
    local nx = (px + seed % 3 + 31) % 32
    local ny = (py + seed // 3 % 3 + 31) % 32
    if grid[ny][nx] == 0 then px, py = nx, ny end
    for k = 1, 8 do
      if sightClear(grid, gx[k], gy[k], px, py) == 1 then
        seen = seen + 1
        score = (score + (k - 1) * 3 + px + py) % 1000000
      end
    end
  end
  return score + seen % 1000
end

local function sampleTrack(times, values, t)
  local last = #times
  if t <= times[1] then return values[1] end
  if t >= times[last] then return values[last] end
  local low, high = 1, last
  while high - low > 1 do
    local mid = (low + high) // 2
    if times[mid] <= t then low = mid else high = mid end
  end
  local f = (t - times[low]) / (times[high] - times[low])
  return values[low] + (values[high] - values[low]) * f
end

function keyframes(n)
  local tx, vx, ty, vy, ts, vs = {}, {}, {}, {}, {}, {}
  local seed, at = 5, 0.0
  for k = 1, 64 do
    seed = (seed * 75 + 74) % 65537
    tx[k] = at
    vx[k] = (seed % 200) * 0.5
    at = at + (0.02 + (seed % 7) * 0.01)
  end
  at = 0.0
  for k = 1, 40 do
    seed = (seed * 75 + 74) % 65537
    ty[k] = at
    vy[k] = (seed % 90) * 1.5
    at = at + (0.1 + (seed % 5) * 0.05)
  end
  at = 0.0
  for k = 1, 100 do
    seed = (seed * 75 + 74) % 65537
    ts[k] = at
    vs[k] = (seed % 20) * 0.1 + 0.5
    at = at + (0.01 + (seed % 3) * 0.02)
  end
  local t, total = 0.0, 0
  for step = 1, n do
    t = t + 0.013
    if t > 6.0 then t = t - 6.0 end
    local x = sampleTrack(tx, vx, t)
    local y = sampleTrack(ty, vy, t * 1.5)
    local s = sampleTrack(ts, vs, t * 0.5)
    total = (total + rounded(x * s + y)) % 1000000
  end
  return total
end

local function ticWinner(b, lines)
  for k = 0, 7 do
    local a = b[lines[k * 3 + 1]]
    if a ~= 0 and a == b[lines[k * 3 + 2]] and a == b[lines[k * 3 + 3]] then return a end
  end
  return 0
end

local function ticSearch(b, lines, side, depth, alpha, beta)
  if ticWinner(b, lines) ~= 0 then return depth - 10 end
  if depth == 9 then return 0 end
  local best = -100
  for m = 0, 8 do
    if b[m] == 0 then
      b[m] = side
      local v = -ticSearch(b, lines, -side, depth + 1, -beta, -alpha)
      b[m] = 0
      if v > best then best = v end
      if best > alpha then alpha = best end
      if alpha >= beta then break end
    end
  end
  return best
end

function ticTacToe(n)
  local lines = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 3, 6, 1, 4, 7, 2, 5, 8, 0, 4, 8, 2, 4, 6}
  local seed, total = 7, 0
  for game = 1, n do
    local b = {[0] = 0, 0, 0, 0, 0, 0, 0, 0, 0}
    seed = (seed * 75 + 74) % 65537
    b[seed % 9] = 1
    local side, depth = -1, 1
    while depth < 9 and ticWinner(b, lines) == 0 do
      local bestMove, bestValue = -1, -1000
      for m = 0, 8 do
        if b[m] == 0 then
          b[m] = side
          local v = -ticSearch(b, lines, -side, depth + 1, -100, 100)
          b[m] = 0
          if v > bestValue then bestValue, bestMove = v, m end
        end
      end
      b[bestMove] = side
      total = (total + bestMove * (depth + 1) + bestValue + 20) % 1000000
      side = -side
      depth = depth + 1
    end
    total = (total + ticWinner(b, lines) + 5) % 1000000
  end
  return total
end

local function applyEdit(doc, e)
  if e.kind == "set" then
    doc[e.at] = e.after
  elseif e.kind == "add" then
    doc[e.at] = doc[e.at] + e.after
  else
    doc[e.at], doc[e.other] = doc[e.other], doc[e.at]
  end
end

local function revertEdit(doc, e)
  if e.kind == "set" then
    doc[e.at] = e.before
  elseif e.kind == "add" then
    doc[e.at] = doc[e.at] - e.after
  else
    doc[e.at], doc[e.other] = doc[e.other], doc[e.at]
  end
end

function undoStack(n)
  local doc = {}
  for k = 0, 63 do doc[k] = k * 3 % 17 end
  local kinds = {"set", "add", "swap"}
  local undo, redo = {}, {}
  local seed, total = 11, 0
  for step = 1, n do
    seed = (seed * 75 + 74) % 65537
    local roll = seed % 10
    if roll < 6 then
      local at = seed // 30 % 64
      local e = {kind = kinds[seed // 10 % 3 + 1], at = at, other = seed // 7 % 64, before = doc[at], after = seed % 23}
      applyEdit(doc, e)
      undo[#undo + 1] = e
      if #undo > 40 then table.remove(undo, 1) end
      redo = {}
    elseif roll < 9 then
      local last = #undo
      if last >= 1 then
        revertEdit(doc, undo[last])
        redo[#redo + 1] = undo[last]
        undo[last] = nil
      end
    else
      local top = #redo
      if top >= 1 then
        applyEdit(doc, redo[top])
        undo[#undo + 1] = redo[top]
        redo[top] = nil
      end
    end
    total = (total + doc[step % 64] + #undo * 3 + #redo) % 1000000
  end
  return total
end

function market(n)
  local goods = {"grain", "iron", "wool", "salt", "wine", "spice", "timber", "cloth"}
  local price, stock = {}, {}
  for k = 0, 7 do
    price[goods[k + 1]] = 10.0 + k * 2.5
    stock[goods[k + 1]] = 50 + k * 5
  end
  local seed, gold, deals = 23, 500.0, 0
  for day = 1, n do
    for k = 1, 8 do
      local good = goods[k]
      seed = (seed * 75 + 74) % 65537
      local demand = seed % 9
      local supply = seed // 9 % 8
      stock[good] = stock[good] + supply - demand
      if stock[good] < 5 then stock[good] = 5 end
      local p = price[good] * (1.0 + (demand - supply) * 0.01)
      if p < 1.0 then p = 1.0 end
      if p > 100.0 then p = 100.0 end
      price[good] = p
    end
    local cheap, dear = goods[1], goods[1]
    for k = 2, 8 do
      if price[goods[k]] < price[cheap] then cheap = goods[k] end
      if price[goods[k]] > price[dear] then dear = goods[k] end
    end
    if gold >= price[cheap] and stock[cheap] > 5 then
      gold = gold - price[cheap]
      stock[cheap] = stock[cheap] - 1
      deals = deals + 1
    end
    gold = gold + price[dear] * 0.5
    if gold > 10000.0 then gold = gold - 9000.0 end
  end
  local sum = 0.0
  for k = 1, 8 do sum = sum + price[goods[k]] * stock[goods[k]] end
  return (rounded(sum) + rounded(gold) + deals) % 1000000
end

local function v2(x, y) return {x = x, y = y} end
local function v2Add(a, b) return v2(a.x + b.x, a.y + b.y) end
local function v2Sub(a, b) return v2(a.x - b.x, a.y - b.y) end
local function v2Scale(a, f) return v2(a.x * f, a.y * f) end
local function v2Length(a) return math.sqrt(a.x * a.x + a.y * a.y) end
local function v2Limit(a, most)
  local d = v2Length(a)
  if d > most then return v2Scale(a, most / d) end
  return a
end

function flock(n)
  local boids = {}
  local seed = 9
  for k = 0, 23 do
    seed = (seed * 75 + 74) % 65537
    boids[k] = {pos = v2((seed % 100) * 1.0, (seed // 100 % 100) * 1.0),
                vel = v2((seed % 7 - 3) * 0.5, (seed % 5 - 2) * 0.5)}
  end
  local close = 0
  for step = 1, n do
    for i = 0, 23 do
      local me = boids[i]
      local centre, heading, away = v2(0.0, 0.0), v2(0.0, 0.0), v2(0.0, 0.0)
      local near = 0
      for j = 0, 23 do
        if j ~= i then
          local other = boids[j]
          local d = v2Sub(other.pos, me.pos)
          local dist = v2Length(d)
          if dist < 20.0 then
            centre = v2Add(centre, other.pos)
            heading = v2Add(heading, other.vel)
            near = near + 1
            if dist < 4.0 then
              away = v2Sub(away, d)
              close = close + 1
            end
          end
        end
      end
      local steer = v2Scale(away, 0.05)
      if near > 0 then
        local toCentre = v2Sub(v2Scale(centre, 1.0 / near), me.pos)
        steer = v2Add(steer, v2Add(v2Scale(toCentre, 0.01), v2Scale(heading, 0.125 / near)))
      end
      me.vel = v2Limit(v2Add(me.vel, steer), 2.0)
    end
    for i = 0, 23 do
      local b = boids[i]
      local p = v2Add(b.pos, b.vel)
      if p.x < 0.0 then p.x = p.x + 100.0 elseif p.x >= 100.0 then p.x = p.x - 100.0 end
      if p.y < 0.0 then p.y = p.y + 100.0 elseif p.y >= 100.0 then p.y = p.y - 100.0 end
      b.pos = p
    end
  end
  local sum = 0.0
  for i = 0, 23 do sum = sum + boids[i].pos.x + boids[i].pos.y * 3.0 end
  return rounded(sum) + close % 1000
end

local function gearBefore(items, a, b)
  local x, y = items[a], items[b]
  if x.kind ~= y.kind then return x.kind < y.kind end
  if x.rarity ~= y.rarity then return x.rarity > y.rarity end
  if x.name ~= y.name then return x.name < y.name end
  return a < b
end

local function gearSort(items, order)
  local size = #order + 1
  local gap = size // 2
  while gap > 0 do
    for i = gap, size - 1 do
      local moving = order[i]
      local j = i
      while j >= gap do
        if not gearBefore(items, moving, order[j - gap]) then break end
        order[j] = order[j - gap]
        j = j - gap
      end
      order[j] = moving
    end
    gap = gap // 2
  end
end

function gearBag(n)
  local kinds = {"weapon", "potion", "armor", "scroll", "gem"}
  local stems = {"iron", "oak", "moon", "ash", "red", "old", "sky", "bone"}
  local items, order = {}, {}
  local seed = 41
  for k = 0, 59 do
    seed = (seed * 75 + 74) % 65537
    items[k] = {kind = kinds[seed % 5 + 1], name = stems[seed // 5 % 8 + 1] .. stems[seed // 40 % 8 + 1],
                rarity = seed // 320 % 4, count = 1 + seed % 9}
    order[k] = k
  end
  local total = 0
  for round = 1, n do
    for t = 0, 3 do
      seed = (seed * 75 + 74) % 65537
      local it = items[seed % 60]
      it.rarity = (it.rarity + 1) % 4
      it.count = it.count + 1
    end
    for t = 0, 19 do
      seed = (seed * 75 + 74) % 65537
      local a, b = seed % 60, seed // 60 % 60
      order[a], order[b] = order[b], order[a]
    end
    gearSort(items, order)
    total = (total + order[0] * 7 + order[30] * 3 + order[59] + items[order[round % 60]].count) % 1000000
  end
  return total
end
