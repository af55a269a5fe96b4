// Inputs too large or too regular for golden files: deep nesting, long lines,
// every byte value, large sources; and the same input always gives the same
// bytes. Expected texts are built from the rules for the code file and the
// console, never taken from a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"

namespace {

using kova::CompileToMemory;
using kova::MemoryCompile;

const std::string kBanner = "\r\nKOVA COMPILER  PC KOVATRANS  VER 1.0  2015-12-07 ";
const std::string kOutOfMemory = kBanner + "\a\r\nERROR 2: OUT OF MEMORY \r\n";
// The group jump of the main program, written and withdrawn; then the frame
// reservation opens the line for location 0.
const std::string kHead = "\r\n;000007*0000\r\n;0000";
const std::string kEnd = "$\x1a";
// "int X; X := 1": 4 frame bytes, the constant 1, the store into X, the return.
const std::string kCodeOne = kHead + "090400" + "240103000200" + "06" + kEnd;
const std::string kCodeEmpty = kHead + "090200" + "06" + kEnd;

std::string Repeat(std::string_view unit, std::size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

std::string Hex2(unsigned v) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

std::string Hex4(unsigned v) { return Hex2(v >> 8) + Hex2(v); }

std::string Ok(int length) { return kBanner + "\r\nPROGRAM LENGTH: " + std::to_string(length) + "\r\n"; }

std::string Report(std::string_view replay, int n, std::string_view message) {
  return kBanner + "\r\n" + std::string(replay) + "\r\n\r\n***** ERROR " + std::to_string(n) +
         ": " + std::string(message) + " *****\r\n";
}

// The length line prints the final location plus 1 as a signed 16-bit number.
int Length(std::uint32_t finalLoc) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(finalLoc + 1));
}

struct Nesting {
  const char* what;
  std::string prefix;
  std::string unit;
  std::string suffix;
};

// 100 000 levels of every construct that nests: the bound stops each with
// run-time error 2, the code file keeps only whole 1024-byte blocks.
TEST(BadInput, DeepNestingIsOutOfMemory) {
  const std::vector<Nesting> cases = {
      {"parentheses", "int X; X := ", "(", "1"},
      {"statement lists", "", "beg ", ""},
      {"if statements", "", "if 1 the ", ""},
      {"while statements", "", "whi 1 do ", ""},
      {"loops", "", "loo ", ""},
      {"conditional forms", "int X; X := ", "if ", "1"},
      {"tables", "int X; X := ", "[", "1"},
      {"unary minus", "int X; X := ", "- ", "1"},
      {"not", "int X; X := ", "not ", "1"},
      {"constant parentheses", "def A = ", "(", "1"},
      {"con directives", "", "con ", "1"},
  };
  for (const Nesting& n : cases) {
    const std::string source = n.prefix + Repeat(n.unit, 100000) + n.suffix;
    MemoryCompile run = CompileToMemory(source);
    EXPECT_EQ(run.status, 2) << n.what;
    EXPECT_EQ(run.console, kOutOfMemory) << n.what;
    EXPECT_EQ(run.code.size() % 1024, 0u) << n.what;
  }
}

// A thousand levels is a sensible program and compiles like the flat one.
TEST(BadInput, ThousandLevelsCompile) {
  const std::size_t depth = 1000;
  MemoryCompile run = CompileToMemory("int X; X := " + Repeat("(", depth) + "1" + Repeat(")", depth));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Ok(11));
  EXPECT_EQ(run.code, kCodeOne);

  run = CompileToMemory(Repeat("beg [", depth) + Repeat("] end", depth));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Ok(5));
  EXPECT_EQ(run.code, kCodeEmpty);

  // Each "if 1 the" is the constant and a jump-if-false; the jumps are fixed
  // up innermost first, all at the return instruction.
  run = CompileToMemory(Repeat("if 1 the ", depth));
  std::string want = kHead + "090200";
  std::uint32_t loc = 3;
  std::vector<std::uint32_t> jumps;
  for (std::size_t i = 0; i < depth; ++i) {
    want += "2401";
    jumps.push_back(loc + 2);
    want += "08*0000";
    loc += 5;
  }
  for (auto at = jumps.rbegin(); at != jumps.rend(); ++at) want += "\r\n^" + Hex4(*at + 1);
  want += "06" + kEnd;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Ok(Length(loc + 1)));
  EXPECT_EQ(run.code, want);
}

