// The editor's views of a program: the shape the compiler tells (calls,
// constructs, comments, strings, directives), and the semantic tokens,
// signature help, folding and selection ranges and inlay hints made of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/presentation.h"
#include "lsp/server.h"
#include "read_file.h"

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

// Derived by hand, token by token: the global N and the parameter N that
// hides it look apart, a declaration is marked, the heading's (N) is no
// token (the compiler passes over it).
TEST(SemanticTokens, AParameterIsNotAGlobal) {
  const std::string text =
      "code Putn(V) = 3; integer N;\n"
      "procedure Show(N); integer N; Putn(N);\n"
      "Show(N)";
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, 0);
  const std::vector<std::uint32_t> expected = {
      0, 5,  4, 4, 5,  // Putn: macro, declaration + defaultLibrary
      0, 21, 1, 0, 1,  // N: variable, declaration
      1, 10, 4, 3, 1,  // Show: function, declaration
      0, 17, 1, 1, 1,  // N: parameter, declaration
      0, 3,  4, 4, 4,  // Putn: macro, defaultLibrary
      0, 5,  1, 1, 0,  // N: parameter
      1, 0,  4, 3, 0,  // Show: function
      0, 5,  1, 0, 0,  // N: variable
  };
  EXPECT_EQ(EncodeTokens(text, SemanticTokens(text, a), Encoding::kUtf16), expected);
}

TEST(SemanticTokens, AStringOverLinesInTheClientsUnits) {
  const std::string text = "code Puts(S) = 12;\nPuts(\"\xC3\xA9\r\nab\")";
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, 0);
  // The string's pieces: a quote and an e with an accent (one unit, two
  // bytes), then "ab" and the closing quote; the CR LF is in neither.
  const std::vector<std::uint32_t> utf16 = {0, 5, 4, 4, 5, 1, 0, 4, 4, 4,
                                            0, 5, 2, 5, 0, 1, 0, 3, 5, 0};
  const std::vector<std::uint32_t> utf8 = {0, 5, 4, 4, 5, 1, 0, 4, 4, 4,
                                           0, 5, 3, 5, 0, 1, 0, 3, 5, 0};
  EXPECT_EQ(EncodeTokens(text, SemanticTokens(text, a), Encoding::kUtf16), utf16);
  EXPECT_EQ(EncodeTokens(text, SemanticTokens(text, a), Encoding::kUtf8), utf8);
}

TEST(SemanticTokens, EachKindOfName) {
  const std::string text =
      "define K = 2; integer A(K); ext X = 9;\n"
      "ffunc F;\n"
      "function F; return A(K) + X;\n"
      "begin F; exit K end";
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, 0);
  const std::vector<SemanticToken> tokens = SemanticTokens(text, a);
  const auto kind = [&](const std::string& what, int nth) -> std::pair<TokenType, unsigned> {
    const std::int64_t at = At(text, what, nth);
    for (const SemanticToken& t : tokens)
      if (t.from == at) return {t.type, t.modifiers};
    ADD_FAILURE() << "no token at " << what << " #" << nth;
    return {};
  };
  using T = TokenType;
  const struct {
    const char* what;
    int nth;
    TokenType type;
    unsigned modifiers;
  } cases[] = {
      {"K", 0, T::kEnumMember, kModReadonly | kModDeclaration},
      {"K", 1, T::kEnumMember, kModReadonly},  // in A's size
      {"K", 2, T::kEnumMember, kModReadonly},
      {"A", 0, T::kVariable, kModArray | kModDeclaration},
      {"A", 1, T::kVariable, kModArray},
      {"X", 0, T::kMacro, kModDeclaration},
      {"X", 1, T::kMacro, 0},
      {"F", 0, T::kFunction, kModDeclaration},  // declared ahead
      {"F", 1, T::kFunction, kModDeclaration},  // and defined
      {"F", 2, T::kFunction, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " #" + std::to_string(c.nth));
    EXPECT_EQ(kind(c.what, c.nth), std::make_pair(c.type, c.modifiers));
  }
  // A range takes the tokens that overlap it.
  const std::vector<SemanticToken> line2 =
      SemanticTokens(text, a, At(text, "function"), At(text, "begin"));
  ASSERT_EQ(line2.size(), 4u);
  EXPECT_EQ(line2.front().from, At(text, "F;", 1));
  EXPECT_EQ(line2.back().from, At(text, "X;\n"));
}

