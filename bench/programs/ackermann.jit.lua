-- Recursion on two arguments: Ackermann's function of small arguments, and
-- the binomial coefficients of a row by Pascal's rule.
-- For LuaJIT, which lacks Lua 5.4's "&": remainders for the masks (alike
-- for numbers below 0 too, as "%" rounds down).
local Rounds = 180
local function Ack(M, N)
  if M == 0 then return N + 1 end
  if N == 0 then return Ack(M - 1, 1) end
  return Ack(M - 1, Ack(M, N - 1))
end
local function Binom(N, K)
  if K == 0 then return 1 end
  if K == N then return 1 end
  return Binom(N - 1, K - 1) + Binom(N - 1, K)
end
local Total = 0
for R = 1, Rounds do
  Total = (Total * 3 + Ack(3, 5 + (R % 2))) % 4096
  for K = 0, 16 do Total = (Total * 3 + Binom(16, K)) % 4096 end
end
io.write(Total, " ", Ack(3, 6), " ", Binom(16, 8), "\n")
