-- Function calls: r := f(r, i) for i = 1 .. n, where n is the first
-- argument and f(x, y) = (x + y) mod 1000003; prints r.
local function f(x, y)
  return (x + y) % 1000003
end
local n = math.tointeger(tonumber(arg[1]))
local r = 0
local i = 0
while i < n do
  i = i + 1
  r = f(r, i)
end
print(r)