TEST(SemanticTokens, NothingPastTheFirstError) {
  const std::string text = "integer A;\nbegin A := 1; B := A end";
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.errorNumber, 10);
  for (const SemanticToken& t : SemanticTokens(text, a)) EXPECT_LT(t.from, At(text, "B :="));
}

const std::string kCalls =
    "code Putn(N) = 3;\n"
    "function Max(A, B);\n"
    "  integer A, B;\n"
    "  if A > B then return A else return B;\n"
    "begin Putn(Max(1, Max(2, 3))) end";

TEST(SignatureHelp, TheArgumentByTheCommasBeforeTheCursor) {
  const Analysis a = Analyze(kCalls);
  ASSERT_EQ(a.status, 0);
  const std::int64_t putn = At(kCalls, "Putn(Max"), outer = At(kCalls, "Max(1"),
                     inner = At(kCalls, "Max(2");
  const std::int64_t closes = At(kCalls, ")))");
  const struct {
    std::int64_t offset;
    const char* label;  // none: outside every call
    int active;
  } cases[] = {
      {putn, nullptr, 0},            // before the "("
      {putn + 4, nullptr, 0},        // on it
      {putn + 5, "Putn(N)", 0},      // after it
      {outer + 4, "Max(A, B)", 0},   // after the outer call's "("
      {outer + 5, "Max(A, B)", 0},   // before the ","
      {outer + 6, "Max(A, B)", 1},   // after it
      {inner, "Max(A, B)", 1},       // the inner call's name is the outer's argument
      {inner + 4, "Max(A, B)", 0},   // after the inner call's "("
      {inner + 7, "Max(A, B)", 1},   // after its ","
      {closes, "Max(A, B)", 1},      // before the inner ")"
      {closes + 1, "Max(A, B)", 1},  // after it: the outer call's
      {closes + 2, "Putn(N)", 0},    // after the outer ")"
      {closes + 3, nullptr, 0},      // after Putn's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::optional<SignatureHelp> help = SignatureAt(kCalls, a, c.offset);
    ASSERT_EQ(help.has_value(), c.label != nullptr);
    if (!help) continue;
    EXPECT_EQ(help->label, c.label);
    EXPECT_EQ(help->active, c.active);
  }
  const SignatureHelp max = *SignatureAt(kCalls, a, outer + 4);
  ASSERT_EQ(max.parameters.size(), 2u);
  EXPECT_EQ(max.parameters[0].from, 4);
  EXPECT_EQ(max.parameters[0].end, 5);
  EXPECT_EQ(max.parameters[1].from, 7);
  EXPECT_EQ(max.documentation, "function, 2 parameters");
  EXPECT_EQ(SignatureAt(kCalls, a, putn + 5)->documentation, "library routine 3, 1 parameter");
}

TEST(SignatureHelp, WhileTheCallIsBeingWritten) {
  // The source ends inside the call: what was read of it still counts.
  const std::string typing = kCalls.substr(0, kCalls.find("Max(2"));
  const Analysis a = Analyze(typing);
  ASSERT_NE(a.errorNumber, 0);
  const std::optional<SignatureHelp> help =
      SignatureAt(typing, a, static_cast<std::int64_t>(typing.size()));
  ASSERT_TRUE(help);
  EXPECT_EQ(help->label, "Max(A, B)");
  EXPECT_EQ(help->active, 1);
  // Past the first error nothing is known, a call or not.
  const std::string broken = "code Putn(N) = 3;\nbegin X := 1; Putn(1, 2) end";
  const Analysis b = Analyze(broken);
  ASSERT_EQ(b.errorNumber, 10);
  EXPECT_FALSE(SignatureAt(broken, b, At(broken, "1, 2")));
}

