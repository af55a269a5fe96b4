// The quick fixes: for each error with one, the text the fix makes, worked
// out by hand, and the proof that it helps: compiled again, the error is
// gone or found past its place. The golden programs' errors of those
// numbers get the same proof for every fix offered.
#include "lsp/fixes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "read_file.h"

namespace kova::lsp {
namespace {

namespace fs = std::filesystem;

std::string Applied(const std::string& text, const Fix& fix) {
  std::string out = text;
  // From the last: each offset is of the text before any insertion.
  for (auto edit = fix.edits.rbegin(); edit != fix.edits.rend(); ++edit)
    out.insert(static_cast<std::size_t>(edit->offset), edit->text);
  return out;
}

// The error of `before` is gone from `after`, or found past where it was
// (past its cause, for one found at the end), counted in `before`'s bytes.
bool Resolved(const Analysis& before, const Fix& fix, const std::string& after) {
  const Analysis a = Analyze(after);
  if (a.errorNumber == 0 && a.runError == 0) return true;
  std::int64_t stop = a.stop;
  std::int64_t inserted = 0;
  for (const Insertion& edit : fix.edits)
    if (edit.offset < before.stop) inserted += static_cast<std::int64_t>(edit.text.size());
  stop -= inserted;
  const std::int64_t place = before.noteOffset >= 0 ? before.noteOffset : before.stop;
  return stop > place || (stop == place && a.errorNumber != before.errorNumber);
}

struct Case {
  const char* what;
  int error;
  std::string source;
  std::string title;
  std::string fixed;
};

TEST(Fixes, EachMakesItsErrorGoAway) {
  const Case cases[] = {
      {"; between two statements, after the first", 41,
       "integer X;\nbegin\n  X := 1\n  X := 2\nend\n", "Insert ';'",
       "integer X;\nbegin\n  X := 1;\n  X := 2\nend\n"},
      {"; after a declaration list", 41, "integer X\nbegin X := 1; X := X end\n", "Insert ';'",
       "integer X;\nbegin X := 1; X := X end\n"},
      {"; of a heading, after its list, before its comment", 41,
       "procedure P(N) \\ one \\\r\n  integer N;\r\n  N := N;\r\nP(1)\r\n", "Insert ';'",
       "procedure P(N); \\ one \\\r\n  integer N;\r\n  N := N;\r\nP(1)\r\n"},
      {"; before the token when a comment ends the line before", 41,
       "integer X;\nbegin\n  X := 1 \\\\ one\n  X := X\nend\n", "Insert ';'",
       "integer X;\nbegin\n  X := 1 \\\\ one\n  ; X := X\nend\n"},
      {"then", 22, "integer X;\nif X > 1\n  X := 0\n", "Insert 'then'",
       "integer X;\nif X > 1 then\n  X := 0\n"},
      {"then of an if expression", 22, "integer X;\nX := if X X else 1\n", "Insert 'then'",
       "integer X;\nX := if X then X else 1\n"},
      {"do of a while", 23, "integer X;\nwhile X < 3 X := X + 1\n", "Insert 'do'",
       "integer X;\nwhile X < 3 do X := X + 1\n"},
      {"do of a for", 23, "integer I;\nfor I := 1 to 3 I := I\n", "Insert 'do'",
       "integer I;\nfor I := 1 to 3 do I := I\n"},
      {"of", 48, "integer X;\ncase X\n  1: X := 2\nother X := 3\n", "Insert 'of'",
       "integer X;\ncase X of\n  1: X := 2\nother X := 3\n"},
      {"a name of the program, before its statement's line", 10,
       "code Putn(N) = 3;\nbegin\n  Y := 2;\n  Putn(Y)\nend\n",
       "Declare Y as an integer of the program",
       "code Putn(N) = 3;\ninteger Y;\nbegin\n  Y := 2;\n  Putn(Y)\nend\n"},
      {"a name of a procedure, after its parameter, indented as its statement", 10,
       "procedure P(N);\n  integer N;\n  begin\n    T := N\n  end;\nP(1)\n",
       "Declare T as an integer in P",
       "procedure P(N);\n  integer N;\n  integer T;\n  begin\n    T := N\n  end;\nP(1)\n"},
      {"a name of a nested procedure's block, beside the statement on its line", 10,
       "procedure P;\n  procedure Q; integer A; A := B;\n  Q;\nP\n", "Declare B as an integer in Q",
       "procedure P;\n  procedure Q; integer A; integer B; A := B;\n  Q;\nP\n"},
      {"a name of the program after its procedures", 10,
       "procedure P;\n  integer A;\n  A := A;\nbegin P; Z := 1 end\n",
       "Declare Z as an integer of the program",
       "procedure P;\n  integer A;\n  A := A;\ninteger Z;\nbegin P; Z := 1 end\n"},
      {"a string, before the closers that end its line", 63, "code Puts(S) = 12;\nPuts(\"HELLO);\n",
       "Close the string", "code Puts(S) = 12;\nPuts(\"HELLO\");\n"},
      {"a string, at the end of its line", 63, "integer X;\nX := \"ABC\n", "Close the string",
       "integer X;\nX := \"ABC\"\n"},
      {"a comment that took the list's end", 62, "integer X;\nbegin\n  X := 1 \\ set X end\n",
       "Close the comment before 'end'", "integer X;\nbegin\n  X := 1 \\ set X \\ end\n"},
      {"a comment that took a parenthesis", 44, "integer X;\nX := (1 \\ one ) \n\n",
       "Close the comment before ')'", "integer X;\nX := (1 \\ one \\ ) \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Analysis a = Analyze(c.source);
    ASSERT_EQ(a.errorNumber, c.error);
    const std::vector<Fix> fixes = Fixes(c.source, a);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].title, c.title);
    const std::string fixed = Applied(c.source, fixes[0]);
    EXPECT_EQ(fixed, c.fixed);
    EXPECT_TRUE(Resolved(a, fixes[0], fixed));
  }
}

// No fix where none would help or the error has none: an undeclared name
// in a declaration's constant expression (an integer is no constant), an
// error of another number, a comment that holds nothing the end lacks, no
// error at all.
TEST(Fixes, NoneWhereNoneHelps) {
  for (const std::string source :
       {"integer A(N);\nA(0) := 1\n", "integer X;\nX := )\n",
        "integer X;\nbegin\n  X := 1 \\ set X\n", "integer X;\nX := 1\n"}) {
    SCOPED_TRACE(source);
    EXPECT_TRUE(Fixes(source, Analyze(source)).empty());
  }
}

// Every fix offered for the golden programs' errors helps, and each of
// their errors of a missing token or an unclosed string has one.
TEST(Fixes, EveryFixForAGoldenErrorHelps) {
  int offered = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(KOVA_SOURCE_DIR) / "tests" / "golden")) {
    if (entry.path().extension() != ".kov") continue;
    const std::string text = kova::test::ReadFile(entry.path());
    const Analysis a = Analyze(text);
    const std::vector<Fix> fixes = Fixes(text, a);
    if (a.errorNumber == 22 || a.errorNumber == 23 || a.errorNumber == 41 || a.errorNumber == 48 ||
        a.errorNumber == 63) {
      EXPECT_FALSE(fixes.empty()) << entry.path();
    }
    for (const Fix& fix : fixes) {
      EXPECT_TRUE(Resolved(a, fix, Applied(text, fix))) << entry.path() << ": " << fix.title;
      ++offered;
    }
  }
  EXPECT_GT(offered, 10);
}

}  // namespace
}  // namespace kova::lsp
