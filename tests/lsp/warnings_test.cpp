// The warnings: each rule on a program that shows it and on one where it
// must stay quiet, the names by the language's identity rule, what is said
// past an error, and the examples and golden programs. Every expected place
// and text is worked out from the program by hand.
#include "lsp/warnings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/position.h"
#include "read_file.h"

namespace kova::lsp {
namespace {

namespace fs = std::filesystem;

// Each warning as "LINE:COLUMN-LINE:COLUMN code", the end after the last byte.
std::vector<std::string> Found(const std::string& text) {
  const Analysis a = Analyze(text);
  const LineStarts lines(text);
  std::vector<std::string> out;
  for (const Warning& w : Warnings(text, a)) {
    const SourcePosition from = lines.At(w.from);
    const SourcePosition to = lines.At(w.to);
    out.push_back(std::to_string(from.line) + ":" + std::to_string(from.column) + "-" +
                  std::to_string(to.line) + ":" + std::to_string(to.column) + " " +
                  std::string(w.code));
  }
  return out;
}

std::vector<std::string> Messages(const std::string& text) {
  std::vector<std::string> out;
  for (const Warning& w : Warnings(text, Analyze(text))) out.push_back(w.message);
  return out;
}

using Lines = std::vector<std::string>;

// A call with more or fewer arguments than its heading names; a routine
// whose heading has no list is not judged (Show, Nl: the heading is a
// reminder only, and the block's first variables take the arguments), nor
// is one called right, a forward declaration before its body included.
TEST(Warnings, ArgumentCounts) {
  const std::string program =
      "code Putn(N) = 3, Nl = 5;\n"
      "ffunc Odd(N);\n"
      "function Max(A, B);\n"
      "  integer A, B;\n"
      "  if A > B then return A else return B;\n"
      "function Even(N);\n"
      "  integer N;\n"
      "  if N = 0 then return true else return Odd(N - 1);\n"
      "function Odd(N);\n"
      "  integer N;\n"
      "  if N = 0 then return false else return Even(N - 1);\n"
      "procedure Show;\n"
      "  integer V;\n"
      "  Putn(V);\n"
      "begin\n"
      "  Putn(Max(1, 2, 3));\n"
      "  Putn(Max(1));\n"
      "  Putn(Max(4, 5)); Show(7); Nl;\n"
      "  Putn(Even(4), 1); Nl(2)\n"
      "end\n";
  EXPECT_EQ(Found(program),
            (Lines{"16:8-16:11 arguments", "17:8-17:11 arguments", "19:3-19:7 arguments"}));
  const Lines messages = Messages(program);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Max is declared with 2 parameters (A, B) but called with 3 arguments");
  EXPECT_EQ(messages[1], "Max is declared with 2 parameters (A, B) but called with 1 argument");
  EXPECT_EQ(messages[2], "Putn is declared with 1 parameter (N) but called with 2 arguments");
  EXPECT_EQ(Found("code Putn() = 3;\nPutn(1)\n"), Lines{"2:1-2:5 arguments"});
}

// A constant subscript, a number or a named constant, outside the array's
// dimension: each dimension by its own size. A variable that holds an
// address has no bounds; an address is no access; a computed subscript is
// not judged.
TEST(Warnings, ConstantSubscriptsOutsideTheArray) {
  const std::string program =
      "define Size = 3, Last = -1;\n"
      "integer A(Size), G(2, 3), P, I;\n"
      "char B(4);\n"
      "begin\n"
      "  A(3) := 1;\n"
      "  A(2) := A(Size) + A(Last) + B(4) + B(3);\n"
      "  G(1, 3) := G(2, 0) + G(1, 2);\n"
      "  P := @A(3);\n"
      "  P(5) := A(I + 3) + A(0);\n"
      "  I := P\n"
      "end\n";
  EXPECT_EQ(Found(program), (Lines{"5:5-5:6 bounds", "6:13-6:17 bounds", "6:23-6:27 bounds",
                                   "6:33-6:34 bounds", "7:8-7:9 bounds", "7:16-7:17 bounds"}));
  const Lines messages = Messages(program);
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0], "index 3 is outside A: its elements are numbered 0 to 2");
  EXPECT_EQ(messages[2], "index -1 is outside A: its elements are numbered 0 to 2");
  EXPECT_EQ(messages[4], "index 3 is outside G in dimension 2: its elements are numbered 0 to 2");
  EXPECT_EQ(Found("integer E(0);\nE(0) := 1\n"), (Lines{"1:9-1:10 unread", "2:3-2:4 bounds"}));
  EXPECT_EQ(Messages("integer E(0);\nE(0) := 1\n")[1], "index 0 is outside E: it has no elements");
}

// Names never used, by the identity rule: a name is its first 16
// characters in any case, a forward declaration and its body are one
// routine (its definition's name is no use), a local that hides a global
// is another name. Library routines, and a constant that holds its place
// in a define list for the next one, are not reported.
TEST(Warnings, NamesNeverUsed) {
  const std::string program =
      "code Putn(N) = 3, Putc(C) = 1;\n"
      "define Red, Green, Blue;\n"
      "integer Used, Never, Abcdefghijklmnopq, X;\n"
      "fproc Called, Lonely;\n"
      "procedure Called;\n"
      "  integer X;\n"
      "  begin X := 1; Putn(X) end;\n"
      "procedure Lonely;\n"
      "  Putn(1);\n"
      "begin\n"
      "  Used := Green; ABCDEFGHIJKLMNOPZ := Used;\n"
      "  Putn(ABCDEFGHIJKLMNOPQRS); Called\n"
      "end\n";
  EXPECT_EQ(Found(program), (Lines{"2:20-2:24 unused", "3:15-3:20 unused", "3:41-3:42 unused",
                                   "4:15-4:21 unused"}));
  const Lines messages = Messages(program);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "Blue is declared but never used");
  EXPECT_EQ(messages[3], "Lonely is declared but never used");
}