const std::string kNested =
    "\\\\ one\n"              // 0
    "\\\\ two\n"              // 1
    "code Putn(N) = 3;\n"     // 2
    "procedure P(N);\n"       // 3
    "  integer N;\n"          // 4
    "  begin\n"               // 5
    "    case N of\n"         // 6
    "      1: begin\n"        // 7
    "           Putn(1)\n"    // 8
    "         end;\n"         // 9
    "      2: Putn(2)\n"      // 10
    "    other\n"             // 11
    "      Putn(N)\n"         // 12
    "  end;\n"                // 13
    "begin\n"                 // 14
    "  P(1); \\ inline \\\n"  // 15
    "  P(2)\n"                // 16
    "end\n";                  // 17

TEST(FoldingRanges, ANestedProgram) {
  const Analysis a = Analyze(kNested);
  ASSERT_EQ(a.status, 0);
  // The routine and its list keep their "end" in sight; the arm's list and
  // the arm start on one line, and one range stands for both.
  const std::vector<Fold> expected = {
      {0, 1, true},     // the comments that stand first on their lines
      {3, 12, false},   // P
      {5, 12, false},   // its list
      {6, 12, false},   // the case statement, to its other-part's last token
      {7, 8, false},    // the first arm and its list
      {11, 12, false},  // the other-part
      {14, 16, false},  // the program's list
  };
  const std::vector<Fold> folds = FoldingRanges(kNested, a, LineIndex(kNested, Encoding::kUtf16));
  ASSERT_EQ(folds.size(), expected.size());
  for (std::size_t i = 0; i < folds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(folds[i].startLine, expected[i].startLine);
    EXPECT_EQ(folds[i].endLine, expected[i].endLine);
    EXPECT_EQ(folds[i].comment, expected[i].comment);
  }
}

TEST(SelectionRanges, FromTheTokenOutToTheWholeText) {
  const Analysis a = Analyze(kNested);
  ASSERT_EQ(a.status, 0);
  const auto chain = [&](std::int64_t offset) {
    std::vector<std::pair<std::int64_t, std::int64_t>> all;
    for (const Extent& e : SelectionAt(kNested, a, offset)) all.emplace_back(e.from, e.end);
    return all;
  };
  const std::int64_t whole = static_cast<std::int64_t>(kNested.size());
  // The 1 of Putn(1): its expression, the call, the arm's list, the arm,
  // the case statement, P's list, P, the text.
  const auto upTo = [&](const std::string& from, const std::string& last, std::int64_t length) {
    return std::make_pair(At(kNested, from), At(kNested, last) + length);
  };
  const std::vector<std::pair<std::int64_t, std::int64_t>> one = {
      upTo("1)", "1)", 1),
      upTo("Putn(1)", "1)", 2),
      upTo("begin\n           Putn", "end;\n      2", 3),
      upTo("1: begin", "end;\n      2", 3),
      upTo("case", "N)\n  end", 2),
      upTo("begin\n    case", "end;\nbegin", 3),
      upTo("procedure", "end;\nbegin", 4),
      {0, whole},
  };
  EXPECT_EQ(chain(At(kNested, "1)")), one);
  // A name: the name, its statement (wider: the arguments), the list, the text.
  const std::vector<std::pair<std::int64_t, std::int64_t>> name = {
      upTo("P(2)", "P(2)", 1),
      upTo("P(2)", "P(2)", 4),
      upTo("begin\n  P(1)", "end\n", 3),
      {0, whole}};
  EXPECT_EQ(chain(At(kNested, "P(2)")), name);
}

