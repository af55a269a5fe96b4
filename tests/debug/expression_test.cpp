// The debugger's expressions over a fake memory laid out as the program's
// frame would be, each value cross-checked where it can be against the
// compiled program itself: the same expression compiled into Putn(...) and
// run on the machine must print the same number.
#include "debug/expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver/debug_info_collector.h"
#include "driver/driver.h"
#include "kic_helpers.h"

namespace kova::debug {
namespace {

// @EXPR@ stands for the expression.
constexpr const char* kProgram =
    "code Putn(N) = 3, Nl = 5;\n"
    "define K = 7;\n"
    "integer A, B, V(3), G(2, 2), Z;\n"
    "char S(4), Ch;\n"
    "procedure P(N);\n"
    "  integer N, A;\n"
    "  A := N;\n"
    "begin\n"
    "  A := 100; B := -3; V(0) := 5; V(1) := 6; V(2) := 7;\n"
    "  G(1, 0) := 9; G(0, 1) := 4; S(2) := 200; Ch := ^Q; Z := 0; por(5) := 77;\n"
    "  Putn(@EXPR@); Nl\n"
    "end\n";

// The placeholder is six characters long, hence the 6. It must occur in the template, because
// replace throws when find returns npos. Only its first occurrence is filled in.
std::string ProgramFor(std::string_view expression) {
  std::string text = kProgram;
  text.replace(text.find("@EXPR@"), 6, expression);
  return text;
}

// Serves the evaluator from plain containers that a test fills in directly. Memory, ports and
// frame bases are independent of each other, so a test can take away a frame while its bytes stay
// in memory.
class FakeTarget final : public Target {
 public:
  // One byte for each 16-bit address, 0 to 0xFFFF, so indexing with a uint16_t cannot leave the
  // vector.
  FakeTarget() : memory(0x10000, 0) {}
  std::uint8_t ReadByte(std::uint16_t address) override { return memory[address]; }
  void WriteByte(std::uint16_t address, std::uint8_t value) override { memory[address] = value; }
  // The map's operator[] inserts a zero for a port that was not written before, so such a port
  // reads as 0.
  std::int16_t ReadPort(std::uint16_t port) override { return ports[port]; }
  void WritePort(std::uint16_t port, std::int16_t value) override { ports[port] = value; }
  // Uses find rather than operator[], which would add a base of 0 for an unknown level. A level
  // without an entry has to come back as nullopt, since that is how a test says that no such frame
  // is active.
  std::optional<std::uint16_t> FrameBase(int level) override {
    auto it = bases.find(level);
    if (it == bases.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint8_t> memory;
  std::map<std::uint16_t, std::int16_t> ports;
  std::map<int, std::uint16_t> bases;
};

// Holds the debug information of the program compiled with "0" as its expression. The expression
// stands only inside the last Putn, so the same declarations serve every expression tried, while
// the frame in the fake is written by hand to match what the statements before it do.
class Expressions : public ::testing::Test {
 protected:
  void SetUp() override {
    built = BuildDebugInfo(ProgramFor("0"));
    ASSERT_TRUE(built.compiled) << built.diagnostics;
    // The location just below codeEnd, from which the main program's names are looked up.
    main = static_cast<std::uint16_t>(built.info.codeEnd - 1);
    // Level 0 is the main program's frame. Set adds a symbol's offset to the same 0x1000, so the
    // two numbers must change together.
    fake.bases[0] = 0x1000;
    // The frame as the statement leaves it; arrays where ARRAY_SETUP might
    // have put them.
    Set("A", 100);
    Set("B", -3);
    Set("Z", 0);
    Set("Ch", 81);
    // The variable's own word holds the address of the elements, which are words two bytes apart:
    // V(2) is at 0x3000 + 2 * 2 = 0x3004.
    Set("V", 0x3000);
    Word(0x3000, 5);
    Word(0x3002, 6);
    Word(0x3004, 7);
    // Two dimensions take one more step: G holds the address of a table of row addresses. G(1, 0)
    // reads the row address 0x3204 at 0x3102 and finds 9 there; G(0, 1) goes to row 0x3200 and
    // finds 4 at 0x3202.
    Set("G", 0x3100);
    Word(0x3100, 0x3200);
    Word(0x3102, 0x3204);
    Word(0x3202, 4);
    Word(0x3204, 9);
    // Elements of a char array are single bytes, so S(2) is at 0x3300 + 2 and can hold 200 without
    // a sign.
    Set("S", 0x3300);
    fake.memory[0x3302] = 200;
    fake.ports[5] = 77;
  }

  // Takes the offset from the debug information instead of a constant, so the layout follows the
  // compiler. The assertion leaves only this helper when the name is missing; SetUp itself runs
  // on, with the failure recorded.
  void Set(const char* name, int value) {
    const Symbol* s = built.info.Visible(name, main);
    ASSERT_NE(s, nullptr) << name;
    Word(static_cast<std::uint16_t>(0x1000 + s->value), value);
  }
  void Word(std::uint16_t address, int value) {
    // The cast stores negative values in two's complement: -3 becomes 0xFFFD.
    fake.WriteWord(address, static_cast<std::uint16_t>(value));
  }
  Scope At(std::uint16_t location) { return Scope{built.info, location, fake}; }

  BuiltDebugInfo built;
  std::uint16_t main = 0;
  FakeTarget fake;
};

// Each value is checked twice against the number worked out by hand: once from the debugger over
// the fake frame, once from the output of the compiled program. An error in the fixture's
// hand-made frame therefore shows up as well.
TEST_F(Expressions, ValuesAgreeWithTheCompiledProgram) {
  struct Case {
    const char* text;
    int value;  // by hand
  };
  // Results are signed 16-bit words: 200 * 200 is 40000, less 65536 gives -25536. Comparisons
  // yield -1 or 0. "|" is exclusive or, as 100 | 5 giving 97 shows (an inclusive or would give
  // 101), and "!" is the inclusive one. Shift counts of 16 are not reduced to 0. Arrays may lie
  // elsewhere in the real run, so the address cases use only differences.
  const Case cases[] = {
      {"A + B * 2", 94},
      {"A / B", -33},  // truncated toward zero
      {"-7 / 2", -3},
      {"1 << 2 + 1", 5},  // a shift binds tighter than "+" and "*"
      {"2 * 3 << 1", 12},
      {"not 3 = 3", 0},
      {"~ A", -101},
      {"3 < 4", -1},
      {"A # 100", 0},
      {"A >= 100", -1},
      {"B <= -4", 0},
      {"32767 + 1", -32768},
      {"65535", -1},
      {"200 * 200", -25536},
      {"-32768 / -1", -32768},
      {"$FF + %1010", 265},
      {"$_7fff", 32767},
      {"1_000", 1000},
      {"%1_01", 5},
      {"^A + ^ ", 97},
      {"tru", -1},
      {"false", 0},
      {"true and 5", 5},
      {"A and 6 or 1", 5},
      {"A & 6 ! 1", 5},
      {"A xor 5", 97},
      {"A | 5", 97},
      {"-B asr 1", 1},
      {"B ->> 1", -2},
      {"B lwr 14", 3},
      {"B >> 14", 3},
      {"B lsl 15", -32768},
      {"1 << 16", 0},
      {"B ->> 16", -1},
      {"A - - 3", 103},
      {"+ + A", 100},
      {"(((A)))", 100},
      {"V(1) + V(2)", 13},
      {"G(1, 0) * G(0, 1)", 36},
      {"S(2)", 200},
      {"Ch", 81},
      {"CH", 81},  // one name, whatever the letters' case after the first
      {"K * 2", 14},
      {"por(5)", 77},
      {"port(5) + 1", 78},
      {"if A > 50 then 1 else 2", 1},
      {"if Z then A / Z else 9", 9},  // the arm not taken is not computed
      {"(if Z = 0 then 3 else 4) * 2", 6},
      {"@V(2) - @V(0)", 4},
      {"@S(3) - addr S(1)", 2},
      {"@G(1, 1) - @G(1, 0)", 2},
      {"@B - @A", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Evaluation e = Evaluate(c.text, At(main));
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(e.value, c.value);
    const MemoryCompile compiled = CompileToMemory(ProgramFor(c.text));
    ASSERT_EQ(compiled.status, kStatusOk) << compiled.console;
    const kic::testing::Ran ran = kic::testing::RunText(compiled.code);
    ASSERT_TRUE(ran.load_error.empty()) << ran.load_error;
    // The line break comes from the Nl that follows Putn in the template.
    EXPECT_EQ(ran.output, std::to_string(c.value) + "\n");
  }
}

// The whole message is compared, so rewording one in the evaluator means changing it here too.
// Nothing is compiled for these cases; names such as Z, which is 0, take their values from the
// fixture.
TEST_F(Expressions, ErrorsAreMessages) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"Nope + 1", "No symbol \"Nope\" in current context."},
      {"A / Z", "division by zero"},
      {"G(1)", "G has 2 dimensions"},
      {"V(1, 2)", "V has 1 dimension"},
      {"Putn(1)", "Putn is a code routine: the debugger does not call routines"},
      {"P", "P is a procedure: the debugger does not call routines"},
      {"@K", "cannot take the address of K, a constant"},
      {"(A", "\")\" expected, not the end"},
      {"A +", "an operand expected, not the end"},
      {"A B", "unexpected \"B\" after the expression"},
      {"1 + if A then 1 else 2", "an operand expected, not \"if\""},
      {"if A then 1", "\"else\" expected, not the end"},
      {"\"KOVA\"", "strings and tables cannot be evaluated here"},
      {"[1, 2]", "strings and tables cannot be evaluated here"},
      {"A -> 1", "\"->\" must be \"->>\""},
      {"A ? 1", "unexpected character \"?\""},
      {"A x 1", "unexpected word \"x \""},
      {"ch", "unexpected word \"ch\""},  // a small letter starts a word, never a name
      {"", "an operand expected, not the end"},
      {"^", "a character must follow \"^\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Evaluation e = Evaluate(c.text, At(main));
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.error, c.error);
  }
}

// The openings are left unclosed, so the depth limit has to be reported before the parser reaches
// the end and misses a ")" or an "else". The four forms cover parentheses, signs, "not" and
// conditionals. The limit must lie above the 100 parentheses accepted at the end.
TEST_F(Expressions, DeepNestingIsRefused) {
  for (const std::string& open : {std::string("("), std::string("-"), std::string("not "),
                                  std::string("if 1 then ")}) {
    SCOPED_TRACE(open);
    std::string text;
    for (int k = 0; k < 100000; ++k) text += open;
    text += "1";
    const Evaluation e = Evaluate(text, At(main));
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.error, "expression nested too deeply");
  }
  // Within the bound it is an ordinary expression.
  const Evaluation fine = Evaluate(std::string(100, '(') + "A" + std::string(100, ')'), At(main));
  ASSERT_TRUE(fine.ok) << fine.error;
  EXPECT_EQ(fine.value, 100);
}

TEST_F(Expressions, EnclosingFramesThroughTheDisplay) {
  const Routine* p = nullptr;
  // The pointer refers into built.info.routines and stays valid because the test does not change
  // that container.
  for (const Routine& r : built.info.routines)
    if (r.name == "P") p = &r;
  ASSERT_NE(p, nullptr);
  // In P, A is P's own (level 2, offset 2); B is still the main program's.
  fake.bases[2] = 0x2000;
  Word(0x2000, 11);  // N
  Word(0x2002, 22);  // P's A
  // Evaluating at P's entry makes P's names visible. A must be 22 and not the main program's 100:
  // 22 * 10 - 3 + 11 = 228.
  const Evaluation e = Evaluate("A * 10 + B + N", At(p->entry));
  ASSERT_TRUE(e.ok) << e.error;
  EXPECT_EQ(e.value, 220 - 3 + 11);
  // The location still makes N visible, but its frame is now gone, so the name resolves and only
  // reading its value fails.
  fake.bases.erase(2);
  const Evaluation gone = Evaluate("N", At(p->entry));
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error, "no frame of level 2 is active for N");
  // The untaken arm needs no frame either.
  const Evaluation untaken = Evaluate("if 0 then N else 1", At(p->entry));
  ASSERT_TRUE(untaken.ok) << untaken.error;
  EXPECT_EQ(untaken.value, 1);
}

