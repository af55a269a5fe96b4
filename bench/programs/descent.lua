-- A recursive-descent evaluator. Each round a generator of pseudo-random
-- numbers writes an expression of digits, + - * and parentheses; three
-- functions that call one another through a forward declaration parse it
-- and compute its value modulo 128.
local Rounds, Size, Depth, Full = 5000, 4096, 6, 3000
local ZERO, LPAR, RPAR, STAR, PLUS, MINUS = 48, 40, 41, 42, 43, 45
local Text = {}
for I = 0, Size - 1 do Text[I] = 0 end
local Len, Pos, Seed = 0, 0, 1
local Expr, GenExpr
local function Random(N)
  Seed = (Seed * 109 + 89) & 32767
  local V = Seed // 64 -- the high bits: 0 to 511
  return V * N // 512
end
local function Put(C)
  Text[Len] = C
  Len = Len + 1
end
local function GenFactor(D)
  if D == 0 then Put(ZERO + Random(10))
  elseif Len > Full then Put(ZERO + Random(10)) -- keeps the text inside Text
  elseif Random(4) == 0 then Put(ZERO + Random(10))
  else Put(LPAR); GenExpr(D - 1); Put(RPAR) end
end
local function GenTerm(D)
  GenFactor(D)
  if Random(2) == 0 then Put(STAR); GenFactor(D) end
end
function GenExpr(D)
  GenTerm(D)
  for N = 1, Random(3) do
    if Random(2) == 0 then Put(PLUS) else Put(MINUS) end
    GenTerm(D)
  end
end
local function Factor()
  if Text[Pos] == LPAR then
    Pos = Pos + 1
    local V = Expr()
    Pos = Pos + 1 -- the closing parenthesis
    return V
  end
  local V = Text[Pos] - ZERO
  Pos = Pos + 1
  return V
end
local function Term()
  local V = Factor()
  while Text[Pos] == STAR do
    Pos = Pos + 1
    V = V * Factor() & 127
  end
  return V
end
function Expr()
  local V = Term()
  while Text[Pos] == PLUS or Text[Pos] == MINUS do
    local Op = Text[Pos]
    Pos = Pos + 1
    if Op == PLUS then V = V + Term() & 127 else V = V - Term() & 127 end
  end
  return V
end
local Total, Chars, Bad = 0, 0, 0
for R = 1, Rounds do
  Len = 0
  GenExpr(Depth)
  Text[Len] = 0 -- ends the expression for the parser
  Chars = Chars + Len & 16383
  Pos = 0
  local V = Expr()
  if Pos ~= Len then Bad = Bad + 1 end
  Total = (Total * 5 + V) & 4095
end
io.write(Total, " ", Chars, " ", Bad, "\n")
