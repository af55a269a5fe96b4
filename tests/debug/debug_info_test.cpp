// Debug information of small programs, against what the language's rules and
// the frame layout give by hand: the main program's variables from offset 2,
// a routine's block two levels below its declaration with its variables from
// 0, an array's word followed by its row vectors and elements.
#include "debug/debug_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/debug_info_collector.h"
#include "driver/driver.h"

namespace kova::debug {
namespace {

using K = SymbolKind;

// One row of the expected table, compared field by field with the Symbol at the same index. Rows
// must therefore stand in declaration order, with a routine's own row before the rows of its
// parameters and locals.
struct Expected {
  const char* name;   // as written
  K kind;
  // Grows by two for each enclosing routine: in the first program X of P is at 2, Y of Q at 4 and
  // R's A at 6. An external stays at 0 even inside a procedure, as Inner in P shows.
  int level;
  // A variable's byte offset in its frame, or the number given to a constant, external or library
  // routine. For procedures and functions the -1 is only a filler: the test compares their entry
  // address instead.
  int value;
  bool parameter;
  // The extents in order, empty for a scalar. They are evaluated constants: Grid(Rows, Cols) gives
  // {2, 3}, since Cols is 5 - 2.
  std::vector<std::uint16_t> dims;
  const char* block;  // the declaring routine, "" for the main program
};

struct Program {
  const char* title;
  const char* source;
  std::vector<Expected> symbols;  // every declaration, in order
};

// Other tests pick programs by position (0, 1 and 3), so a new one belongs at the end of the list.
// Routine names must be unique within a program, because the lookup by name takes the first match.
const std::vector<Program>& Programs() {
  // A scalar takes one word whatever it holds, so Word follows Days at 4 though one is given a
  // table and the other a string. An array takes its address word and then its elements: T(3) at
  // offset 4 fills 2 + 6 bytes, which puts U at 12.
  static const std::vector<Program> programs = {
      {"three deep, locals hiding globals",
       "integer A, B;\n"
       "procedure P(X);\n"
       "  integer X, A;\n"
       "  procedure Q(Y);\n"
       "    integer Y, B;\n"
       "    procedure R;\n"
       "      integer A;\n"
       "      A := X + Y + B;\n"
       "    begin R end;\n"
       "  begin Q(X) end;\n"
       "begin P(1) end\n",
       {{"A", K::kIntVar, 0, 2, false, {}, ""},
        {"B", K::kIntVar, 0, 4, false, {}, ""},
        {"P", K::kProcedure, 0, -1, false, {}, ""},
        {"X", K::kIntVar, 2, 0, true, {}, "P"},
        {"A", K::kIntVar, 2, 2, false, {}, "P"},
        {"Q", K::kProcedure, 2, -1, false, {}, "P"},
        {"Y", K::kIntVar, 4, 0, true, {}, "Q"},
        {"B", K::kIntVar, 4, 2, false, {}, "Q"},
        {"R", K::kProcedure, 4, -1, false, {}, "Q"},
        {"A", K::kIntVar, 6, 0, false, {}, "R"}}},
      {"forward function, frameless procedure, library routines",
       "code Putn(N) = 3, Nl = 5;\n"
       "ffunc Odd(N);\n"
       "function Even(N);\n"
       "  integer N;\n"
       "  if N = 0 then return true else return Odd(N - 1);\n"
       "function Odd(N);\n"
       "  integer N;\n"
       "  if N = 0 then return false else return Even(N - 1);\n"
       "procedure Dash;\n"
       "  Nl;\n"
       "begin Putn(Even(4)); Dash end\n",
       {{"Putn", K::kIntrinsic, 0, 3, false, {}, ""},
        {"Nl", K::kIntrinsic, 0, 5, false, {}, ""},
        {"Odd", K::kFunction, 0, -1, false, {}, ""},
        {"Even", K::kFunction, 0, -1, false, {}, ""},
        {"N", K::kIntVar, 2, 0, true, {}, "Even"},
        {"N", K::kIntVar, 2, 0, true, {}, "Odd"},
        {"Dash", K::kProcedure, 0, -1, false, {}, ""}}},
      // 2 + (2 + 10) + (2 + 4 + 12) + 2 + (2 + 4) + (2 + 6 + 6): Grid's
      // vector of 2 rows, Cells' of 3; char elements are bytes.
      {"arrays of int and char, constants, an external",
       "define Size = 5, Rows = 2, Cols = Size - 2;\n"
       "external Ext1 = 300;\n"
       "integer Squares(Size), Grid(Rows, Cols), I;\n"
       "char Bytes(4), Cells(3, 2), C;\n"
       "begin I := 0 end\n",
       {{"Size", K::kConstant, 0, 5, false, {}, ""},
        {"Rows", K::kConstant, 0, 2, false, {}, ""},
        {"Cols", K::kConstant, 0, 3, false, {}, ""},
        {"Ext1", K::kExternal, 0, 300, false, {}, ""},
        {"Squares", K::kIntVar, 0, 2, false, {5}, ""},
        {"Grid", K::kIntVar, 0, 14, false, {2, 3}, ""},
        {"I", K::kIntVar, 0, 32, false, {}, ""},
        {"Bytes", K::kCharVar, 0, 34, false, {4}, ""},
        {"Cells", K::kCharVar, 0, 40, false, {3, 2}, ""},
        {"C", K::kCharVar, 0, 54, false, {}, ""}}},
      {"a local array, an external inside a procedure, addr variables",
       "define K = 10, L;\n"
       "addr Ptr;\n"
       "procedure P(N, M);\n"
       "  integer N, M, T(3), U;\n"
       "  external Inner = -7;\n"
       "  T(0) := N + M + U;\n"
       "begin P(K, L); Ptr := @Ptr end\n",
       {{"K", K::kConstant, 0, 10, false, {}, ""},
        {"L", K::kConstant, 0, 11, false, {}, ""},
        {"Ptr", K::kCharVar, 0, 2, false, {}, ""},
        {"P", K::kProcedure, 0, -1, false, {}, ""},
        {"N", K::kIntVar, 2, 0, true, {}, "P"},
        {"M", K::kIntVar, 2, 2, true, {}, "P"},
        {"T", K::kIntVar, 2, 4, false, {3}, "P"},
        {"U", K::kIntVar, 2, 12, false, {}, "P"},
        {"Inner", K::kExternal, 0, -7, false, {}, "P"}}},
      {"variables that hold a string and a table",
       "integer Days;\n"
       "char Word;\n"
       "begin Word := \"KOVA\"; Days := [1, \"MON\", [2, 3]] end\n",
       {{"Days", K::kIntVar, 0, 2, false, {}, ""},
        {"Word", K::kCharVar, 0, 4, false, {}, ""}}},
  };
  return programs;
}

// Compares case exactly, without folding. The result points into info.routines, so subtracting
// routines.data() gives the routine's index; it is valid only while info lives. Null means no such
// routine.
const Routine* RoutineNamed(const DebugInfo& info, std::string_view name) {
  for (const Routine& r : info.routines)
    if (r.name == name) return &r;
  return nullptr;
}

TEST(DebugInfo, EveryDeclarationOfTheTable) {
  for (const Program& program : Programs()) {
    SCOPED_TRACE(program.title);
    const BuiltDebugInfo built = BuildDebugInfo(program.source);
    // A failed ASSERT leaves the whole test, so the programs after this one are not tried.
    ASSERT_TRUE(built.compiled) << built.diagnostics;
    // The information belongs to the code a normal compilation writes.
    EXPECT_EQ(built.code, CompileToMemory(program.source).code);
    const DebugInfo& info = built.info;
    // Must hold before the loop, which indexes both lists with the same k.
    ASSERT_EQ(info.symbols.size(), program.symbols.size());
    for (std::size_t k = 0; k < program.symbols.size(); ++k) {
      const Expected& e = program.symbols[k];
      const Symbol& s = info.symbols[k];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(s.spelling, e.name);
      EXPECT_EQ(s.name, FoldName(e.name));
      EXPECT_EQ(s.kind, e.kind);
      EXPECT_EQ(s.level, e.level);
      EXPECT_EQ(s.parameter, e.parameter);
      EXPECT_EQ(s.dims, e.dims);
      // Symbol::block is an index into info.routines, with -1 for the main program, so the
      // expected name is turned into an index by pointer difference.
      const int block = std::string(e.block).empty()
                            ? -1
                            : static_cast<int>(RoutineNamed(info, e.block) - info.routines.data());
      EXPECT_EQ(s.block, block);
      if (e.kind == K::kProcedure || e.kind == K::kFunction) {
        // A routine's value is its entry, the forward stub's completed.
        const Routine* r = RoutineNamed(info, e.name);
        ASSERT_NE(r, nullptr);
        // Symbol values can be negative, as Inner's -7 is, while an entry is an unsigned 16-bit
        // address; the cast brings both to the same form.
        EXPECT_EQ(static_cast<std::uint16_t>(s.value), r->entry);
      } else {
        EXPECT_EQ(s.value, e.value);
      }
      EXPECT_LE(s.from, s.to);
    }
  }
}

TEST(DebugInfo, RoutinesNestAndKeepTheirFrames) {
  const BuiltDebugInfo nested = BuildDebugInfo(Programs()[0].source);
  const Routine* p = RoutineNamed(nested.info, "P");
  const Routine* q = RoutineNamed(nested.info, "Q");
  const Routine* r = RoutineNamed(nested.info, "R");
  ASSERT_TRUE(p && q && r);
  // A routine's level is that of its declaration, and BodyLevel that of its own variables: R is
  // declared at 4 and its A lives at 6.
  EXPECT_EQ(p->level, 0);
  EXPECT_EQ(q->level, 2);
  EXPECT_EQ(r->level, 4);
  EXPECT_EQ(r->BodyLevel(), 6);
  EXPECT_EQ(q->parent, p - nested.info.routines.data());
  EXPECT_EQ(r->parent, q - nested.info.routines.data());
  EXPECT_EQ(p->parent, -1);
  // Code ranges nest as the declarations do: entries rise strictly from P to R, while an inner
  // range may end where the outer one does.
  EXPECT_TRUE(p->entry < q->entry && q->entry < r->entry && r->end <= q->end && q->end <= p->end);
  EXPECT_TRUE(p->frame && q->frame && r->frame);
  ASSERT_EQ(p->parameters.size(), 1u);
  EXPECT_EQ(p->parameters[0].name, "X");
  EXPECT_EQ(p->parameters[0].offset, 0);
  EXPECT_TRUE(r->parameters.empty());
  // R's entry also lies within the ranges of P and Q, so RoutineAt has to choose the innermost.
  // The last code byte belongs to the main program, which is -1.
  EXPECT_EQ(nested.info.RoutineAt(r->entry), r - nested.info.routines.data());
  EXPECT_EQ(nested.info.RoutineAt(nested.info.codeEnd - 1), -1);

  const BuiltDebugInfo forward = BuildDebugInfo(Programs()[1].source);
  const Routine* even = RoutineNamed(forward.info, "Even");
  const Routine* odd = RoutineNamed(forward.info, "Odd");
  const Routine* dash = RoutineNamed(forward.info, "Dash");
  ASSERT_TRUE(even && odd && dash);
  EXPECT_TRUE(even->function && odd->function && !dash->function);
  // Completing a forward declaration keeps a frame; no variables, no frame.
  EXPECT_TRUE(odd->frame);
  EXPECT_TRUE(even->frame);
  EXPECT_FALSE(dash->frame);
  // Inside Even, Odd is already known: through its forward declaration.
  const Symbol* seen = forward.info.Visible("Odd", even->entry);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->kind, K::kFunction);
  // Visible through the forward declaration, yet the value is already the entry of the completed
  // Odd, since the information describes the finished code.
  EXPECT_EQ(static_cast<std::uint16_t>(seen->value), odd->entry);

