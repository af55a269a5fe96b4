-- A scanner as a state machine. Each round a generator of pseudo-random
-- numbers writes a text of names, numbers, strings, comments and operators;
-- a chain of thirteen states reads it one character at a time and counts the
-- tokens of each kind.
local Rounds, Size = 3700, 2000
local Start, Name, Int, Point, Fraction, BadNum, Str, Slash, Comment,
  CommentStar, Sign, Star, Blank = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
local KName, KInt, KReal, KBad, KStr, KComment, KOp, KPower, KParen,
  KSpace, Kinds = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10
local A_, Z_, D0, D9, BLANK, QUOTE, SLASH, STAR, PLUS, MINUS, LPAR, RPAR, DOT =
  65, 90, 48, 57, 32, 34, 47, 42, 43, 45, 40, 41, 46
local Text, Count = {}, {}
for K = 0, Size - 1 do Text[K] = 0 end
for K = 0, Kinds - 1 do Count[K] = 0 end
local Seed, Total = 1, 0
local function Random(N)
  Seed = (Seed * 109 + 89) & 32767
  local V = Seed // 64 -- the high bits: 0 to 511
  return V * N // 512
end
local function Emit(Kind)
  Count[Kind] = Count[Kind] + 1 & 16383
  Total = (Total * 3 + Kind) & 4095
end
local function Scan()
  local State = Start
  for I = 0, Size - 1 do
    local C = Text[I]
    local Letter = C >= A_ and C <= Z_
    local Digit = C >= D0 and C <= D9
    repeat
      local Again = false
      if State == Start then
        if Letter then State = Name
        elseif Digit then State = Int
        elseif C == QUOTE then State = Str
        elseif C == SLASH then State = Slash
        elseif C == PLUS or C == MINUS then State = Sign
        elseif C == STAR then State = Star
        elseif C == LPAR or C == RPAR then Emit(KParen)
        elseif C == BLANK then State = Blank
        else Emit(KBad) end
      elseif State == Name then
        if Letter or Digit then else Emit(KName); State = Start; Again = true end
      elseif State == Int then
        if Digit then
        elseif C == DOT then State = Point
        elseif Letter then State = BadNum
        else Emit(KInt); State = Start; Again = true end
      elseif State == Point then
        if Digit then State = Fraction
        else Emit(KBad); State = Start; Again = true end
      elseif State == Fraction then
        if Digit then
        elseif Letter or C == DOT then State = BadNum
        else Emit(KReal); State = Start; Again = true end
      elseif State == BadNum then
        if Letter or Digit or C == DOT then
        else Emit(KBad); State = Start; Again = true end
      elseif State == Str then
        if C == QUOTE then Emit(KStr); State = Start end
      elseif State == Slash then
        if C == STAR then State = Comment
        else Emit(KOp); State = Start; Again = true end
      elseif State == Comment then
        if C == STAR then State = CommentStar end
      elseif State == CommentStar then
        if C == SLASH then Emit(KComment); State = Start
        elseif C ~= STAR then State = Comment end
      elseif State == Sign then
        if Digit then State = Int
        else Emit(KOp); State = Start; Again = true end
      elseif State == Star then
        if C == STAR then Emit(KPower); State = Start
        else Emit(KOp); State = Start; Again = true end
      elseif State == Blank then
        if C ~= BLANK then Emit(KSpace); State = Start; Again = true end
      else Emit(KBad) end
    until not Again
  end
end
local Alphabet = {[0] = A_, 75, Z_, D0, 53, D9, BLANK, BLANK, QUOTE, SLASH, STAR,
  PLUS, MINUS, LPAR, RPAR, DOT}
for R = 1, Rounds do
  for K = 0, Size - 1 do Text[K] = Alphabet[Random(16)] end
  Scan()
end
io.write(Total)
for K = 0, Kinds - 1 do io.write(" ", Count[K]) end
io.write("\n")
