-- Lines of text: strings, numbers and single characters. For LuaJIT, which
-- has no "&": I is at least 1, so the remainder is the mask of strings.lua.
local Rounds, Lines = 45, 20000
for R = 1, Rounds do
  for I = 1, Lines do
    io.write("LINE ", I, ": ")
    for J = 1, 5 do io.write("ABCDEFGHIJ", " ") end
    io.write(I % 2 ~= 0 and "ODD" or "EVEN")
    io.write("\n")
  end
end
