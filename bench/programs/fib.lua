-- The naive recursive Fibonacci function, called many times.
local Rounds = 400
local function Fib(N)
  if N < 2 then return N end
  return Fib(N - 1) + Fib(N - 2)
end
local F
for R = 1, Rounds do F = Fib(23) end
io.write(F, "\n")
