// KOVA programs compiled by the compiler and run by the machine: every
// statement, declaration and call kind, checked by what the program prints.
// A wrong jump, fix-up, frame or level shows up here as wrong output.
#include <gtest/gtest.h>

#include "kic_helpers.h"

namespace kic {
namespace {

// The run-time library's routines under the names the programs use.
constexpr const char* kLibrary =
    "code Putc(C) = 1, Getc = 2, Putn(N) = 3, Getn = 4, Nl = 5, Puts(S) = 12;\n";

// The cases fill this struct by position, so the order of the fields matters and a new field
// belongs at the end with a default. A case that needs input must also spell out exit_value:
// "Input" passes -1 before its "10 20!".
struct ProgramCase {
  // Becomes the last part of the test name, so it may hold letters, digits and underscores and
  // must be unique within its instantiation.
  const char* name;
  const char* source;  // after kLibrary
  // Compared exactly, with trailing blanks and line ends. Putn puts nothing between numbers, so
  // they run together unless the program prints a blank: "011011" in DefineCountsOn is 0, 1, 10,
  // 11, and the first "-10-10" in RelationsAndNumberForms is -1, 0, -1, 0, the values of true and
  // false in turn.
  const char* output;
  // Zero is a real expectation and not the same as the default: ExitWithoutValueInsideLoops must
  // end by an exit with value 0, where a plain return would fail. An exit gives the low byte of
  // its value, so -1 cannot clash with an expected one.
  int exit_value = -1;  // -1: the main program returns
  // In the "Input" case the two Getn calls take 10 and 20 from "10 20!", Getc then takes "!", and
  // the last Getc finds the input used up and gives -1. That prints 30, "!" and -1, hence "30!-1".
  const char* input = "";
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// ProgramCase. Without it a parameter would be shown as raw bytes, pointer values included,
// instead of by its name.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// The leading "::" is needed: inside namespace kic a plain "testing" means kic::testing, the
// helpers, and not GoogleTest. The three instantiations below share this one fixture and its
// single test body, so a new case needs no new code.
class ProgramsTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramsTest, PrintsWhatTheSourceSays) {
  const ProgramCase& c = GetParam();
  // The std::string makes "+" join the two texts, since two char pointers cannot be added. The
  // joined text is a temporary that lives until the end of this statement; that is enough, because
  // the Ran that comes back owns its strings. No step limit is given, so the default of 10,000,000
  // applies: a wrong jump that loops for ever ends as a failed outcome and not as a hanging test.
  const testing::Ran ran = testing::RunKova(std::string(kLibrary) + c.source, c.input);
  // Fatal, because after a failed compilation or load the result was never filled in by a run.
  // Comparing with "" puts the compiler's console text into the failure message.
  ASSERT_EQ(ran.load_error, "");
  // The sign of exit_value picks the kind of ending that is expected. The outcome is checked as
  // well as the value, since a program that returns and one that exits with 0 could print the same
  // text.
  if (c.exit_value < 0) {
    EXPECT_EQ(ran.result.outcome, Outcome::kReturned) << ran.result.message;
  } else {
    EXPECT_EQ(ran.result.outcome, Outcome::kExited) << ran.result.message;
    // ExitWithValue leaves with 258 = 256 + 2 and must give 2. The two array-wrap cases print
    // nothing and prove themselves here: they store 7 and 5, or 9 and 3, and exit with the sum 12,
    // which comes out wrong if one store overwrites the other.
    EXPECT_EQ(ran.result.exit_value, c.exit_value);
  }
  // Checked for both kinds of ending, so that text printed before an exit counts too:
  // ExitWithValue must print 1 and must not reach its Putn(2).
  EXPECT_EQ(ran.output, c.output);
}

// Some results follow from rules that are easy to miss. A shift binds tighter than "+": 1 << 4 + 1
// is 16 + 1 = 17. Division drops the fraction (-7 / 2 is -3), while ->> keeps the sign and rounds
// down (-4). A "for" that runs no round leaves its variable at the start value, 5. A "for" up to
// 32767 must stop there although one more step would wrap. In ForLimitOnceAndBodyChangesVariable
// the second loop prints 1, adds 3, steps to 5, then 9, and stops at 13. In
// NestedForsAndQuitFromInsideFor K is 10 after I = 4, so the quit comes at I = 5 with K = 15.
INSTANTIATE_TEST_SUITE_P(
    Statements, ProgramsTest,
    ::testing::Values(
        ProgramCase{"WhileRepeatLoopQuit",
                    "integer I;\n"
                    "begin\n"
                    "  I := 0;\n"
                    "  while I < 3 do begin Putn(I); I := I + 1 end;\n"
                    "  repeat I := I - 1; Putn(I) until I = 0;\n"
                    "  loop begin I := I + 1; if I > 4 then quit; Putn(I) end;\n"
                    "  Putn(I)\n"
                    "end\n",
                    "01221012345"},
        ProgramCase{"IfElseChains",
                    "integer I;\n"
                    "for I := 1 to 4 do\n"
                    "  if I = 1 then Putc(^a) else if I = 2 then Putc(^b) else [Putc(^c); Putc(^-)]\n",
                    "abc-c-"},
        ProgramCase{"ForDirectionsAndEnds",
                    "integer I;\n"
                    "begin\n"
                    "  for I := 3 downto 1 do Putn(I); Nl;\n"
                    "  for I := 1, 2 do Putn(I); Nl;\n"
                    "  for I := 5 to 4 do Putn(99); Putn(I); Nl;\n"
                    "  for I := 32766 to 32767 do [Putn(I); Putc(^ )]; Nl;\n"
                    "  for I := -32767 downto -32768 do [Putn(I); Putc(^ )]\n"
                    "end\n",
                    "321\n12\n5\n32766 32767 \n-32767 -32768 "},
        // The limit is computed once; the body may change the variable.
        ProgramCase{"ForLimitOnceAndBodyChangesVariable",
                    "integer I, N;\n"
                    "begin\n"
                    "  N := 3;\n"
                    "  for I := 1 to N do [Putn(I); N := 10];\n"
                    "  for I := 1 to 10 do [Putn(I); I := I + 3]\n"
                    "end\n",
                    "123159"},
        ProgramCase{"NestedForsAndQuitFromInsideFor",
                    "integer I, J, K;\n"
                    "begin\n"
                    "  for I := 1 to 3 do for J := I to 3 do Putn(J);\n"
                    "  Nl; K := 0;\n"
                    "  loop for I := 1 to 100 do [K := K + I; if K > 10 then quit];\n"
                    "  Putn(K); Putn(I)\n"
                    "end\n",
                    "123233\n155"},
        ProgramCase{"CaseWithSelector",
                    "integer I;\n"
                    "for I := 0 to 5 do\n"
                    "  case I * 2 of\n"
                    "    0: Putc(^z);\n"
                    "    2, 4, 6: Putc(^s);\n"
                    "    8: [Putc(^e); Putc(^i)]\n"
                    "  other Putc(^o)\n",
                    "zssseio"},
        ProgramCase{"CaseWithoutSelector",
                    "integer I;\n"
                    "for I := -1 to 2 do\n"
                    "  case of\n"
                    "    I < 0: Putc(^n);\n"
                    "    I = 0, I = 2: Putc(^e)\n"
                    "  else Putc(^p)\n",
                    "nepe"},
        ProgramCase{"ConditionalExpressions",
                    "integer I;\n"
                    "for I := 1 to 3 do Putn(if I = 2 then 20 else if I = 3 then 30 else 10)\n",
                    "102030"},
        ProgramCase{"OperatorsAndPrecedence",
                    "define N = 6, M;\n"
                    "integer A;\n"
                    "begin\n"
                    "  A := -7;\n"
                    "  Putn(A / 2); Putc(^ ); Putn(2 + 3 * 4); Putc(^ ); Putn((2 + 3) * 4); Putc(^ );\n"
                    "  Putn(A ->> 1); Putc(^ ); Putn(A >> 12); Putc(^ ); Putn(1 << 4 + 1); Putc(^ );\n"
                    "  Putn(12 & 10 ! 1); Putc(^ ); Putn(12 xor 10); Putc(^ ); Putn(not 0); Putc(^ );\n"
                    "  Putn(N * M); Putc(^ ); Putn(3 > 2 and 2 > 3); Putc(^ ); Putn(32767 + 1)\n"
                    "end\n",
                    "-3 14 20 -4 15 17 9 6 -1 42 0 -32768"},
        ProgramCase{"RelationsAndNumberForms",
                    "begin\n"
                    "  Putn(3 >= 3); Putn(2 <= 1); Putn(2 # 3); Putn(-2 >= -1); Putc(^ );\n"
                    "  Putn($1F + %101); Putc(^ ); Putn(^A); Putc(^ ); Putn(1_000); Putc(^ );\n"
                    "  Putn(true); Putn(false)\n"
                    "end\n",
                    "-10-10 36 65 1000 -10"},
        // exi ends at once with the low byte of its value as exit value.
        ProgramCase{"ExitWithValue", "begin Putn(1); exit 258; Putn(2) end\n", "1", 2},
        ProgramCase{"ExitWithoutValueInsideLoops",
                    "integer I;\n"
                    "for I := 1 to 10 do case I of 3: exit other Putn(I)\n",
                    "12", 0},
        // "qui" drops what the "for" and "cas" between it and its loop hold;
        // a "cas" without selector holds nothing.
        ProgramCase{"QuitDropsHeldValues",
                    "integer K, G;\n"
                    "begin\n"
                    "  K := 0;\n"
                    "  loop case K of\n"
                    "    5: quit;\n"
                    "    1: for G := 1 to 3 do if G = 2 then quit\n"
                    "  other K := K + 1;\n"
                    "  Putn(K); Putn(G); Putc(^ );\n"
                    "  K := 0;\n"
                    "  loop begin\n"
                    "    K := K + 1;\n"
                    "    case K of 1, 2: ; 3: case of K = 3: for G := 7 downto 1 do quit oth oth ;\n"
                    "    if K > 3 then quit\n"
                    "  end;\n"
                    "  Putn(K); Putn(G); Putc(^ ); Putn(K + G)\n"
                    "end\n",
                    "12 37 10"},
        ProgramCase{"EmptyStrings",
                    "begin Putc(^<); Puts(\"\"); str 0; Puts(\"\"); Putc(^>) end\n", "<>"},
        ProgramCase{"Ports",
                    "integer P;\n"
                    "begin port(7) := 41; P := 7; port(P + 1) := port(P) + 1; Putn(port(8)); "
                    "Putn(port(9)) end\n",
                    "420"},
        ProgramCase{"Input",
                    "integer A, B, C;\n"
                    "begin A := Getn; B := Getn; C := Getc; Putn(A + B); Putc(C); Putn(Getc) end\n",
                    "30!-1", -1, "10 20!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The address differences fix the storage layout. An integer takes two bytes, and an array
// variable holds the address of its elements, which start right behind it: A - add A is 2, and
// with two integer elements add B - add A is 2 + 4 = 6; for three characters it is 2 + 3 = 5. In
// MultiDimensionalArrays M(2) - M(1) is one row, 4 * 2 = 8 bytes. B + D gives 0 because variables
// start out as zero. AddDeclarations stores 300 in a byte and reads 300 - 256 = 44. In
// CharArraysAndAddresses adding 128 to the last character marks the end of the string for Puts.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ProgramsTest,
    ::testing::Values(
        ProgramCase{"IntArrays",
                    "integer I, A(5), S;\n"
                    "begin\n"
                    "  for I := 0 to 4 do A(I) := I * I;\n"
                    "  S := 0; for I := 0 to 4 do S := S + A(I);\n"
                    "  Putn(S); Putn(A(3))\n"
                    "end\n",
                    "309"},
        ProgramCase{"CharArraysAndAddresses",
                    "char T(4);\n"
                    "integer I, P;\n"
                    "begin\n"
                    "  for I := 0 to 3 do T(I) := ^A + I;\n"
                    "  P := add T(1); Putn(P - T);\n"
                    "  T(3) := T(3) + 128; Puts(T); Nl;\n"
                    "  P := @I; Putn(P - add I)\n"
                    "end\n",
                    "1ABCD\n0"},
        // "add" declares byte-element arrays and address variables.
        ProgramCase{"AddDeclarations",
                    "addr P(2), Q;\n"
                    "begin P(0) := 300; P(1) := 7; Q := add P(1); Putn(P(0)); Putc(^ ); "
                    "Putn(Q - P); Putc(^ ); Putn(Q(0)) end\n",
                    "44 1 7"},
        ProgramCase{"MultiDimensionalArrays",
                    "integer M(3, 4), I, J;\n"
                    "char B(2, 2, 3);\n"
                    "begin\n"
                    "  for I := 0 to 2 do for J := 0 to 3 do M(I, J) := 10 * I + J;\n"
                    "  Putn(M(2, 3)); Putc(^ ); Putn(M(1, 0)); Putc(^ );\n"
                    "  for I := 0 to 1 do for J := 0 to 1 do B(I, J, 2) := I * 2 + J;\n"
                    "  Putn(B(1, 1, 2)); Putn(B(1, 0, 2)); Putn(B(0, 0, 0)); Putc(^ );\n"
                    "  I := add M(1, 1); Putn(I - M(1)); Putc(^ ); Putn(M(2) - M(1))\n"
                    "end\n",
                    "23 10 320 2 8"},
        // Array storage follows its variable; later variables follow it.
        ProgramCase{"VariablesAfterArrays",
                    "integer A(2), B;\n"
                    "char C(3);\n"
                    "integer D;\n"
                    "begin\n"
                    "  Putn(add B - add A); Putc(^ ); Putn(add D - add C);\n"
                    "  Putc(^ ); Putn(B + D); Putc(^ ); Putn(A - add A)\n"
                    "end\n",
                    "6 5 0 2"},
        ProgramCase{"ConstantTablesAndStrings",
                    "integer T, S;\n"
                    "begin\n"
                    "  T := [10, -2, [7, 8], \"HI\"];\n"
                    "  Putn(T(0)); Putn(T(1)); S := T(2); Putn(S(1)); Puts(T(3)); Nl;\n"
                    "  Puts(\"ONE\"); str 0; Puts(\"TWO\"); str 1; Puts(\"SIX\")\n"
                    "end\n",
                    "10-28HI\nONETWOSIX"},
        ProgramCase{"DefineCountsOn",
                    "define Red, Green, Blue = 10, Cyan;\n"
                    "begin Putn(Red); Putn(Green); Putn(Blue); Putn(Cyan) end\n",
                    "011011"},
        ProgramCase{"ExternalRoutines",
                    "external Putx(C) = 1, Newline = 5;\n"
                    "begin Putx(^k); Newline end\n",
                    "k\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// These cases use sums that show which frame a variable was read from. In NestedLevels Q runs with
// Y = 2, 1, 0 and adds 352 + 351 + 350 = 1053. In DeepNestingAndDisplayRestore A to H hold seven
// numbers in a row, so the calls of L1 with 0, 1 and 2 print 21, 28 and 35; on the way back A + H
// must be 2 + 8, 1 + 7 and 0 + 6, which fails if a return leaves an inner call's frames in place.
// ArraysInRecursiveFrames likewise prints after the inner call, so 2, 22, 42 shows that the arrays
// are separate.
INSTANTIATE_TEST_SUITE_P(
    Calls, ProgramsTest,
    ::testing::Values(
        ProgramCase{"FunctionWithArguments",
                    "function Max(A, B);\n"
                    "  integer A, B;\n"
                    "  if A > B then return A else return B;\n"
                    "Putn(Max(3, 9) * 10 + Max(4, -4))\n",
                    "94"},
        ProgramCase{"RecursiveFunction",
                    "integer I;\n"
                    "function Fib(N);\n"
                    "  integer N;\n"
                    "  if N < 2 then return N else return Fib(N - 1) + Fib(N - 2);\n"
                    "for I := 0 to 10 do [Putn(Fib(I)); Putc(^ )]\n",
                    "0 1 1 2 3 5 8 13 21 34 55 "},
        // Q reaches its own, P's and the main program's variables.
        ProgramCase{"NestedLevels",
                    "integer G;\n"
                    "procedure P(X);\n"
                    "  integer X, L;\n"
                    "  procedure Q(Y);\n"
                    "    integer Y;\n"
                    "    begin G := G + X * 100 + L * 10 + Y; if Y > 0 then Q(Y - 1) end;\n"
                    "  begin L := 5; Q(2) end;\n"
                    "begin G := 0; P(3); Putn(G) end\n",
                    "1053"},
        // A procedure without variables is called without a frame.
        ProgramCase{"FramelessProcedures",
                    "integer N;\n"
                    "procedure Star; Putc(^*);\n"
                    "procedure Row; begin Star; Star; return; Star end;\n"
                    "for N := 1 to 2 do [Row; Nl]\n",
                    "**\n**\n"},
        ProgramCase{"ForwardDeclarations",
                    "ffunc Odd(N);\n"
                    "function Even(N);\n"
                    "  integer N;\n"
                    "  if N = 0 then return true else return Odd(N - 1);\n"
                    "function Odd(N);\n"
                    "  integer N;\n"
                    "  if N = 0 then return false else return Even(N - 1);\n"
                    "integer I;\n"
                    "for I := 0 to 5 do Putn(Odd(I))\n",
                    "0-10-10-1"},
        // return inside "for" and "case" drops their held values.
        ProgramCase{"ReturnFromInsideForAndCase",
                    "function Find(X);\n"
                    "  integer X, I;\n"
                    "  begin\n"
                    "    for I := 1 to 100 do case I of 7: if X = I then return I * 10 other ;\n"
                    "    return -1\n"
                    "  end;\n"
                    "integer K;\n"
                    "for K := 6 to 8 do [Putn(Find(K)); Putc(^ )]\n",
                    "-1 70 -1 "},
        ProgramCase{"ProcedureInExpressionReadsResultWord",
                    "integer R;\n"
                    "function Twice(V); integer V; return V + V;\n"
                    "begin R := Twice(Twice(3)) + Twice(1); Putn(R) end\n",
                    "14"},
        // Calls from level 14 back to level 2; each return must give back
        // the frames the outer blocks had.
        ProgramCase{"DeepNestingAndDisplayRestore",
                    "procedure L1(A);\n"
                    "  integer A;\n"
                    "  procedure L2(B);\n"
                    "    integer B;\n"
                    "    procedure L3(C);\n"
                    "      integer C;\n"
                    "      procedure L4(D);\n"
                    "        integer D;\n"
                    "        procedure L5(E);\n"
                    "          integer E;\n"
                    "          procedure L6(F);\n"
                    "            integer F;\n"
                    "            procedure L7(H);\n"
                    "              integer H;\n"
                    "              begin\n"
                    "                Putn(A + B + C + D + E + F + H); Putc(^ );\n"
                    "                if A < 2 then L1(A + 1);\n"
                    "                Putn(A + H); Putc(^ )\n"
                    "              end;\n"
                    "            L7(F + 1);\n"
                    "          L6(E + 1);\n"
                    "        L5(D + 1);\n"
                    "      L4(C + 1);\n"
                    "    L3(B + 1);\n"
                    "  L2(A + 1);\n"
                    "L1(0)\n",
                    "21 28 35 10 8 6 "},
        // Q calls P while P still counts as having a frame; P returns
        // without one. Both must come back to the right place.
        ProgramCase{"FramelessProcedureCalledFromItsNestedProcedure",
                    "integer N;\n"
                    "procedure P;\n"
                    "  procedure Q; if N > 0 then [N := N - 1; P];\n"
                    "  begin Putn(N); Q end;\n"
                    "begin N := 3; P; Putc(^.) end\n",
                    "3210."},
        ProgramCase{"ForwardProcedureWithoutVariables",
                    "fproc F;\n"
                    "procedure G; begin F; F end;\n"
                    "procedure F; Putc(^f);\n"
                    "begin G; F end\n",
                    "fff"},
        ProgramCase{"ReturnFromFramelessProcedureInsideFor",
                    "integer G;\n"
                    "procedure P; for G := 1 to 10 do if G = 3 then return else Putn(G);\n"
                    "function Five; return 5;\n"
                    "begin P; Putn(G); Putc(^ ); Putn(Five + Five) end\n",
                    "123 10"},
        // The handed-over words are the parameters; the array that follows
        // them in the frame must not overwrite them.
        ProgramCase{"ParametersBeforeAnArray",
                    "procedure Q(X, Y);\n"
                    "  integer X, Y, A(3), Z;\n"
                    "  begin A(0) := X; A(2) := Y; Putn(A(0) + A(2) + X + Y + Z) end;\n"
                    "Q(4, 30)\n",
                    "68"},
        // Declarations after procedures start a new group of the block.
        ProgramCase{"DeclarationGroups",
                    "integer A;\n"
                    "procedure Inc; A := A + 1;\n"
                    "integer B;\n"
                    "procedure Both; begin Inc; B := B + A end;\n"
                    "begin A := 0; B := 0; Both; Both; Putn(A); Putn(B); Putn(add B - add A) end\n",
                    "232"},
        ProgramCase{"ArraysInRecursiveFrames",
                    "procedure Fill(D);\n"
                    "  integer D, A(3), I;\n"
                    "  begin\n"
                    "    for I := 0 to 2 do A(I) := D * 10 + I;\n"
                    "    if D > 0 then Fill(D - 1);\n"
                    "    Putn(A(0) + A(2)); Putc(^ )\n"
                    "  end;\n"
                    "Fill(2)\n",
                    "2 22 42 "},
        // Storage sizes wrap at 16 bits as the compiler counts the frame, so
        // B lies where the compiler put it: 2*200 + (2*200*200 & 0xFFFF)
        // bytes after the first vector; for the character array, vectors of
        // 2*200 and 2*200*200 & 0xFFFF bytes, then
        // ((2*200*200 & 0xFFFF) >> 1) * 1 element bytes.
        ProgramCase{"ArrayStorageWrapsAsTheFrameIsCounted",
                    "int A(200, 200), B; beg A(0, 5) := 7; B := 5; exi A(0, 5) + B end\n", "",
                    12},
        ProgramCase{"CharArrayStorageWrapsAsTheFrameIsCounted",
                    "cha C(200, 200, 1), B; beg C(0, 0, 0) := 9; B := 3; exi C(0, 0, 0) + B end\n", "",
                    12}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kic