// The cases share one fake memory and build on each other: A becomes 5, then 5 * 3 = 15, and the
// last check of the test relies on that 15. Reordering them changes the expected numbers.
TEST_F(Expressions, AssignmentsStoreAsTheProgramWould) {
  struct Case {
    const char* text;
    int result;
    const char* check;  // read back
    int value;
  };
  // The result of an assignment is the value as stored, not as computed: 300 is 256 + 44, so S(1)
  // yields 44. Ch has room for the whole of 256 + 65 = 321.
  const Case cases[] = {
      {"A := 5", 5, "A", 5},
      {"A get A * 3", 15, "A", 15},
      {"V(2) := 300", 300, "V(2)", 300},
      {"S(1) := 300", 44, "S(1)", 44},  // a byte keeps the low 8 bits
      {"G(1, 1) := -1", -1, "G(1, 1)", -1},
      {"Ch := 256 + ^A", 321, "Ch", 321},  // a char variable is a word
      {"por(9) := 12", 12, "por(9)", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Evaluation e = Assign(c.text, At(main));
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(e.value, c.result);
    const Evaluation back = Evaluate(c.check, At(main));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.value, c.value);
  }
  // The neighbours of a stored byte and word are untouched.
  EXPECT_EQ(Evaluate("S(2)", At(main)).value, 200);
  // V(1) is the word at 0x3002, directly below the V(2) that was overwritten with 300.
  EXPECT_EQ(Evaluate("V(1)", At(main)).value, 6);
  // The program's own stores give the same values.
  std::string program = ProgramFor("0");
  // "Putn(0)" is seven characters and exists only because the expression chosen was "0". The
  // template's own Nl stays behind the replaced text and ends the second output line.
  program.replace(program.find("Putn(0)"), 7,
                  "S(1) := 300; Ch := 256 + ^A; Putn(S(1)); Nl; Putn(Ch)");
  const MemoryCompile compiled = CompileToMemory(program);
  ASSERT_EQ(compiled.status, kStatusOk) << compiled.console;
  EXPECT_EQ(kic::testing::RunText(compiled.code).output, "44\n321\n");

  // Reuses Case with another meaning: check holds the expected message, and the two numbers are
  // not read.
  const Case refused[] = {
      {"K := 1", 0, "cannot assign to K, a constant", 0},
      {"Nope := 1", 0, "No symbol \"Nope\" in current context.", 0},
      {"A := 1 / 0", 0, "division by zero", 0},
      {"A = 1", 0, "\":=\" expected, not \"=\"", 0},
      {"G(1) := 1", 0, "G has 2 dimensions", 0},
      {"3 := 1", 0, "a variable, an element or por(...) must come before \":=\"", 0},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    const Evaluation e = Assign(c.text, At(main));
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.error, c.check);
  }
  EXPECT_EQ(Evaluate("A", At(main)).value, 15);  // a refused store stores nothing
}

