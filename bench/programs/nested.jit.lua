-- Procedures nested in a procedure: Survey draws numbers by a function of
-- its own and notes each one by a procedure of its own, which both keep
-- their state in Survey's variables: the seed, the lowest and highest
-- number, the sum, the falls and a histogram.
-- For LuaJIT, which lacks Lua 5.4's "&" and "//": remainders for the masks
-- (alike for numbers below 0 too, as "%" rounds down) and math.floor of the
-- quotient for "//".
local Rounds, Count, Bins = 26000, 500, 8
local Total = 0
local function Survey(Seed)
  local Low, High, Sum, Falls, Last = 32767, -1, 0, 0, 0
  local Hist = {}
  for I = 0, Bins - 1 do Hist[I] = 0 end
  local function Next()
    Seed = (Seed * 109 + 89) % 32768
    return math.floor(Seed / 32)
  end
  local function Note(V)
    if V < Low then Low = V end
    if V > High then High = V end
    Sum = (Sum + V) % 16384
    if V < Last then Falls = Falls + 1 end
    Last = V
    Hist[math.floor(V / 128)] = Hist[math.floor(V / 128)] + 1
  end
  for I = 1, Count do Note(Next()) end
  for I = 0, Bins - 1 do Total = (Total * 3 + Hist[I]) % 4096 end
  Total = (Total * 3 + Low + High + Sum + Falls) % 4096
end
for R = 1, Rounds do Survey(R) end
io.write(Total, "\n")