// Every byte value inside a string, a comment and after a name.
TEST(BadInput, EveryByteValue) {
  // A string of every byte but the quote, "^" and 26: the bytes as they
  // are, then the last one rewritten with bit 7.
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != '"' && b != '^' && b != 26) bytes += static_cast<char>(b);
  MemoryCompile run = CompileToMemory("int X;\r\nX := \"" + bytes + "\"\r\n");
  std::string want = kHead + "090400" + "07*0000" + "\r\n;0006";
  std::uint32_t loc = 6;
  for (unsigned char b : bytes) want += Hex2(b), ++loc;
  want += "\r\n;" + Hex4(loc - 1) + Hex2(0xFF | 0x80);
  want += "\r\n;" + Hex4(loc) + "\r\n^0004" + "0B*0006" + "03000200" + "06" + kEnd;
  loc += 3 + 4 + 1;
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console, Ok(Length(loc)));
  EXPECT_EQ(run.code, want);

  // Comments swallow every byte but their own ends.
  std::string block, line;
  for (int b = 0; b < 256; ++b) {
    if (b != '\\' && b != 13 && b != 10 && b != 26) block += static_cast<char>(b);
    if (b != 13 && b != 10 && b != 26) line += static_cast<char>(b);
  }
  for (const std::string& source :
       {"\\" + block + "\\int X; X := 1", "\\\\" + line + "\r\nint X; X := 1"}) {
    run = CompileToMemory(source);
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(run.console, Ok(11));
    EXPECT_EQ(run.code, kCodeOne);
  }

  // A byte from 128 up ends a name and is a token of its own, which no
  // declaration list takes; the lexer has read the character after it.
  for (int b = 128; b < 256; ++b) {
    const std::string source = "int X" + std::string(1, static_cast<char>(b)) + ";\r\n";
    run = CompileToMemory(source);
    EXPECT_EQ(run.status, 4) << b;
    EXPECT_EQ(run.console, Report(source.substr(0, 7), 41, "; EXPECTED")) << b;
    EXPECT_EQ(run.code, "") << b;
  }
}

// Lines of a megabyte: no limit on a line, in the source or in the code.
TEST(BadInput, MegabyteLine) {
  // 131 072 assignments of 6 code bytes each on one source line and one code
  // line; the location counter wraps to 4 at the return.
  const std::size_t count = 131072;
  MemoryCompile run = CompileToMemory("int X;\r\nbeg" + Repeat(" X := 1;", count) + " end\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Ok(Length(3 + 6 * count + 1)));
  EXPECT_EQ(run.console, Ok(5));
  EXPECT_EQ(run.code, kHead + "090400" + Repeat("240103000200", count) + "06" + kEnd);

  // A megabyte of blanks before a stray ")": the replay is the last 255
  // characters read, ending with the line end after the ")".
  run = CompileToMemory("int X; X := 1" + std::string(1 << 20, ' ') + ")\r\nX := 2\r\n");
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.console, Report(std::string(253, ' ') + ")\r", 61, "EOF EXPECTED"));
  EXPECT_EQ(run.code, "");
}

// Large sources are read whole; 1 MB and 8 MB give their exact results (the
// time each takes is for the benchmark, not for this test).
TEST(BadInput, LargeSources) {
  for (std::size_t megabytes : {1, 8}) {
    // 64-byte lines: a statement and a comment that fills the line.
    std::string line = "X := 1; \\\\ filler";
    line += std::string(62 - line.size(), '.') + "\r\n";
    const std::size_t count = (megabytes << 20) / line.size();
    const std::string source = "int X;\r\nbeg\r\n" + Repeat(line, count) + "end\r\n";
    MemoryCompile run = CompileToMemory(source);
    EXPECT_EQ(run.status, 0) << megabytes;
    EXPECT_EQ(run.console, Ok(Length(3 + 6 * count + 1))) << megabytes;
    EXPECT_EQ(run.code, kHead + "090400" + Repeat("240103000200", count) + "06" + kEnd)
        << megabytes;
  }
}

// The same input gives the same bytes, run after run, on every road out.
TEST(BadInput, SameInputSameBytes) {
  const std::vector<std::string> sources = {
      "int X; X := 1",
      "int A(3, 4); cha S; A(1, 2) := \"TEXT\"; S := [1, \"AB\", [2]]",
      "int X; X := ",
      "int X; X := 1 x",
      Repeat("[", 100000),
      "int X;\r\nbeg" + Repeat(" X := 1;", 20000) + " X := end",
  };
  for (const std::string& source : sources) {
    // Each run of the deep one is a deep recursion: without the listing only.
    const bool deep = source.size() >= 100000;
    for (bool listing : {false, true}) {
      if (listing && deep) continue;
      MemoryCompile first = CompileToMemory(source, {.listing = listing});
      MemoryCompile second = CompileToMemory(source, {.listing = listing});
      EXPECT_EQ(first.status, second.status) << source.substr(0, 40);
      EXPECT_EQ(first.console, second.console) << source.substr(0, 40);
      EXPECT_EQ(first.code, second.code) << source.substr(0, 40);
    }
  }
}

}  // namespace
