-- Strings in character arrays, ended by a zero byte: words joined from
-- syllables of a table of strings, then copied and compared byte by byte;
-- the least and the greatest word, joined into a line, are written at the
-- end, with the number of words equal to the one before them.
local Rounds, Count, Width = 6600, 200, 16
-- A character array of Size bytes, each 0.
local function Chars(Size)
  local A = {}
  for I = 0, Size - 1 do A[I] = 0 end
  return A
end
-- A string's bytes and the zero byte after them.
local function Zero(S)
  local A = {}
  for I = 1, #S do A[I - 1] = S:byte(I) end
  A[#S] = 0
  return A
end
local Words = {}
for I = 0, Count - 1 do Words[I] = Chars(Width) end
local Least, Greatest, Line = Chars(Width), Chars(Width), Chars(64)
local Seed, Equal, Total = 1, 0, 0
local function Random(N)
  Seed = (Seed * 109 + 89) & 32767
  local V = Seed // 64 -- the high bits: 0 to 511
  return V * N // 512
end
local function Copy(Dst, Src)
  local I = 0
  repeat Dst[I] = Src[I]; I = I + 1 until Src[I - 1] == 0
end
local function Append(Dst, Src)
  local I = 0
  while Dst[I] ~= 0 do I = I + 1 end
  local J = 0
  repeat Dst[I + J] = Src[J]; J = J + 1 until Src[J - 1] == 0
end
-- Below 0, 0 or above 0 as A sorts before B, with it or after it.
local function Compare(A, B)
  local I = 0
  while A[I] == B[I] and A[I] ~= 0 do I = I + 1 end
  return A[I] - B[I]
end
local function Length(S)
  local I = 0
  while S[I] ~= 0 do I = I + 1 end
  return I
end
local Syllables = {[0] = Zero("KA"), Zero("LO"), Zero("MIN"), Zero("E"), Zero("RU"),
  Zero("SOL"), Zero("TA"), Zero("VE")}
for R = 1, Rounds do
  for I = 0, Count - 1 do
    Words[I][0] = 0
    for K = 0, Random(3) do Append(Words[I], Syllables[Random(8)]) end
  end
  Copy(Least, Words[0])
  Copy(Greatest, Words[0])
  for I = 1, Count - 1 do
    local K = Compare(Words[I], Least)
    if K < 0 then Copy(Least, Words[I]) end
    if Compare(Words[I], Greatest) > 0 then Copy(Greatest, Words[I]) end
    if Compare(Words[I], Words[I - 1]) == 0 then Equal = Equal + 1 end
    Total = (Total * 3 + Length(Words[I]) + (K < 0 and 1 or 0)) & 4095
  end
end
Copy(Line, Least)
Append(Line, Zero(" < "))
Append(Line, Greatest)
local I = 0
while Line[I] ~= 0 do io.write(string.char(Line[I])); I = I + 1 end
io.write(" ", Equal, " ", Total, "\n")
