-- Sorting pseudo-random numbers: quicksort, which partitions about the
-- middle element and recurses, and heapsort, which sifts in a loop left by
-- break; each sorted array is checked and summed.
-- For LuaJIT, which lacks Lua 5.4's "&" and "//": remainders for the masks
-- (alike for numbers below 0 too, as "%" rounds down) and math.floor of the
-- quotient for "//".
local Rounds, Size = 880, 1000
local Data = {}
for I = 0, Size - 1 do Data[I] = 0 end
local Seed, Bad, Total = 1, 0, 0
local function Random()
  Seed = (Seed * 109 + 89) % 32768
  return Seed
end
local function Quick(Lo, Hi)
  local I, J, Pivot = Lo, Hi, Data[math.floor((Lo + Hi) / 2)]
  while I <= J do
    while Data[I] < Pivot do I = I + 1 end
    while Data[J] > Pivot do J = J - 1 end
    if I <= J then
      local T = Data[I]; Data[I] = Data[J]; Data[J] = T
      I = I + 1; J = J - 1
    end
  end
  if Lo < J then Quick(Lo, J) end
  if I < Hi then Quick(I, Hi) end
end
local function Sift(Root, Last)
  while true do
    local Child = Root * 2 + 1
    if Child > Last then break end
    if Child < Last then
      if Data[Child] < Data[Child + 1] then Child = Child + 1 end
    end
    if Data[Root] >= Data[Child] then break end
    local T = Data[Root]; Data[Root] = Data[Child]; Data[Child] = T
    Root = Child
  end
end
local function Heap(N)
  for Start = math.floor((N - 2) / 2), 0, -1 do Sift(Start, N - 1) end
  for Last = N - 1, 1, -1 do
    local T = Data[0]; Data[0] = Data[Last]; Data[Last] = T
    Sift(0, Last - 1)
  end
end
local function Check()
  for I = 0, Size - 1 do
    if I > 0 then if Data[I - 1] > Data[I] then Bad = Bad + 1 end end
    Total = (Total * 3 + (Data[I] % 256)) % 4096
  end
end
for R = 1, Rounds do
  for I = 0, Size - 1 do Data[I] = Random() end
  Quick(0, Size - 1)
  Check()
  for I = 0, Size - 1 do Data[I] = Random() end
  Heap(Size)
  Check()
end
io.write(Total, " ", Bad, " ", Data[0], " ", Data[Size - 1], "\n")
