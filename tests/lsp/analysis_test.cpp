// What the language server learns from one compilation: each declaration
// with its kind, level, value and place, the use of each name, and where the
// compilation stopped. Values are worked out from the declaration rules.
#include "lsp/analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "driver/driver.h"
#include "frontend/position.h"

namespace kova::lsp {
namespace {

// Intrinsics, an external, constants, a plain variable and an array, a
// forward declaration, nested routines, and a name hidden inside a procedure.
const std::string kProgram =
    "def Size = 10, Next;\r\n"
    "code Putn(N) = 3;\r\n"
    "ext Host(A, B) = 200;\r\n"
    "integer Total, Grid(2, 3);\r\n"
    "char Ch;\r\n"
    "fproc Later(X);\r\n"
    "procedure Outer(P);\r\n"
    "  integer P, Total;\r\n"
    "  function Inner;\r\n"
    "    return P + Size;\r\n"
    "  Total := Inner;\r\n"
    "procedure Later(X);\r\n"
    "  integer X;\r\n"
    "  Total := X;\r\n"
    "begin Total := Next; Outer(1); Later(2); Putn(Total) end\r\n";

std::int64_t At(std::string_view text, std::string_view marker, std::size_t from = 0) {
  std::size_t at = text.find(marker, from);
  EXPECT_NE(at, std::string_view::npos) << marker;
  return static_cast<std::int64_t>(at);
}

const Declaration* Find(const Analysis& a, std::string_view name, int level) {
  for (const Declaration& d : a.declarations)
    if (d.name == name && d.level == level) return &d;
  return nullptr;
}

TEST(Analysis, EveryDeclarationAsTheCompilerKeepsIt) {
  const Analysis a = Analyze(kProgram);
  ASSERT_EQ(a.status, kStatusOk);
  EXPECT_EQ(a.errorNumber, 0);
  EXPECT_EQ(a.stop, kNowhere);
  struct Expected {
    const char* name;
    int level;
    int kind;
    int value;  // -1: not checked (a code location)
    bool array;
    int params;
    const char* parent;
  };
  // Main program variables start at offset 2; Grid(2, 3) takes a row
  // vector of 2 * 2 bytes and 2 * 2 * 3 bytes of elements after its own
  // word at 4, so Ch lies at 4 + 2 + 4 + 12 = 22. Inner declares no variable
  // and so has no frame (kind 6); Later completes a forward declaration and
  // keeps its frame (kind 4).
  const Expected table[] = {
      {"Size", 0, 3, 10, false, -1, nullptr},
      {"Next", 0, 3, 11, false, -1, nullptr},
      {"Putn", 0, 7, 3 + 64, false, 1, nullptr},
      {"Host", 0, 8, 200, false, 2, nullptr},
      {"Total", 0, 2, 2, false, -1, nullptr},
      {"Grid", 0, 2, 4, true, -1, nullptr},
      {"Ch", 0, 1, 22, false, -1, nullptr},
      {"Later", 0, 4, -1, false, 1, nullptr},
      {"Outer", 0, 4, -1, false, 1, nullptr},
      {"P", 2, 2, 0, false, -1, "Outer"},
      {"Total", 2, 2, 2, false, -1, "Outer"},
      {"Inner", 2, 6, -1, false, -1, "Outer"},
      {"X", 2, 2, 0, false, -1, "Later"},
  };
  ASSERT_EQ(a.declarations.size(), std::size(table));
  for (const Expected& e : table) {
    SCOPED_TRACE(std::string(e.name) + " at level " + std::to_string(e.level));
    const Declaration* d = Find(a, e.name, e.level);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(static_cast<int>(d->kind), e.kind);
    if (e.value >= 0) {
      EXPECT_EQ(d->value, e.value);
    }
    EXPECT_EQ(d->array, e.array);
    EXPECT_EQ(d->params, e.params);
    if (e.parent == nullptr) {
      EXPECT_EQ(d->parent, -1);
    } else {
      ASSERT_GE(d->parent, 0);
      EXPECT_EQ(a.declarations[static_cast<std::size_t>(d->parent)].name, e.parent);
    }
  }
  // Places: the name, the definition that completes a forward declaration,
  // and the end of a block, which ends what it declared.
  const Declaration* later = Find(a, "Later", 0);
  EXPECT_EQ(later->nameOffset, At(kProgram, "Later(X);"));
  EXPECT_EQ(later->bodyOffset, At(kProgram, "Later(X);\r\n  integer X"));
  EXPECT_EQ(later->keywordOffset, At(kProgram, "procedure Later"));
  EXPECT_TRUE(later->forward);
  const Declaration* outer = Find(a, "Outer", 0);
  const std::int64_t outerEnd = At(kProgram, "Inner;\r\nprocedure") + 6;
  EXPECT_EQ(outer->endOffset, outerEnd);
  EXPECT_EQ(Find(a, "P", 2)->visibleTo, outerEnd);
  EXPECT_EQ(Find(a, "Total", 0)->visibleTo, kNowhere);
  EXPECT_TRUE(Find(a, "Inner", 2)->function);
  EXPECT_FALSE(outer->function);
}

TEST(Analysis, EachUseFindsTheDeclarationInScope) {
  const Analysis a = Analyze(kProgram);
  auto usedAt = [&](std::int64_t offset) -> const Declaration* {
    for (const Reference& r : a.references)
      if (r.offset == offset) return &a.declarations[static_cast<std::size_t>(r.declaration)];
    return nullptr;
  };
  struct Use {
    const char* marker;  // the use is the first occurrence of this text
    const char* name;
    int level;
  };
  const Use uses[] = {
      {"P + Size", "P", 2},
      {"Size;\r\n  Total", "Size", 0},
      {"Total := Inner", "Total", 2},  // the inner Total hides the outer
      {"Inner;\r\nprocedure", "Inner", 2},
      {"Total := X", "Total", 0},
      {"X;\r\nbegin", "X", 2},
      {"Next; Outer", "Next", 0},
      {"Outer(1)", "Outer", 0},
      {"Later(2)", "Later", 0},
      {"Putn(Total)", "Putn", 0},
      {"Total) end", "Total", 0},
  };
  for (const Use& u : uses) {
    SCOPED_TRACE(u.marker);
    const Declaration* d = usedAt(At(kProgram, u.marker));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, u.name);
    EXPECT_EQ(d->level, u.level);
  }
  for (std::size_t i = 1; i < a.references.size(); ++i)
    EXPECT_LE(a.references[i - 1].offset, a.references[i].offset);
}

TEST(Analysis, NamesAreTheCompilersNames) {
  // Significant to 16 characters and written in any case after the first.
  const std::string text =
      "integer Abcdefghijklmnopq;\r\n"
      "ABCDEFGHIJKLMNOPZZ := 1\r\n";
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, kStatusOk);
  ASSERT_EQ(a.declarations.size(), 1u);
  EXPECT_EQ(a.declarations[0].name, "Abcdefghijklmnopq");
  EXPECT_EQ(a.declarations[0].key, "ABCDEFGHIJKLMNOP");
  ASSERT_EQ(a.references.size(), 1u);
  EXPECT_EQ(a.references[0].offset, At(text, "ABCD"));
}

