-- A text formatter: generated words filled into lines of a fixed width and
-- justified by spreading the extra blanks over the gaps, the leftmost gaps
-- taking one more; the last line of the paragraph is left ragged.
local Rounds, Words, Width = 5200, 300, 40
local LETTER_A, BLANK = 97, 32
local Pool, Line, Start, Length = {}, {}, {}, {}
for I = 0, 2999 do Pool[I] = 0 end
for I = 0, Width do Line[I] = 0 end
for I = 0, Words - 1 do Start[I] = 0; Length[I] = 0 end
local Seed, Lines, Sum = 1, 0, 0
local function Random(N)
  Seed = (Seed * 109 + 89) & 32767
  local V = Seed // 64 -- the high bits: 0 to 511
  return V * N // 512
end
local function Generate()
  local P = 0
  for I = 0, Words - 1 do
    local N = 1 + Random(5) + Random(5)
    Start[I] = P
    Length[I] = N
    for K = 1, N do Pool[P] = LETTER_A + Random(26); P = P + 1 end
  end
end
-- Sets the words From to To - 1 into Line; Used counts their letters and
-- one blank between each two.
local function Emit(From, To, Used)
  local Gaps = To - From - 1
  local Each, More
  if To == Words or Gaps == 0 then Each = 1; More = 0
  else
    Each = 1 + (Width - Used) // Gaps
    More = (Width - Used) % Gaps
  end
  local P = 0
  for I = From, To - 1 do
    if I > From then
      for K = 1, Each + (I - From <= More and 1 or 0) do
        Line[P] = BLANK; P = P + 1
      end
    end
    for K = 0, Length[I] - 1 do Line[P] = Pool[Start[I] + K]; P = P + 1 end
  end
  Line[P] = 0
  for K = 0, P - 1 do Sum = (Sum * 3 + Line[K]) & 4095 end
  Lines = Lines + 1 & 16383
end
local function Fill()
  local I = 0
  while I < Words do
    local J = I + 1
    local Used = Length[I]
    while true do
      if J == Words then break end
      if Used + 1 + Length[J] > Width then break end
      Used = Used + 1 + Length[J]
      J = J + 1
    end
    Emit(I, J, Used)
    I = J
  end
end
for R = 1, Rounds do
  Generate()
  Fill()
end
local I = 0
while Line[I] ~= 0 do io.write(string.char(Line[I])); I = I + 1 end
io.write("| ", Lines, " ", Sum, "\n")
