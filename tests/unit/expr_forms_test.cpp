// Precedence climbing against the ladder of one procedure per level: the
// same code, the same console and the same status for each expression, the
// ones that end early (a second relation or shift) and the erroneous ones
// included.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"

namespace kova {
namespace {

TEST(Expression, ClimbingEmitsWhatTheLadderEmits) {
  const char* const expressions[] = {
      "A + B * C - D / A",        "A * B + C * D",          "A - B - C - D",
      "A < B",                    "A < B < C",              "A < B & C < D < A",
      "A & B < C < D",            "A << B << C",            "A << B * C",
      "A * B << C",               "~ A < B & C",            "~ ~ A + B < C ! D",
      "not A = B or C xor D",     "A ! B & C | D",          "- - A + + - B",
      "~ A << B << C",            "A + ~ B",                "A < ~ B",
      "A & ~ B < C",              "(A < B) < C",            "if A then B else C + D",
      "A + if B then C else D",   "A >= B # C",             "A <= B -> C",
      "A ->> B >> C lsl D",       "A asr B and lwr C",      "A * (B + C) / (D - A)",
      "A +",                      "A < ",                   "~",
      "A + B ; C := D",           "1 + 2 * A - 300 / B",    "A < 1 & 2 < B << 3",
      "- 1 - - 300 * + A",        "A ! B & C & D ! A",      "A * (B) + 1 * 2 << C",
  };
  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    const std::string source =
        std::string("int A, B, C, D;\r\nbeg\r\nA := ") + expression + "\r\nend\r\n";
    const MemoryCompile climbing = CompileToMemory(source);
    const MemoryCompile ladder = CompileToMemory(source, {.reference = true});
    EXPECT_EQ(climbing.status, ladder.status);
    EXPECT_EQ(climbing.console, ladder.console);
    EXPECT_EQ(climbing.code, ladder.code);
  }
}

}  // namespace
}  // namespace kova