TEST(InlayHints, ParameterNamesAndValues) {
  const std::string text =
      "code Putn(N) = 3;\n"
      "define Limit = 100;\n"
      "integer N;\n"
      "function Max(A, B);\n"
      "  integer A, B;\n"
      "  if A > B then return A else return B;\n"
      "begin\n"
      "  con Limit - 99;\n"
      "  Putn(Max(1, Max(Limit, 3)));\n"
      "  Putn(N)\n"
      "end";
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, 0);
  const auto all = static_cast<std::int64_t>(text.size());
  const auto hints = [&](bool values, std::int64_t from = 0, std::int64_t to = kNowhere) {
    std::vector<std::pair<std::int64_t, std::string>> found;
    for (const InlayHint& h : InlayHints(text, a, from, std::min(to, all), values))
      found.emplace_back(h.offset, h.label);
    return found;
  };
  const std::int64_t limit = At(text, "Limit, 3");
  // Putn(N) passes N to N: no hint.
  const std::vector<std::pair<std::int64_t, std::string>> parameters = {
      {At(text, "Max(1"), "N:"},      // Putn's
      {At(text, "1, Max"), "A:"},     // the outer Max's
      {At(text, "Max(Limit"), "B:"},  //
      {limit, "A:"},                  // the inner Max's
      {At(text, "3)))"), "B:"},       //
  };
  EXPECT_EQ(hints(false), parameters);
  auto values = parameters;
  values.insert(values.begin(), {At(text, "99;") + 2, "= 1"});  // the directive's value
  values.insert(values.begin(), {At(text, "Limit - 99") + 5, "= 100"});
  values.insert(values.begin() + 6, {limit + 5, "= 100"});
  EXPECT_EQ(hints(true), values);
  // A range takes the hints inside it.
  EXPECT_EQ(hints(false, At(text, "Max(Limit"), At(text, "3)))")),
            (std::vector<std::pair<std::int64_t, std::string>>{parameters[2], parameters[3],
                                                               parameters[4]}));
}

// Every golden program and example, whole or broken off at its first
// error: no request fails, every range and position lies in the text, the
// tokens fit their lines, each selection holds the one before it.
TEST(Presentation, EveryGoldenProgramAndExample) {
  using json = nlohmann::json;
  int count = 0;
  for (const char* root : {"/tests/golden", "/examples"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(KOVA_SOURCE_DIR) + root)) {
      if (entry.path().extension() != ".kov" && entry.path().extension() != ".KOV") continue;
      const std::string text = test::ReadFile(entry.path());
      SCOPED_TRACE(entry.path().string());
      ++count;
      const Analysis a = Analyze(text);
      const auto size = static_cast<std::int64_t>(text.size());
      const LineIndex lines(text, Encoding::kUtf16);
      // The length of each line in UTF-16 units.
      std::vector<std::int64_t> lengths;
      for (std::size_t line = 0; line < lines.LineCount(); ++line)
        lengths.push_back(
            lines.ToPosition(lines.ToOffset({static_cast<std::int64_t>(line), 1 << 30})).character);
      const std::vector<std::uint32_t> data =
          EncodeTokens(text, SemanticTokens(text, a), Encoding::kUtf16);
      ASSERT_EQ(data.size() % 5, 0u);
      std::int64_t line = 0, character = 0;
      for (std::size_t i = 0; i < data.size(); i += 5) {
        const bool sameLine = data[i] == 0;
        line += data[i];
        character = (sameLine ? character : 0) + data[i + 1];
        ASSERT_LT(static_cast<std::size_t>(line), lengths.size());
        EXPECT_GT(data[i + 2], 0u);
        EXPECT_LE(character + data[i + 2], lengths[static_cast<std::size_t>(line)])
            << "token " << i / 5;
        EXPECT_LT(data[i + 3], std::size(kTokenTypes));
        EXPECT_LT(data[i + 4], 1u << std::size(kTokenModifiers));
        if (i > 0 && sameLine) {
          EXPECT_GE(data[i + 1], data[i - 3]);  // after the one before it ends
        }
      }
      for (const Fold& f : FoldingRanges(text, a, lines)) {
        EXPECT_LT(f.startLine, f.endLine);
        EXPECT_LT(static_cast<std::size_t>(f.endLine), lines.LineCount());
      }
      for (const InlayHint& h : InlayHints(text, a, 0, size, true)) {
        EXPECT_TRUE(0 <= h.offset && h.offset <= size && h.offset < a.stop) << h.offset;
        EXPECT_FALSE(h.label.empty());
      }
      for (std::int64_t at = 0; at <= size; at += 3) {
        const std::vector<Extent> chain = SelectionAt(text, a, at);
        ASSERT_FALSE(chain.empty());
        EXPECT_TRUE(chain.back().from == 0 && chain.back().end == size);
        for (std::size_t k = 0; k < chain.size(); ++k) {
          EXPECT_TRUE(chain[k].from <= at && at <= chain[k].end) << at;
          if (k > 0) {
            EXPECT_TRUE(chain[k - 1].from >= chain[k].from && chain[k - 1].end <= chain[k].end)
                << at;
          }
        }
        if (const std::optional<SignatureHelp> help = SignatureAt(text, a, at)) {
          EXPECT_GE(help->active, 0);
          for (const Extent& p : help->parameters)
            EXPECT_TRUE(0 <= p.from && p.from < p.end &&
                        p.end <= static_cast<std::int64_t>(help->label.size()));
        }
      }
      // Through the server: every request answered with a result.
      Server server;
      std::vector<std::string> out;
      const auto request = [&](int id, const char* method, json params) {
        params["textDocument"] = {{"uri", "file:///G.KOV"}};
        server.Handle(
            json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump(),
            out);
      };
      server.Handle(
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"initializationOptions":)"
          R"({"kova":{"inlayHints":{"constantValues":true}}}}})",
          out);
      server.Handle(
          json{{"jsonrpc", "2.0"},
               {"method", "textDocument/didOpen"},
               {"params",
                {{"textDocument", {{"uri", "file:///G.KOV"}, {"version", 1}, {"text", text}}}}}}
              .dump(-1, ' ', false, json::error_handler_t::replace),
          out);
      const json whole = {{"start", {{"line", 0}, {"character", 0}}},
                          {"end", {{"line", lengths.size()}, {"character", 0}}}};
      request(2, "textDocument/semanticTokens/full", json::object());
      request(3, "textDocument/semanticTokens/range", {{"range", whole}});
      request(4, "textDocument/foldingRange", json::object());
      request(5, "textDocument/inlayHint", {{"range", whole}});
      json positions = json::array();
      for (std::size_t l = 0; l < lengths.size(); l += 4)
        positions.push_back({{"line", l}, {"character", lengths[l] / 2}});
      request(6, "textDocument/selectionRange", {{"positions", positions}});
      request(7, "textDocument/signatureHelp",
              {{"position", {{"line", lengths.size() / 2}, {"character", 1}}}});
      int answers = 0;
      for (const std::string& body : out) {
        const json m = json::parse(body);
        if (!m.contains("id")) continue;
        ++answers;
        EXPECT_TRUE(m.contains("result")) << body.substr(0, 200);
      }
      EXPECT_EQ(answers, 7);
    }
  }
  EXPECT_GT(count, 200);
}

