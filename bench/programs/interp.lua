-- An interpreter of a small stack language, its programs in tables: the
-- loop of a sum of squares, and Euclid's algorithm, run for many inputs;
-- the instructions are chosen by a chain of fifteen tests.
local Rounds = 7000
local Halt, Push, Load, Store, Add, Sub, Mul, Mod, Dup, Swap, Drop, Jump,
  Jnz, Jz, Lt = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14
local Stack, Vars = {}, {}
for I = 0, 63 do Stack[I] = 0 end
for I = 0, 7 do Vars[I] = 0 end
local Steps, Bad, Total = 0, 0, 0
local function Run(Code)
  local Pc, Sp = 0, 0
  while true do
    local Op = Code[Pc]
    Pc = Pc + 1
    Steps = Steps + 1 & 16383
    if Op == Halt then break
    elseif Op == Push then Stack[Sp] = Code[Pc]; Sp = Sp + 1; Pc = Pc + 1
    elseif Op == Load then Stack[Sp] = Vars[Code[Pc]]; Sp = Sp + 1; Pc = Pc + 1
    elseif Op == Store then Sp = Sp - 1; Vars[Code[Pc]] = Stack[Sp]; Pc = Pc + 1
    elseif Op == Add then Sp = Sp - 1; Stack[Sp - 1] = Stack[Sp - 1] + Stack[Sp]
    elseif Op == Sub then Sp = Sp - 1; Stack[Sp - 1] = Stack[Sp - 1] - Stack[Sp]
    elseif Op == Mul then Sp = Sp - 1; Stack[Sp - 1] = Stack[Sp - 1] * Stack[Sp]
    elseif Op == Mod then
      Sp = Sp - 1
      Stack[Sp - 1] = Stack[Sp - 1] % Stack[Sp]
    elseif Op == Dup then Stack[Sp] = Stack[Sp - 1]; Sp = Sp + 1
    elseif Op == Swap then local A = Stack[Sp - 1]; Stack[Sp - 1] = Stack[Sp - 2]; Stack[Sp - 2] = A
    elseif Op == Drop then Sp = Sp - 1
    elseif Op == Jump then Pc = Code[Pc]
    elseif Op == Jnz then Sp = Sp - 1; if Stack[Sp] ~= 0 then Pc = Code[Pc] else Pc = Pc + 1 end
    elseif Op == Jz then Sp = Sp - 1; if Stack[Sp] == 0 then Pc = Code[Pc] else Pc = Pc + 1 end
    elseif Op == Lt then Sp = Sp - 1; Stack[Sp - 1] = Stack[Sp - 1] < Stack[Sp] and 1 or 0
    else Bad = Bad + 1; break end
  end
  return Stack[Sp - 1]
end
-- acc := 0; i := 1; repeat acc := (acc + i * i - i) mod 1000; i := i + 1
-- until not i < n; the result acc. Variables: 0 i, 1 acc, 2 n.
local Squares = {[0] = Push, 0, Store, 1, Push, 1, Store, 0,
                 Load, 0, Dup, Mul, Load, 1, Swap, Add, Load, 0, Sub, Push, 1000, Mod, Store, 1,
                 Load, 0, Push, 1, Add, Dup, Store, 0, Load, 2, Lt, Jnz, 8,
                 Load, 1, Halt}
-- The greatest common divisor of the variables 3 and 4, on the stack;
-- variable 5 holds the divisor.
local Gcd = {[0] = Load, 3, Load, 4,
             Dup, Jz, 16, Dup, Store, 5, Mod, Load, 5, Swap, Jump, 4,
             Drop, Halt}
for R = 1, Rounds do
  Vars[2] = 100 + (R & 63)
  Total = (Total * 3 + Run(Squares)) & 4095
  Vars[3] = R + 1000
  Vars[4] = ((R & 1023) * 31 & 1023) + 1
  Total = (Total * 3 + Run(Gcd)) & 4095
end
io.write(Total, " ", Steps, " ", Bad, "\n")
