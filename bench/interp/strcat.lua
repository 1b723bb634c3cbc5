-- String building: s := s .. "abcdefg" for i = 1 .. n, where n is the first
-- argument; whenever s reaches 350 bytes its length is added to total and
-- s starts again empty. Prints total and the final length of s.
local n = math.tointeger(tonumber(arg[1]))
local s = ""
local total = 0
local i = 0
while i < n do
  i = i + 1
  s = s .. "abcdefg"
  local k = #s
  if k >= 350 then
    total = total + k
    s = ""
  end
end
print(total)
print(#s)
