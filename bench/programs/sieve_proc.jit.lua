-- The sieve of sieve.lua inside a function: its flags and its variables are
-- the function's own, set up afresh by every call, and the limit changes
-- from call to call.
-- For LuaJIT, which lacks Lua 5.4's "&": remainders for the masks (alike
-- for numbers below 0 too, as "%" rounds down).
local Size, Rounds = 8192, 3800
local function Primes(Limit)
  local Flags = {}
  local Count = 0
  for I = 0, Limit - 1 do Flags[I] = 1 end
  for I = 2, Limit - 1 do
    if Flags[I] ~= 0 then
      Count = Count + 1
      local K = I + I
      while K < Limit do Flags[K] = 0; K = K + I end
    end
  end
  return Count
end
local Total = 0
for Round = 1, Rounds do
  Total = (Total * 3 + Primes(Size - (Round % 256))) % 4096
end
io.write(Total, " ", Primes(Size), "\n")
