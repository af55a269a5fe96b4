-- Arithmetic by division in while loops: for every number up to a limit,
-- the steps of its Collatz sequence and the sequence's peak (below 13121 for
-- these numbers), the sum of its decimal digits, and the square root of the
-- peak by Newton's method.
local Rounds, Limit = 2500, 400
local function DigitSum(N)
  local S = 0
  while N > 0 do
    S = S + N % 10
    N = N // 10
  end
  return S
end
local function Isqrt(N)
  local X = N
  local Y = (X + 1) // 2
  while Y < X do
    X = Y
    Y = (X + N // X) // 2
  end
  return X
end
local Total, Longest = 0, 0
for R = 1, Rounds do
  for Start = 1, Limit do
    local N, Steps, Peak = Start, 0, Start
    while N ~= 1 do
      if N & 1 ~= 0 then N = 3 * N + 1 else N = N // 2 end
      if N > Peak then Peak = N end
      Steps = Steps + 1
    end
    if Steps > Longest then Longest = Steps end
    Total = (Total * 3 + Steps + DigitSum(Start) + Isqrt(Peak)) & 4095
  end
end
io.write(Total, " ", Longest, " ", Isqrt(13120), "\n")
