// The compiler's observer: where each instruction, statement, name and
// routine comes from, and proof that listening changes no byte of the code
// file or the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "driver/driver.h"
#include "driver/source_map.h"
#include "frontend/position.h"
#include "read_file.h"
#include "symbols/symbols.h"

namespace fs = std::filesystem;

namespace kova {
namespace {

struct Recorder final : CompileObserver {
  struct Name {
    std::string name;
    NameKind kind;
    std::int16_t value;
    std::int64_t offset;  // Declared's; Closed's block end
  };
  std::map<std::uint16_t, std::int64_t> origins;
  std::map<std::uint16_t, std::int64_t> statements;
  std::vector<RoutineEnd> routines;
  std::vector<std::string> routineNames;
  std::vector<Name> declared, closed, used;
  std::vector<std::string> events;  // the order of the name and routine reports
  CompileEnd end;
  void Instruction(std::uint16_t loc, std::int64_t origin) override { origins[loc] = origin; }
  void Statement(std::uint16_t loc, std::int64_t origin) override {
    statements.emplace(loc, origin);  // the outermost statement that starts there
  }
  void Declared(const NameState& n, std::int64_t offset, std::uint16_t) override {
    declared.push_back({std::string(n.name), n.kind, n.value, offset});
    events.push_back("declared " + std::string(n.name));
  }
  void Used(const NameState& n, std::int64_t offset) override {
    used.push_back({std::string(n.name), n.kind, n.value, offset});
  }
  void RoutineBegins(const RoutineStart& r) override {
    events.push_back("begins " + std::string(r.routine.name));
  }
  void Closed(const NameState& n, std::int64_t blockEnd, std::uint16_t) override {
    closed.push_back({std::string(n.name), n.kind, n.value, blockEnd});
    events.push_back("closed " + std::string(n.name));
  }
  void RoutineEnds(const RoutineEnd& r) override {
    routines.push_back(r);
    routineNames.emplace_back(r.routine.name);
    events.push_back("ends " + std::string(r.routine.name));
  }
  void Finished(const CompileEnd& e) override {
    end = e;
    events.push_back("finished");
  }
};

TEST(CompileObserver, ChangesNoByteOfAnyGoldenCaseOrExample) {
  int count = 0;
  for (const char* root : {KOVA_GOLDEN_DIR, KOVA_EXAMPLES_DIR}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().extension() != ".kov") continue;
      SCOPED_TRACE(entry.path().string());
      const std::string source = test::ReadFile(entry.path());
      for (bool listing : {false, true}) {
        Recorder recorder;
        const MemoryCompile plain = CompileToMemory(source, {.listing = listing});
        const MemoryCompile observed = CompileToMemory(source, recorder, {.listing = listing});
        EXPECT_EQ(observed.status, plain.status);
        EXPECT_EQ(observed.console, plain.console);
        EXPECT_EQ(observed.code, plain.code);
      }
      ++count;
    }
  }
  EXPECT_GT(count, 100);
}

// A loop, a condition and an exit: the program of the two tests below.
const char* const kLoop =
    "int X, Y;\r\n"
    "beg\r\n"
    "  X := 7;\r\n"
    "  whi X > 0 do X := X - Y / 2;\r\n"
    "  if X = 1 the exi 3\r\n"
    "end\r\n";

