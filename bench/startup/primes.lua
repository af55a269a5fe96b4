-- Primes below 100 by the sieve of Eratosthenes: examples/primes.kov in Lua,
-- for the start-up comparison of bench/run.sh.
local Size = 100
local Composite = {}
local Count
for I = 0, Size - 1 do Composite[I] = 0 end
Count = 0
for I = 2, Size - 1 do
  if Composite[I] == 0 then
    io.write(I, " ")
    Count = Count + 1
    local J = I * I
    while J < Size do Composite[J] = 1; J = J + I end
  end
end
io.write("\n")
io.write(Count, "\n")