  const BuiltDebugInfo two = BuildDebugInfo(Programs()[3].source);
  const Routine* withTwo = RoutineNamed(two.info, "P");
  ASSERT_NE(withTwo, nullptr);
  // T and U are also declared in P's block but are not in its heading, so only N and M count.
  ASSERT_EQ(withTwo->parameters.size(), 2u);
  EXPECT_EQ(withTwo->parameters[1].name, "M");
  EXPECT_EQ(withTwo->parameters[1].offset, 2);
}

TEST(DebugInfo, VisibleFollowsTheNameRules) {
  const BuiltDebugInfo built = BuildDebugInfo(Programs()[0].source);
  const DebugInfo& info = built.info;
  const std::uint16_t inR = RoutineNamed(info, "R")->entry;
  // The last byte of Q lies in Q's own body, after R's code. R's variables are out of scope there,
  // while those of Q and P are still visible.
  const std::uint16_t inQ = RoutineNamed(info, "Q")->end - 1;
  const std::uint16_t inMain = info.codeEnd - 1;
  struct Case {
    const char* name;
    std::uint16_t at;
    int level;  // -1: not visible
    int offset;
  };
  // The name A shows the hiding rule: in R it is R's own (level 6, offset 0), in Q's body it is
  // P's (level 2, offset 2), and in the main program the global (level 0, offset 2).
  const Case cases[] = {
      {"A", inR, 6, 0}, {"B", inR, 4, 2}, {"X", inR, 2, 0}, {"Y", inR, 4, 0},
      {"a", inR, 6, 0},  // folded as the compiler folds
      {"A", inQ, 2, 2}, {"B", inQ, 4, 2}, {"A", inMain, 0, 2}, {"B", inMain, 0, 4},
      {"X", inMain, -1, 0}, {"Y", inMain, -1, 0}, {"Nothing", inR, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.at));
    const Symbol* s = info.Visible(c.name, c.at);
    // The offset of an invisible name is a filler and is not compared.
    if (c.level < 0) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->level, c.level);
    EXPECT_EQ(s->value, c.offset);
  }

  const NamesAtLocation names = info.NamesAt(inR);
  // Joins spelling and level in the order given, each followed by a space, so one string
  // comparison checks both the members of a group and their order.
  auto spelled = [](const std::vector<const Symbol*>& group) {
    std::string text;
    for (const Symbol* s : group) text += s->spelling + "@" + std::to_string(s->level) + " ";
    return text;
  };
  EXPECT_EQ(spelled(names.arguments), "");
  EXPECT_EQ(spelled(names.locals), "A@6 ");
  // Hidden names are left out: P's A is missing because R has its own, and the globals below lack
  // A and B for the same reason. R itself counts as outer, being declared in Q's block.
  EXPECT_EQ(spelled(names.outer), "X@2 Q@2 Y@4 B@4 R@4 ");
  EXPECT_EQ(spelled(names.globals), "P@0 ");
  const NamesAtLocation inQNames = info.NamesAt(inQ);
  EXPECT_EQ(spelled(inQNames.arguments), "Y@4 ");
  EXPECT_EQ(spelled(inQNames.locals), "B@4 R@4 ");
}

