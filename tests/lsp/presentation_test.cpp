// The editor's views of a program: the shape the compiler tells (calls,
// constructs, comments, strings, directives), and the semantic tokens,
// signature help, folding and selection ranges and inlay hints made of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/analysis.h"

namespace kova::lsp {

void PrintTo(const Span& s, std::ostream* os) {
  *os << "{" << static_cast<int>(s.what) << ", " << s.from << ", " << s.lastToken << "}";
}

namespace {

// The offset of the `nth` (from 0) occurrence of `what` in `text`.
std::int64_t At(const std::string& text, const std::string& what, int nth = 0) {
  std::size_t at = text.find(what);
  for (int i = 0; i < nth && at != std::string::npos; ++i) at = text.find(what, at + 1);
  EXPECT_NE(at, std::string::npos) << what << " #" << nth;
  return static_cast<std::int64_t>(at);
}

const std::string kShape =
    "\\\\ shape\n"
    "code Putn(N) = 3, Puts(S) = 12;\n"
    "define Two = 1 + 1;\n"
    "integer X;\n"
    "begin\n"
    "  con Two - 1; str 1 \\ both \\\n"
    "  X := 4;\n"
    "  case X of 1, 2: Putn(X); 4: Puts(\"FOUR\") other Putn(Two)\n"
    "end\n";

TEST(Shape, WhatTheCompilerTellsOfThePrograms) {
  const Analysis a = Analyze(kShape);
  ASSERT_EQ(a.status, 0);
  const Shape& s = a.shape;
  const auto at = [&](const std::string& what, int nth = 0) { return At(kShape, what, nth); };

  ASSERT_EQ(s.comments.size(), 2u);
  EXPECT_EQ(s.comments[0].from, 0);
  EXPECT_EQ(s.comments[0].end, 8);  // at the line end
  EXPECT_EQ(s.comments[1].from, at("\\ both"));
  EXPECT_EQ(s.comments[1].end, at("both \\") + 6);  // after the closing backslash

  ASSERT_EQ(s.strings.size(), 1u);
  EXPECT_EQ(s.strings[0].from, at("\"FOUR"));
  EXPECT_EQ(s.strings[0].end, at("\"FOUR") + 6);

  ASSERT_EQ(s.directives.size(), 2u);
  EXPECT_TRUE(s.directives[0].condition);
  EXPECT_EQ(s.directives[0].word, at("con"));
  EXPECT_EQ(s.directives[0].from, at("Two - 1"));
  EXPECT_EQ(s.directives[0].lastToken, at("1; str"));
  EXPECT_EQ(s.directives[0].value, 1);
  EXPECT_FALSE(s.directives[1].condition);
  EXPECT_EQ(s.directives[1].word, at("str"));
  EXPECT_EQ(s.directives[1].from, at("1 \\ both"));
  EXPECT_EQ(s.directives[1].lastToken, at("1 \\ both"));

  // Each call's "(" and ")", the arguments' first tokens, the routine.
  const int putn = 0, puts = 1;
  ASSERT_EQ(s.calls.size(), 6u);
  const struct {
    std::int64_t name, offset, argument;
    int declaration, index;
    bool closing;
  } calls[] = {
      {at("Putn(X)"), at("(X)"), at("X)"), putn, 0, false},
      {at("Putn(X)"), at("X)") + 1, -1, putn, 1, true},
      {at("Puts(\""), at("(\"FOUR"), at("\"FOUR"), puts, 0, false},
      {at("Puts(\""), at("\")") + 1, -1, puts, 1, true},
      {at("Putn(Two)"), at("(Two)"), at("Two)"), putn, 0, false},
      {at("Putn(Two)"), at("Two)") + 3, -1, putn, 1, true},
  };
  for (std::size_t i = 0; i < s.calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.calls[i].nameOffset, calls[i].name);
    EXPECT_EQ(s.calls[i].offset, calls[i].offset);
    EXPECT_EQ(s.calls[i].argument, calls[i].argument);
    EXPECT_EQ(s.calls[i].declaration, calls[i].declaration);
    EXPECT_EQ(s.calls[i].index, calls[i].index);
    EXPECT_EQ(s.calls[i].closing, calls[i].closing);
  }

  // Inner constructs before outer ones; constant expressions (the define,
  // the directives) are none.
  using C = Construct;
  const std::int64_t arm2 = at("4: Puts"), other = at("other");
  const std::vector<Span> constructs = {
      {C::kExpression, at("4;"), at("4;")},
      {C::kSimple, at("X := 4"), at("4;")},
      {C::kExpression, at("X of"), at("X of")},
      {C::kExpression, at("1, 2"), at("1, 2")},
      {C::kExpression, at("2:"), at("2:")},
      {C::kExpression, at("X)"), at("X)")},
      {C::kSimple, at("Putn(X)"), at("X)") + 1},
      {C::kCaseArm, at("1, 2"), at("X)") + 1},
      {C::kExpression, arm2, arm2},
      {C::kExpression, at("\"FOUR"), at("\"FOUR")},
      {C::kSimple, at("Puts(\""), at("\")") + 1},
      {C::kCaseArm, arm2, at("\")") + 1},
      {C::kExpression, at("Two)"), at("Two)")},
      {C::kSimple, at("Putn(Two)"), at("Two)") + 3},
      {C::kCaseArm, other, at("Two)") + 3},
      {C::kCase, at("case"), at("Two)") + 3},
      {C::kList, at("begin"), at("end")},
  };
  EXPECT_EQ(s.constructs, constructs);
}

TEST(Shape, ACallTheSourceBreaksOffStillSaysWhereItStood) {
  const std::string text = "code Putn(N) = 3;\nbegin Putn(1, ";
  const Analysis a = Analyze(text);
  EXPECT_EQ(a.errorNumber, 26);
  ASSERT_EQ(a.shape.calls.size(), 2u);
  EXPECT_EQ(a.shape.calls[0].offset, At(text, "(1"));
  EXPECT_EQ(a.shape.calls[1].offset, At(text, ", "));
  EXPECT_EQ(a.shape.calls[1].index, 1);
  EXPECT_EQ(a.shape.calls[1].argument, static_cast<std::int64_t>(text.size()));  // the end
  // Only what was read whole: the first argument, not the list.
  ASSERT_EQ(a.shape.constructs.size(), 1u);
  EXPECT_EQ(a.shape.constructs[0].what, Construct::kExpression);
}

}  // namespace
}  // namespace kova::lsp
