-- Primes below 8192 by the sieve, counted afresh in every round.
local Size, Rounds = 8192, 2000
local Flags = {}
local Count
for Round = 1, Rounds do
  Count = 0
  for I = 0, Size - 1 do Flags[I] = 1 end
  for I = 2, Size - 1 do
    if Flags[I] ~= 0 then
      Count = Count + 1
      local K = I + I
      while K < Size do Flags[K] = 0; K = K + I end
    end
  end
end
io.write(Count, "\n")