TEST(DebugInfo, NamesDeclaredLaterAndLongNames) {
  // The two long names differ only in their 18th character. Names count to 16 characters, so the
  // use of A_Very_Long_Name_2 refers to the variable declared with the ending 1, and the program
  // compiles.
  const char* source =
      "integer A, A_Very_Long_Name_1;\n"
      "procedure P;\n"
      "  A := 1;\n"
      "integer B;\n"
      "begin B := A + A_Very_Long_Name_2 end\n";
  const BuiltDebugInfo built = BuildDebugInfo(source);
  ASSERT_TRUE(built.compiled) << built.diagnostics;
  const DebugInfo& info = built.info;
  const Routine* p = RoutineNamed(info, "P");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->frame);
  // B's list comes after P's code: the one pass had not seen it there.
  EXPECT_EQ(info.Visible("B", p->entry), nullptr);
  ASSERT_NE(info.Visible("B", info.codeEnd - 1), nullptr);
  // The later list continues the same main frame: A is at 2, the long name at 4, B at 6.
  EXPECT_EQ(info.Visible("B", info.codeEnd - 1)->value, 6);
  ASSERT_NE(info.Visible("A", p->entry), nullptr);
  const Symbol* longName = info.Visible("A_VERY_LONG_NAME_2", info.codeEnd - 1);
  ASSERT_NE(longName, nullptr);
  // The spelling is that of the declaration, not of the later use or of the name asked for.
  EXPECT_EQ(longName->spelling, "A_Very_Long_Name_1");
  EXPECT_EQ(longName->value, 4);
}

// B is not declared, so compilation must fail. The failure comes back in the result, as a false
// flag with diagnostics, which is why the other tests check compiled before they rely on info.
TEST(DebugInfo, AFailedCompilationSaysSo) {
  const BuiltDebugInfo built = BuildDebugInfo("integer A;\nbegin B := 1 end\n");
  EXPECT_FALSE(built.compiled);
  EXPECT_FALSE(built.diagnostics.empty());
}

}  // namespace
}  // namespace kova::debug
