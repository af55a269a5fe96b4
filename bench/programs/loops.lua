-- Loops of the other two kinds, and conditional expressions: Euclid's
-- algorithm by subtraction in a loop left by break, the decimal digits of a
-- number reversed in a repeat loop, and the larger, the smaller and the
-- distance chosen by conditional expressions.
local Rounds, Limit = 1000, 60
local Total, Most = 0, 0
for R = 1, Rounds do
  for A = 1, Limit do
    for B = 1, Limit do
      local X = A > B and A or B
      local Y = A > B and B or A
      local Steps = 0
      while true do
        if X == Y then break end
        if X > Y then X = X - Y else Y = Y - X end
        Steps = Steps + 1
      end
      Most = Steps > Most and Steps or Most
      local N = A * 100 + B
      local Rev = 0
      repeat
        Rev = Rev * 10 + N % 10
        N = N // 10
      until N == 0
      N = A * 100 + B
      Total = (Total * 3 + X + Steps + (Rev > N and Rev - N or N - Rev)) & 4095
    end
  end
end
io.write(Total, " ", Most, "\n")