TEST_F(Expressions, PrintFormatsAndWholeArrays) {
  struct Case {
    const char* text;
    Format format;
    const char* shown;
  };
  // An array is listed in full only when its name stands alone; with an operator after it, V is
  // the word it holds, 0x3000 or 12288. The row with a missing parenthesis shows that text carries
  // the message when printing fails.
  const Case cases[] = {
      {"B", Format::kNatural, "-3"},
      {"B", Format::kDecimal, "-3"},
      {"B", Format::kUnsigned, "65533"},
      {"B", Format::kHex, "$FFFD"},
      {"0", Format::kHex, "$0"},
      {"Ch", Format::kChar, "81 ^Q"},
      {"10", Format::kChar, "10"},
      {"V", Format::kNatural, "(5, 6, 7)"},
      {"V", Format::kHex, "($5, $6, $7)"},
      {"G", Format::kNatural, "((0, 4), (9, 0))"},
      {"S", Format::kNatural, "(0, 0, 200, 0)"},
      {"V + 0", Format::kNatural, "12288"},  // in an expression: the address it holds
      {"V(3", Format::kNatural, "\")\" expected, not the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Print(c.text, At(main), c.format).text, c.shown);
  }
  EXPECT_EQ(FormatLetter('x'), Format::kHex);
  EXPECT_EQ(FormatLetter('u'), Format::kUnsigned);
  EXPECT_EQ(FormatLetter('q'), std::nullopt);
}

TEST(PrintArrays, ALongArrayIsCut) {
  const BuiltDebugInfo built = BuildDebugInfo("integer Big(300);\nbegin Big(0) := 1 end\n");
  ASSERT_TRUE(built.compiled) << built.diagnostics;
  FakeTarget fake;
  fake.bases[0] = 0x1000;
  // Writes the address of the elements into Big's word, at offset 2 of the frame. Only element 0
  // is then set; the rest read as the fake's zeros.
  fake.WriteWord(0x1002, 0x4000);
  fake.WriteWord(0x4000, 1);
  const Printed p = Print("Big", Scope{built.info, static_cast<std::uint16_t>(built.info.codeEnd - 1), fake});
  ASSERT_TRUE(p.ok) << p.text;
  EXPECT_EQ(p.text.substr(0, 7), "(1, 0, ");
  EXPECT_EQ(p.text.substr(p.text.size() - 7), "0, ...)");
  // Each element shown is followed by a comma, the last one by the comma before the dots, so the
  // commas count the elements: "(1, 0, ...)" would have two of each.
  EXPECT_EQ(std::count(p.text.begin(), p.text.end(), ','), kMaxPrintedElements);
}

}  // namespace
}  // namespace kova::debug
