// Checked runs: each program breaks one rule the language does not check
// (or keeps to it at the edge), and the run stops, or warns, where the rule
// is broken, with the words a user reads. Places are worked out from the
// sources by hand: the instruction that stands for the token named.
#include "debug/checked_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "driver/debug_info_collector.h"
#include "driver/driver.h"
#include "driver/source_map.h"
#include "kic/console.h"
#include "kic/loader.h"

namespace kova::debug {
namespace {

struct Checked {
  kic::RunResult result;
  std::string output;
  std::string warnings;
  std::string where;  // PATH:L:C of the stop, when it stopped short
};

Checked RunChecked(const std::string& source, std::uint64_t maxSteps = 0) {
  BuiltDebugInfo built = BuildDebugInfo(source);
  EXPECT_TRUE(built.compiled) << built.diagnostics;
  kic::LoadResult loaded = kic::Load(built.code);
  EXPECT_TRUE(loaded.ok) << loaded.error;
  kic::ProgramSource program{"T.KOV", MapSource(source)};
  RunChecker checker(loaded.image, built.info, program);
  kic::StringConsole console;
  kic::Machine machine(loaded.image, console);
  kic::RunOptions options;
  options.observer = &checker;
  options.maxSteps = maxSteps;
  Checked c;
  c.result = machine.Run(options);
  c.output = console.Output();
  c.warnings = checker.TakeWarnings();
  if (c.result.outcome == kic::Outcome::kFault) c.where = program.Where(c.result.location);
  return c;
}

const char* const kLibrary = "code Putc(C) = 1, Putn(N) = 3, Nl = 5;\n";

struct Stop {
  const char* title;
  const char* source;  // after kLibrary, which is line 1
  const char* where;   // "" when the run ends well
  const char* reason;
  const char* output;  // printed before the stop
};

class CheckedStops : public testing::TestWithParam<Stop> {};

TEST_P(CheckedStops, StopWhereTheRuleBreaks) {
  const Stop& s = GetParam();
  const Checked c = RunChecked(std::string(kLibrary) + s.source);
  if (*s.where == 0) {
    EXPECT_NE(c.result.outcome, kic::Outcome::kFault) << c.result.message;
  } else {
    ASSERT_EQ(c.result.outcome, kic::Outcome::kFault);
    EXPECT_EQ(c.where, s.where);
    EXPECT_EQ(c.result.reason, s.reason);
  }
  EXPECT_EQ(c.output, s.output);
  EXPECT_EQ(c.warnings, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckedStops,
    testing::Values(
        // The store's target name stands for its address: column 3.
        Stop{"a word element far past the end",
             "integer A(3);\nbegin A(2) := 1; Putn(A(2));\n  A(5000) := 7 end\n", "T.KOV:4:3",
             "index 5000 out of bounds 0..2 of A", "1"},
        Stop{"the last index and the first are in",
             "integer A(3), I;\nbegin for I := 0 to 2 do A(I) := I; Putn(A(0) + A(2)) end\n", "",
             "", "2"},
        Stop{"a negative index read",
             "integer A(3), I;\nbegin I := -1; Putn(A(I)) end\n", "T.KOV:3:21",
             "index -1 out of bounds 0..2 of A", ""},
        // A byte element's address is an addition that stands for the name.
        Stop{"a character array stored one past its end",
             "character S(4);\nbegin S(3) := 65; Putc(S(3)); S(4) := 66 end\n", "T.KOV:3:31",
             "index 4 out of bounds 0..3 of S", "A"},
        Stop{"the second dimension of three",
             "integer Cube(2, 3, 4);\nbegin Cube(1, 2, 3) := 9; Cube(1, 3, 0) := 9 end\n",
             "T.KOV:3:27", "index 3 out of bounds 0..2 of dimension 2 of Cube", ""},
        Stop{"a local array of a routine, after the routine's frame came and went",
             "procedure P(N);\n  integer N, L(2);\n  L(N) := N;\n"
             "begin P(1); P(0); P(2) end\n",
             "T.KOV:4:3", "index 2 out of bounds 0..1 of L", ""},
        Stop{"an array handed over by its address is still itself",
             "integer A(2);\nprocedure P(V);\n  integer V;\n  Putn(V(1) + V(2));\n"
             "begin P(A) end\n",
             "T.KOV:5:15", "index 2 out of bounds 0..1 of A", ""},
        Stop{"too few arguments",
             "function Add(X, Y);\n  integer X, Y;\n  return X + Y;\nbegin Putn(Add(1)) end\n",
             "T.KOV:5:12", "Add called with 1 argument, but it takes 2", ""},
        Stop{"too many, through a forward declaration",
             "fpr P;\nprocedure Q;\n  P(1, 2);\nprocedure P(X);\n  integer X;\n"
             "  Putn(X);\nQ\n",
             "T.KOV:4:3", "P called with 2 arguments, but it takes 1", ""}),
    [](const testing::TestParamInfo<Stop>& info) {
      std::string name;
      for (const char* p = info.param.title; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(CheckedRun, WarnsOnceOfAFunctionWithoutResultAndOfAVariableNotYetWritten) {
  const Checked c = RunChecked(std::string(kLibrary) +
                               "integer I;\n"
                               "function Half(N);\n"
                               "  integer N, H;\n"
                               "  if N > 1 then return H + N / 2;\n"
                               "begin for I := 1 to 3 do Putn(Half(I)) end\n");
  EXPECT_EQ(c.result.outcome, kic::Outcome::kReturned);
  // Half(1) falls off its end, at the return that stands for the statement's
  // last token, the "2"; the result word still holds 0 from the start.
  // Half(2) reads H, which no store of that call wrote.
  EXPECT_EQ(c.warnings,
            "T.KOV:5:32: warning: function Half ends without giving a result; it gives what the "
            "result word holds, 0\n"
            "T.KOV:5:24: warning: H is read before this call of Half has written it (it holds 0)\n");
  EXPECT_EQ(c.output, "011");
}

}  // namespace
}  // namespace kova::debug

namespace kova::debug {
namespace {

// Every example and golden program that compiles keeps to the rules, or
// breaks one on purpose (the table, each case read by hand): a checked run
// gives the same output and end as a plain one but where a rule is broken.
TEST(CheckedRun, AgreesWithAPlainRunOnEveryProgram) {
  namespace fs = std::filesystem;
  const std::map<std::string, std::string> broken = {
      {"max_arguments.kov", "stop: P called with 128 arguments, but it takes 0"},
      {"names_and_results.kov", "stop: F called with 1 argument, but it takes 0"},
      {"array_in_proc.kov",
       "T.KOV:3:14: warning: A is read before this call of P has written it (it holds 0)\n"},
      {"ret_drops.kov",
       "T.KOV:3:7: warning: I is read before this call of P has written it (it holds 0)\n"},
      {"parameters_before_an_array.kov",
       "T.KOV:6:58: warning: Z is read before this call of Q has written it (it holds 0)\n"},
  };
  int programs = 0;
  for (const char* root : {KOVA_GOLDEN_DIR, KOVA_EXAMPLES_DIR}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().extension() != ".kov") continue;
      const std::string file = entry.path().filename().string();
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string source((std::istreambuf_iterator<char>(in)), {});
      BuiltDebugInfo built = BuildDebugInfo(source);
      if (!built.compiled) continue;
      kic::LoadResult loaded = kic::Load(built.code);
      if (!loaded.ok) continue;
      ++programs;
      kic::StringConsole console;
      kic::Machine plain(loaded.image, console);
      kic::RunOptions limited;
      limited.maxSteps = 1'000'000;
      const kic::RunResult expected = plain.Run(limited);
      const Checked c = RunChecked(source, limited.maxSteps);
      const auto known = broken.find(file);
      const bool stopped = c.result.outcome == kic::Outcome::kFault &&
                           (expected.outcome != kic::Outcome::kFault ||
                            expected.location != c.result.location);
      if (stopped) {
        ASSERT_NE(known, broken.end()) << c.result.reason;
        EXPECT_EQ(known->second, "stop: " + c.result.reason);
        continue;
      }
      EXPECT_EQ(c.result.outcome, expected.outcome);
      EXPECT_EQ(c.result.reason, expected.reason);
      EXPECT_EQ(c.output, console.Output());
      EXPECT_EQ(c.warnings, known == broken.end() ? "" : known->second);
    }
  }
  EXPECT_GT(programs, 100);
}

}  // namespace
}  // namespace kova::debug
