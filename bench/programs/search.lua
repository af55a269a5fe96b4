-- Functions that return from inside their for loops: a test for primes by
-- trial division, and a linear search of the last primes found, which
-- counts the twin primes.
local Rounds, Limit, Size = 64, 30000, 64
local Keys = {}
local function IsPrime(N)
  if N < 2 then return false end
  for D = 2, N - 1 do
    if D * D > N then return true end
    if N % D == 0 then return false end
  end
  return true
end
local function Find(Key)
  for I = 0, Size - 1 do
    if Keys[I] == Key then return I end
  end
  return -1
end
local Count, Twins
for R = 1, Rounds do
  for N = 0, Size - 1 do Keys[N] = -1 end
  Count, Twins = 0, 0
  for N = 1, Limit do
    if IsPrime(N) then
      if Find(N - 2) >= 0 then Twins = Twins + 1 end
      Keys[Count & (Size - 1)] = N
      Count = Count + 1
    end
  end
end
io.write(Count, " ", Twins, " ", Keys[(Count - 1) & (Size - 1)], "\n")
