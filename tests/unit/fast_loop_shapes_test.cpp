// Compiled programs in the shapes the fast loop takes in whole (its idioms
// and the general forms on variables of any level), each run on the fast
// loop with and without its idioms and on the exact interpreter, without a
// limit and under every step limit up to its end: a limit then falls on
// every instruction inside every slot. What each prints is worked out by
// hand.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "kic/compare.h"
#include "kic/loader.h"

namespace kic {
namespace {

struct Shape {
  const char* name;
  const char* source;
  const char* output;
};

void PrintTo(const Shape& c, std::ostream* os) { *os << c.name; }

class FastLoopShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(FastLoopShapes, AgreeUnderEveryLimit) {
  const Shape& c = GetParam();
  const kova::MemoryCompile compiled = kova::CompileToMemory(c.source);
  ASSERT_EQ(compiled.status, 0) << compiled.console;
  const LoadResult loaded = Load(compiled.code);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  const Comparison unlimited = RunBothWays(loaded.image, "", 0);
  EXPECT_EQ(unlimited.difference, "");
  EXPECT_EQ(unlimited.result.outcome, Outcome::kReturned) << unlimited.result.message;
  EXPECT_EQ(unlimited.output, c.output);
  const std::uint64_t steps = RunBothWays(loaded.image, "", 1'000'000).result.steps;
  ASSERT_GT(steps, 0u);
  for (std::uint64_t limit = 1; limit < steps; ++limit) {
    const Comparison limited = RunBothWays(loaded.image, "", limit);
    ASSERT_EQ(limited.difference, "") << "limit " << limit;
    ASSERT_EQ(limited.result.outcome, Outcome::kStepLimit) << "limit " << limit;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FastLoopShapes,
    ::testing::Values(
        // The primes below 30 (2 3 5 7 11 13 17 19 23 29) by the sieve, its
        // array and variables the procedure's own.
        Shape{"SieveOnLocals",
              "code Putn(N) = 3, Nl = 5;\n"
              "integer Total;\n"
              "procedure Sieve;\n"
              "  char Flags(30);\n"
              "  integer I, K, Count;\n"
              "  begin\n"
              "    Count := 0;\n"
              "    for I := 0 to 29 do Flags(I) := 1;\n"
              "    for I := 2 to 29 do\n"
              "      if Flags(I) then begin\n"
              "        Count := Count + 1;\n"
              "        K := I + I;\n"
              "        while K < 30 do begin Flags(K) := 0; K := K + I end\n"
              "      end;\n"
              "    Total := Count\n"
              "  end;\n"
              "begin Sieve; Putn(Total); Nl end\n",
              "10\n"},
        // The same with the array and the limit at level 0, the variables
        // the procedure's: every slot mixes the two levels.
        Shape{"SieveOnBothLevels",
              "code Putn(N) = 3, Nl = 5;\n"
              "char Flags(30);\n"
              "integer Limit;\n"
              "procedure Sieve;\n"
              "  integer I, K, Count;\n"
              "  begin\n"
              "    Count := 0;\n"
              "    for I := 0 to Limit - 1 do Flags(I) := 1;\n"
              "    for I := 2 to Limit - 1 do\n"
              "      if Flags(I) then begin\n"
              "        Count := Count + 1;\n"
              "        K := I + I;\n"
              "        while K < Limit do begin Flags(K) := 0; K := K + I end\n"
              "      end;\n"
              "    Putn(Count); Nl\n"
              "  end;\n"
              "begin Limit := 30; Sieve end\n",
              "10\n"},
        // ((1, 2), (3, 4)) times ((5, 6), (7, 8)) is ((19, 22), (43, 50)):
        // the sum of its elements is 134.
        Shape{"MatrixProductOnLocals",
              "code Putn(N) = 3, Nl = 5;\n"
              "procedure Run;\n"
              "  integer A(2, 2), B(2, 2), C(2, 2), I, J, K, S;\n"
              "  begin\n"
              "    A(0, 0) := 1; A(0, 1) := 2; A(1, 0) := 3; A(1, 1) := 4;\n"
              "    B(0, 0) := 5; B(0, 1) := 6; B(1, 0) := 7; B(1, 1) := 8;\n"
              "    for I := 0 to 1 do\n"
              "      for J := 0 to 1 do begin\n"
              "        S := 0;\n"
              "        for K := 0 to 1 do S := S + A(I, K) * B(K, J);\n"
              "        C(I, J) := S\n"
              "      end;\n"
              "    Putn(C(0, 0) + C(0, 1) + C(1, 0) + C(1, 1)); Nl; Putn(C(1, 0)); Nl\n"
              "  end;\n"
              "begin Run end\n",
              "134\n43\n"},
        // A procedure at level 2 updating its parent's variables: Sum gets
        // 3 * (1 + 2 + 3 + 4) = 30 and Cnt 4; a case on the count with
        // constant labels picks 4's arm; Q := Sum / Cnt is 7.
        Shape{"NestedProcedureCaseAndDivision",
              "code Putn(N) = 3, Nl = 5;\n"
              "procedure Outer(M);\n"
              "  integer M, Sum, Cnt, I, Q;\n"
              "  procedure Inner(V);\n"
              "    integer V;\n"
              "    begin Sum := Sum + V * 3; Cnt := Cnt + 1 end;\n"
              "  begin\n"
              "    Sum := 0; Cnt := 0;\n"
              "    for I := 1 to M do Inner(I);\n"
              "    case Cnt of 1: Putn(1); 2: Putn(2); 4: Putn(Sum) other Putn(0);\n"
              "    Nl;\n"
              "    Q := Sum / Cnt; Putn(Q); Nl\n"
              "  end;\n"
              "begin Outer(4) end\n",
              "30\n7\n"},
        // Remainders as the language spells them: Euclid's on a function's
        // own variables, gcd(1071, 462) = 21; the digits of 9876 at level 0,
        // 9 + 8 + 7 + 6 = 30; and -7 - (-7 / 2) * 2 = -1, the quotient
        // truncated.
        Shape{"Remainders",
              "code Putn(N) = 3, Nl = 5;\n"
              "integer N, S, M;\n"
              "function Gcd(A, B);\n"
              "  integer A, B, T;\n"
              "begin\n"
              "  while B # 0 do begin T := A - A / B * B; A := B; B := T end;\n"
              "  return A\n"
              "end;\n"
              "begin\n"
              "  Putn(Gcd(1071, 462)); Nl;\n"
              "  N := 9876; S := 0;\n"
              "  while N > 0 do begin S := S + (N - N / 10 * 10); N := N / 10 end;\n"
              "  Putn(S); Nl;\n"
              "  M := 0 - 7; Putn(M - M / 2 * 2); Nl\n"
              "end\n",
              "21\n30\n-1\n"},
        // A character array's length up to its zero byte: the element's
        // test against 0 is the test of the element, three letters long.
        Shape{"ElementTestedAgainstZero",
              "code Putn(N) = 3, Nl = 5;\n"
              "procedure Count;\n"
              "  char Buf(8);\n"
              "  integer I;\n"
              "  begin\n"
              "    Buf(0) := 75; Buf(1) := 79; Buf(2) := 86; Buf(3) := 0;\n"
              "    I := 0;\n"
              "    while Buf(I) # 0 do I := I + 1;\n"
              "    Putn(I); Nl\n"
              "  end;\n"
              "begin Count end\n",
              "3\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kic