TEST(PositionWalker, AgreesWithTheLineIndexAtEveryOffset) {
  for (const std::string text : {"", "ab\r\ncd\rEF\n\n", "\r\n\r\n",
                                 "x\xC3\xA9y\xF0\x9F\x98\x80z\r\n\xE2\x82\xAC", "\r", "a\r\n"}) {
    for (Encoding encoding : {Encoding::kUtf16, Encoding::kUtf8}) {
      const LineIndex lines(text, encoding);
      PositionWalker walker(text, encoding);
      for (std::int64_t at = 0; at <= static_cast<std::int64_t>(text.size()); ++at)
        EXPECT_EQ(walker.To(at), lines.ToPosition(at))
            << ::testing::PrintToString(text) << " " << at;
    }
  }
}

// A program on one long line: each token's place, and whether a token
// stands first on its line, cost about their own length, not the line's.
// Done by a walk from the line's start for each token, this takes minutes.
TEST(Presentation, ALongLineCostsItsLengthOnce) {
  std::string text = "code Putn(N) = 3; integer X; begin ";
  for (int i = 0; i < 30000; ++i) text += "Putn(X); ";
  text += "X := 0 end";
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, 0);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::uint32_t> data =
      EncodeTokens(text, SemanticTokens(text, a), Encoding::kUtf16);
  EXPECT_EQ(data.size(), 5u * (2 + 2 * 30000 + 1));
  EXPECT_EQ(FoldingRanges(text, a, LineIndex(text, Encoding::kUtf16)).size(), 0u);
  const std::vector<InlayHint> hints = InlayHints(text, a, 0, kNowhere, true);
  ASSERT_EQ(hints.size(), 30000u);  // Putn(X) passes X to N: a hint each
  PositionWalker walker(text, Encoding::kUtf16);
  for (const InlayHint& h : hints) EXPECT_EQ(walker.To(h.offset), (Position{0, h.offset}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kova::lsp
