-- The sieve of sieve.lua inside a function: its flags and its variables are
-- the function's own, set up afresh by every call, and the limit changes
-- from call to call.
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
  Total = (Total * 3 + Primes(Size - (Round & 255))) & 4095
end
io.write(Total, " ", Primes(Size), "\n")