TEST(Analysis, StopsWhereTheCompilationStopped) {
  struct Case {
    const char* text;
    int error;
    int runError;
    const char* stop;  // the stop is the first occurrence of this text after `from`
    std::size_t from;
  };
  const Case cases[] = {
      // At the token where the error is found.
      {"int X;\r\nX := 1 +;\r\n", 26, 0, ";\r\n", 8},
      {"int X;\r\nY := 1\r\n", 10, 0, "Y", 0},
      {"int X, X;\r\n", 11, 0, "X;", 0},
      // Inside a token: where the lexer stood, after "->" here.
      {"int X;\r\nX := 1 -> 2\r\n", 38, 0, " 2", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const Analysis a = Analyze(k.text);
    EXPECT_EQ(a.status, kStatusCompileError);
    EXPECT_EQ(a.errorNumber, k.error);
    EXPECT_EQ(a.runError, k.runError);
    EXPECT_EQ(a.stop, At(k.text, k.stop, k.from));
  }
  // Declarations made before the error are known; nothing after it.
  const Analysis a = Analyze("int A;\r\nint A;\r\nint B;\r\n");
  EXPECT_EQ(a.errorNumber, 11);
  ASSERT_EQ(a.declarations.size(), 1u);
  EXPECT_EQ(a.declarations[0].name, "A");

  const std::string deep = "int X;\r\nX := " + std::string(100000, '(') + "1";
  const Analysis nested = Analyze(deep);
  EXPECT_EQ(nested.errorNumber, 0);
  EXPECT_EQ(nested.runError, 2);
  EXPECT_LT(nested.stop, static_cast<std::int64_t>(deep.size()));
  EXPECT_GT(nested.stop, 8);
}

TEST(Analysis, StopsWhereKovaSaysOnStandardError) {
  // The editor's place of a failure is the one of kova's line FILE:LINE:COL.
  const std::string cases[] = {
      "int X;\r\nX := 1 +;\r\n",                         // at a token
      "int X;\nX := 1 -> 2\n",                             // inside a token (Error 38)
      "int X;\rX := \"AB",                                  // the end inside a string
      "int X;\r\nbeg X := 1\r\n",                          // at the end of the file
      "int X;\r\nX := " + std::string(30000, '(') + "1",  // nesting too deep
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    MemoryCompile run;
    const Analysis a = Analyze(text, &run);
    ASSERT_NE(a.stop, kNowhere);
    const SourcePosition at = PositionAt(text, a.stop);
    const std::string place = ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
    // "PROG.KOV:2:8: error: ..." or "kova: nesting too deep at PROG.KOV:2:COL".
    const std::string after = a.runError != 0 ? "\n" : ":";
    EXPECT_NE(run.diagnostics.find(place + after), std::string::npos) << run.diagnostics << " has no " << place;
  }
}

TEST(Analysis, TheObserverChangesNothingTheCompilerWrites) {
  for (std::string_view text : {std::string_view(kProgram), std::string_view("int X;\r\nX := 1 +;\r\n")}) {
    MemoryCompile observed;
    Analyze(text, &observed);
    const MemoryCompile plain = CompileToMemory(text);
    EXPECT_EQ(observed.status, plain.status);
    EXPECT_EQ(observed.console, plain.console);
    EXPECT_EQ(observed.code, plain.code);
  }
}

// kova's note and hint reach the server with the offsets they name, the
// same places as on kova's standard error.
TEST(Analysis, TheNoteAndTheHintWithTheirPlaces) {
  struct Case {
    std::string text;
    const char* noteAt;  // the note's offset is the first occurrence of this text; null: no note
    const char* note;
    const char* hintAt;
    const char* hint;
  };
  const Case cases[] = {
      {"integer T;\r\nbegin\r\n  T := 1;\r\n", "begin", "this begin has no end", nullptr, nullptr},
      {"integer T;\r\ncon 0;\r\nT := \"AB", "\"AB", "the string began here", nullptr, nullptr},
      {"integer count;\r\n", nullptr, nullptr, "count",
       "names begin with a capital letter or _: Count (a word in small letters is a reserved word)"},
      {"integer A;\r\nif A == 1 then A := 2\r\n", nullptr, nullptr, "== 1", "KOVA compares with a single =: A = B"},
      // A run-time error of the compiler and a good program: neither.
      {"integer X;\nX := ^", nullptr, nullptr, nullptr, nullptr},
      {"integer X;\r\nX := 1\r\n", nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    MemoryCompile run;
    const Analysis a = Analyze(k.text, &run);
    EXPECT_EQ(a.noteOffset, k.noteAt != nullptr ? At(k.text, k.noteAt) : -1);
    EXPECT_EQ(a.note, k.note != nullptr ? k.note : "");
    EXPECT_EQ(a.hintOffset, k.hintAt != nullptr ? At(k.text, k.hintAt) : -1);
    EXPECT_EQ(a.hint, k.hint != nullptr ? k.hint : "");
    for (const auto& [offset, text, kind] : {std::tuple{a.noteOffset, a.note, "note"}, {a.hintOffset, a.hint, "hint"}}) {
      if (offset < 0) continue;
      const SourcePosition at = PositionAt(k.text, offset);
      const std::string line = ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + kind + ": " + text + "\n";
      EXPECT_NE(run.diagnostics.find(line), std::string::npos) << run.diagnostics << " has no " << line;
    }
  }
}

// What the hover shows of a declaration as the program writes it: an
// array's sizes, a routine's parameter list, whether a forward declaration
// is of a function.
TEST(Analysis, WhatTheDeclarationsWrite) {
  const std::string text =
      "def N = 4;\r\n"
      "integer Grid(2, 3), M((1 + 2) * 2, N), Wide(1,\r\n 2), Plain;\r\n"
      "ffunc F(X), G;\r\n"
      "fproc int H( A , B );\r\n"
      "ffunc int K;\r\n"
      "code Putn(N) = 3, Nl = 5;\r\n";
  const Analysis a = Analyze(text);
  struct Expected {
    const char* name;
    std::vector<std::string> dimensions;
    int params;
    const char* paramText;
    bool function;
  };
  const Expected table[] = {
      {"Grid", {"2", "3"}, -1, "", false},
      {"M", {"(1 + 2) * 2", "N"}, -1, "", false},
      // Sizes over two lines are not read; the array is still one.
      {"Wide", {}, -1, "", false},
      {"Plain", {}, -1, "", false},
      {"F", {}, 1, "X", true},
      {"G", {}, -1, "", true},
      {"H", {}, 2, "A , B", false},
      {"K", {}, -1, "", true},
      {"Putn", {}, 1, "N", false},
      {"Nl", {}, -1, "", false},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.name);
    const Declaration* d = Find(a, e.name, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dimensions, e.dimensions);
    EXPECT_EQ(d->params, e.params);
    EXPECT_EQ(d->paramText, e.paramText);
    EXPECT_EQ(d->function, e.function);
  }
  EXPECT_TRUE(Find(a, "Wide", 0)->array);
  EXPECT_FALSE(Find(a, "Plain", 0)->array);
}

TEST(Analysis, TokenEnd) {
  struct Case {
    const char* text;
    int end;
  };
  const Case cases[] = {
      // A word is its first two characters and the letters after them.
      {"Name_1 x", 6}, {"begin2", 5}, {"a+1", 2},  {"if(", 2}, {"o\r\n", 1},
      {"1_000;", 5},   {"$_Ff;", 4},  {"%1012", 4}, {"^A", 2},  {":= 1", 2},
      {">=", 2},       {"<<", 2},     {"->>", 3},   {"(", 1},   {"^", 1},
  };
  for (const Case& k : cases) EXPECT_EQ(TokenEnd(k.text, 0), k.end) << k.text;
  EXPECT_EQ(TokenEnd("X", 5), 1);
}

}  // namespace
}  // namespace kova::lsp