// Locations and positions worked out by hand from the emitter's sizes: the
// jump over procedures is withdrawn, RESERVE 6 at 0, and so on.
TEST(CompileObserver, EachInstructionStandsForItsOwnToken) {
  const std::string source = kLoop;
  Recorder recorder;
  ASSERT_EQ(CompileToMemory(source, recorder).status, kStatusOk);
  // Location: line, column of the token.
  const std::map<int, SourcePosition> expected = {
      {0, {2, 1}},    // RESERVE: the statement's first token
      {3, {3, 8}},    // CONST_SHORT 7
      {5, {3, 3}},    // STORE X
      {9, {4, 7}},    // LOAD X (one byte)
      {10, {4, 11}},  // CONST_SHORT 0
      {12, {4, 9}},   // GT: the operator, not the "do" after it
      {13, {4, 3}},   // JUMP_FALSE: "whi"
      {16, {4, 21}},  // LOAD X
      {17, {4, 25}},  // LOAD Y
      {18, {4, 29}},  // CONST_SHORT 2
      {20, {4, 27}},  // DIV
      {21, {4, 23}},  // SUB
      {22, {4, 16}},  // STORE X
      {26, {4, 3}},   // JUMP back: "whi"
      {29, {5, 6}},   // LOAD X
      {30, {5, 10}},  // CONST_SHORT 1
      {32, {5, 8}},   // EQ
      {33, {5, 3}},   // JUMP_FALSE: "if"
      {36, {5, 20}},  // CONST_SHORT 3
      {38, {5, 16}},  // STORE result: "exi"
      {42, {5, 16}},  // END: "exi"
      {43, {6, 1}},   // RETURN: the "end" that closes the statement
  };
  std::map<int, SourcePosition> actual;
  for (const auto& [loc, origin] : recorder.origins) {
    // The withdrawn jump over procedures was reported at 0 first; RESERVE
    // took its place.
    actual[loc] = PositionAt(source, origin);
  }
  EXPECT_EQ(actual, expected);
}

TEST(CompileObserver, RoutinesAndDeclarations) {
  const std::string source =
      "pro P;\r\n"
      "  pro Q;\r\n"
      "  beg end;\r\n"
      "beg Q end;\r\n"
      "int N; P\r\n";
  Recorder recorder;
  ASSERT_EQ(CompileToMemory(source, recorder).status, kStatusOk);
  // Jump over procedures at 0; P at 3 jumps over Q at 6, Q is one frameless
  // return; P calls Q (3 bytes) and returns at 10.
  ASSERT_EQ(recorder.routines.size(), 2u);
  EXPECT_EQ(recorder.routineNames, (std::vector<std::string>{"Q", "P"}));
  EXPECT_EQ(recorder.routines[0].entry, 6);
  EXPECT_EQ(recorder.routines[0].end, 7);
  EXPECT_EQ(recorder.routines[0].level, 2);
  EXPECT_EQ(PositionAt(source, recorder.routines[0].nameOffset), (SourcePosition{2, 7}));
  EXPECT_EQ(recorder.routines[1].entry, 3);
  EXPECT_EQ(recorder.routines[1].end, 11);
  EXPECT_EQ(recorder.routines[1].level, 0);
  EXPECT_FALSE(recorder.routines[1].function);
  EXPECT_EQ(recorder.routines[1].nameOffset, 4);

  ASSERT_EQ(recorder.declared.size(), 3u);
  EXPECT_EQ(recorder.declared[2].name, "N");
  EXPECT_EQ(recorder.declared[2].kind, NameKind::kIntegerVariable);
  EXPECT_EQ(recorder.declared[2].value, 2);
  EXPECT_EQ(PositionAt(source, recorder.declared[2].offset), (SourcePosition{5, 5}));
  // Q's block names nothing; Q leaves with P's block, after which P is done.
  // Q and P gave up their frames; N is still declared when the run ends.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"declared P", "begins P", "declared Q", "begins Q", "ends Q",
                                      "closed Q", "ends P", "declared N", "closed P", "closed N",
                                      "finished"}));
  EXPECT_EQ(recorder.closed[0].kind, NameKind::kFrameless);
  EXPECT_EQ(recorder.closed[0].offset, source.find("beg Q end;") + 10);
  EXPECT_EQ(recorder.closed[1].kind, NameKind::kFrameless);
  EXPECT_EQ(recorder.closed[1].offset, kNoOrigin);
  EXPECT_EQ(recorder.end.codeEnd, 18);  // RESERVE 4 at 11, the call of P, RETURN at 17
  EXPECT_EQ(recorder.end.errorNumber, 0);
  ASSERT_EQ(recorder.used.size(), 2u);  // Q in P's body, P in the main program
  EXPECT_EQ(recorder.used[0].name, "Q");
  EXPECT_EQ(recorder.used[0].offset, static_cast<std::int64_t>(source.find("Q end")));
  EXPECT_EQ(recorder.used[1].offset, static_cast<std::int64_t>(source.rfind('P')));
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// The map kic uses: nested ranges give the innermost routine, names as the
// source writes them, places per location.
TEST(SourceMap, InnermostRoutineAndNamesAsWritten) {
  const std::string source =
      "pro Outer;\r\n"
      "  pro Inner_q;\r\n"
      "  beg end;\r\n"
      "beg Inner_q end;\r\n"
      "int N; Outer\r\n";
  const SourceMap map = MapSource(source);
  ASSERT_TRUE(map.compiled);
  EXPECT_EQ(map.code, CompileToMemory(source).code);
  // As in RoutinesAndDeclarations: Outer [3, 11), Inner_q [6, 7).
  struct Row {
    std::uint32_t location;
    const char* routine;  // nullptr: the main program
  } rows[] = {{0, nullptr}, {3, "Outer"}, {6, "Inner_q"}, {7, "Outer"}, {10, "Outer"},
              {11, nullptr}};
  for (const Row& row : rows) {
    const SourceRoutine* r = map.RoutineAt(row.location);
    if (row.routine == nullptr) {
      EXPECT_EQ(r, nullptr) << row.location;
    } else {
      ASSERT_NE(r, nullptr) << row.location;
      EXPECT_EQ(r->name, row.routine) << row.location;
    }
  }
  EXPECT_EQ(map.RoutineAt(6)->place, (SourcePlace{2, 7}));
  // The call of Inner_q at 7 stands for its name on line 4.
  EXPECT_EQ(map.At(7), (SourcePlace{4, 5}));
  EXPECT_EQ(map.Line(4), "beg Inner_q end;");
  EXPECT_EQ(map.Line(6), "");
  EXPECT_FALSE(map.At(60000).Known());
}

