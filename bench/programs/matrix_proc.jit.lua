-- The matrix products of matrix.lua inside a function: the three arrays,
-- the counters and the sum are the function's own.
-- For LuaJIT, which lacks Lua 5.4's "&": remainders for the masks (alike
-- for numbers below 0 too, as "%" rounds down).
local N, Rounds = 40, 1000
local function Products(Rounds)
  local A, B, C = {}, {}, {}
  for I = 0, N - 1 do A[I], B[I], C[I] = {}, {}, {} end
  for I = 0, N - 1 do
    for J = 0, N - 1 do
      A[I][J] = (I * 7 + J * 3) % 64
      B[I][J] = (I * 5 + J * 11) % 64
    end
  end
  local Check = 0
  for R = 1, Rounds do
    for I = 0, N - 1 do
      for J = 0, N - 1 do
        local S = 0
        for K = 0, N - 1 do S = (S + A[I][K] * B[K][J]) % 8192 end
        C[I][J] = S
      end
    end
    for I = 0, N - 1 do
      for J = 0, N - 1 do
        Check = (Check + C[I][J]) % 16384
        A[I][J] = (A[I][J] + C[I][J]) % 64
      end
    end
  end
  return Check
end
io.write(Products(Rounds), "\n")
