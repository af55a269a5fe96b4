-- Lookups in constant tables: the CRC-16 of generated messages, four bits
-- at a time through a table of sixteen words, and the day of the year of
-- generated dates through tables of the months' lengths and of the days
-- before each month.
-- For LuaJIT, which lacks Lua 5.4's bitwise operators and "//": its bit
-- library for the shifts and masks of the CRC, remainders for the other masks
-- and math.floor of the quotient for "//".
local bxor, band, lshift, rshift = bit.bxor, bit.band, bit.lshift, bit.rshift
local Rounds, Size = 10000, 256
local Message = {}
for I = 0, Size - 1 do Message[I] = 0 end
local Seed, Total = 1, 0
local function Random(N)
  Seed = (Seed * 109 + 89) % 32768
  local V = math.floor(Seed / 64) -- the high bits: 0 to 511
  return math.floor(V * N / 512)
end
local Nibbles = {[0] = 0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
                 0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF}
local Lengths = {[0] = 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}
local Before = {[0] = 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334}
local function Crc(Text, Len)
  local C = 0xFFFF
  for I = 0, Len - 1 do
    local B = Text[I]
    C = bxor(band(lshift(C, 4), 0xFFFF), Nibbles[bxor(rshift(C, 12), rshift(B, 4))])
    C = bxor(band(lshift(C, 4), 0xFFFF), Nibbles[bxor(rshift(C, 12), band(B, 15))])
  end
  return C
end
for R = 1, Rounds do
  for I = 0, Size - 1 do Message[I] = Random(64) * 4 + Random(4) end
  Total = (Total * 3 + rshift(Crc(Message, Size), 4)) % 4096
  for I = 1, Size do
    local Year = 1900 + Random(50) * 4 + Random(4)
    local Month = Random(12)
    local Leap = Year % 4 == 0 and (Year % 100 ~= 0 or Year % 400 == 0)
    local Day = Random(Lengths[Month] + ((Leap and Month == 1) and 1 or 0)) + 1
    Total = (Total * 3 + Before[Month] + Day + ((Leap and Month > 1) and 1 or 0)) % 4096
  end
end
local Check = {[0] = 49, 50, 51, 52, 53, 54, 55, 56, 57} -- "123456789"
io.write(string.format("%04X", Crc(Check, 9)), " ", string.format("%04X", Crc(Message, Size)), " ", Total, "\n")