// A variable stored into and never read. A for loop reads its variable; an
// element stored through a variable reads the address it holds; an array of
// its own whose elements are only stored is never read.
TEST(Warnings, AssignedButNeverRead) {
  const std::string program =
      "code Putn(N) = 3;\n"
      "integer W, R, I, Arr(3), Only(2);\n"
      "procedure Fill(A);\n"
      "  integer A;\n"
      "  A(0) := 1;\n"
      "begin\n"
      "  W := 1; R := 2; W := R;\n"
      "  for I := 1 to 3 do Fill(Arr);\n"
      "  Only(1) := 5\n"
      "end\n";
  EXPECT_EQ(Found(program), (Lines{"2:9-2:10 unread", "2:26-2:30 unread"}));
  EXPECT_EQ(Messages(program)[0], "W is assigned but never read");
}

// A function whose end can be reached without a return: every path of an
// if and a case, a loop left only by return, exit, are ends; a while, a for
// or a loop with a quit can go on to the end. Procedures are not judged.
TEST(Warnings, FunctionsThatCanEndWithoutReturn) {
  const std::string program =
      "integer V;\n"
      "function F(X); integer X; if X > 0 then return 1;\n"
      "function G(X); integer X; if X > 0 then return 1 else return 2;\n"
      "function H; loop return 1;\n"
      "function K; loop quit;\n"
      "function C(X); integer X; case X of 1: return 1 other return 2;\n"
      "function D(X); integer X; case X of 1: return 1; 2: V := 1 other return 2;\n"
      "function E; exit 3;\n"
      "function W(X); integer X; while X > 0 do return 1;\n"
      "function R; begin return 1; end;\n"
      "function U; repeat return 1 until V;\n"
      "procedure P; if V then return;\n"
      "V := F(1) + G(1) + H + K + C(1) + D(1) + E + W(1) + R + U; P\n";
  EXPECT_EQ(Found(program), (Lines{"2:10-2:11 no-return", "5:10-5:11 no-return",
                                   "7:10-7:11 no-return", "9:10-9:11 no-return"}));
  EXPECT_EQ(Messages(program)[0],
            "function F can end without return: its result is then what the result word held last");
}

// Statements after one that never goes on, in the same list: from the first
// of them to the end of the last. The empty statement before "end" is no
// statement; after an if without else, a while or a loop with a quit the
// list goes on.
TEST(Warnings, CodeThatCanNeverRun) {
  const std::string program =
      "code Putn(N) = 3;\n"
      "integer X;\n"
      "function F;\n"
      "  begin return 1; end;\n"
      "begin\n"
      "  loop begin X := X + 1; if X > 3 then quit; Putn(X) end;\n"
      "  if X then Putn(1); while X do X := 0;\n"
      "  repeat X := F; if X then begin return; Putn(2) end else exit; Putn(3) until X;\n"
      "  exit 0;\n"
      "  Putn(4);\n"
      "  Putn(5)\n"
      "end\n";
  EXPECT_EQ(Found(program),
            (Lines{"8:42-8:49 unreachable", "8:65-8:72 unreachable", "9:3-11:10 unreachable"}));
}

// Past the first error nothing is said of what the compiler did not read:
// a name whose block was still open may be used after the error, and the
// function whose body was broken off has no end to judge. What lies wholly
// before the error is judged as ever.
TEST(Warnings, PastAnErrorOnlyWhatIsCertain) {
  const std::string program =
      "integer A(2), Later;\n"
      "procedure Closed;\n"
      "  integer Dead;\n"
      "  A(2) := 1;\n"
      "function Open(X);\n"
      "  integer X, Y;\n"
      "  begin\n"
      "    if X then return 1;\n"
      "    Y := 1 +\n"
      "end\n";
  EXPECT_EQ(Analyze(program).errorNumber, 26);
  EXPECT_EQ(Found(program), (Lines{"3:11-3:15 unused", "4:5-4:6 bounds"}));
}

// The examples are clean programs: not one warning. The golden programs'
// warnings all lie inside their text and before the error, if any.
TEST(Warnings, ExamplesHaveNoneAndGoldenOnesStayInTheText) {
  for (const auto& entry : fs::directory_iterator(fs::path(KOVA_SOURCE_DIR) / "examples")) {
    if (entry.path().extension() != ".kov") continue;
    const std::string text = kova::test::ReadFile(entry.path());
    EXPECT_EQ(Found(text), Lines{}) << entry.path();
  }
  int files = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(KOVA_SOURCE_DIR) / "tests" / "golden")) {
    if (entry.path().extension() != ".kov") continue;
    const std::string text = kova::test::ReadFile(entry.path());
    const Analysis a = Analyze(text);
    for (const Warning& w : Warnings(text, a)) {
      EXPECT_LE(0, w.from) << entry.path();
      EXPECT_LT(w.from, w.to) << entry.path();
      EXPECT_LE(w.to, static_cast<std::int64_t>(text.size())) << entry.path();
      EXPECT_LT(w.from, a.stop) << entry.path();
    }
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace kova::lsp
