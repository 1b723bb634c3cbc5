-- Long arithmetic: s := (s * 31 + i) mod 1000003 for i = 1 .. n, where n
-- is the first argument; prints s.
local n = math.tointeger(tonumber(arg[1]))
local s = 0
local i = 0
while i < n do
  i = i + 1
  s = (s * 31 + i) % 1000003
end
print(s)