TEST(SourceMap, ASourceThatFailsIsNotCompiled) {
  EXPECT_FALSE(MapSource("beg X end\r\n").compiled);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Where statements begin, on the loop of EachInstructionStandsForItsOwnToken
// (its locations worked out there): the "beg" list and its first statement
// start at the same place, the statement inside the loop after the test.
TEST(CompileObserver, StatementsBeginWhereTheirCodeBegins) {
  const std::string source = kLoop;
  Recorder recorder;
  ASSERT_EQ(CompileToMemory(source, recorder).status, kStatusOk);
  std::map<int, SourcePosition> actual;
  for (const auto& [loc, origin] : recorder.statements) actual[loc] = PositionAt(source, origin);
  const std::map<int, SourcePosition> expected = {
      {3, {2, 1}},    // after RESERVE: "beg", and "X := 7" with it
      {9, {4, 3}},    // "whi": its test is its first code
      {16, {4, 16}},  // the loop's body
      {29, {5, 3}},   // "if"
      {36, {5, 16}},  // "exi 3"
  };
  EXPECT_EQ(actual, expected);
}

// A constant's value and a routine's frame are settled after the name is
// entered: the report at the end of its block has the final ones.
TEST(CompileObserver, ClosedNamesHaveTheirFinalKindAndValue) {
  const std::string source =
      "def K = 7;\r\n"
      "fpr F;\r\n"
      "pro F;\r\n"
      "beg end;\r\n"
      "beg F end\r\n";
  Recorder recorder;
  ASSERT_EQ(CompileToMemory(source, recorder).status, kStatusOk);
  // The jump over the routines at 0, F's stub at 3, its body at 6.
  ASSERT_EQ(recorder.declared.size(), 2u);
  EXPECT_EQ(recorder.declared[0].kind, NameKind::kConstant);
  EXPECT_EQ(recorder.declared[1].kind, NameKind::kForward);
  EXPECT_EQ(recorder.declared[1].value, 3);
  ASSERT_EQ(recorder.closed.size(), 2u);
  EXPECT_EQ(recorder.closed[0].name, "K");
  EXPECT_EQ(recorder.closed[0].value, 7);
  EXPECT_EQ(recorder.closed[1].name, "F");
  // Calls through the stub were compiled with a frame, so F keeps one.
  EXPECT_EQ(recorder.closed[1].kind, NameKind::kProcedure);
  EXPECT_EQ(recorder.closed[1].value, 6);
}

}  // namespace
}  // namespace kova
