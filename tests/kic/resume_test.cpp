// A run in slices (Run with a small limit, then Resume again and again, as
// the playground runs a program) against the same run in one call: the same
// end, output and state, whatever the length of the slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kic/loader.h"
#include "kic_helpers.h"

namespace kic {
namespace {

using testing::Kic;

struct SliceCase {
  const char* name;
  const char* code;
  const char* input;
  std::uint64_t limit;  // the limit of the whole run
  Outcome outcome;
  const char* output;
  const char* message;  // "" when the run ends
};

void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

struct Ended {
  RunResult result;
  std::string output;
  Machine::Snapshot state;
};

// Slices of `slice` steps, the last cut to what the limit leaves; the first
// on the exact interpreter when `exactFirst`, so that the fast loop begins
// on a resumed run.
Ended RunInSlices(const Image& image, const SliceCase& c, std::uint64_t slice, bool exactFirst) {
  StringConsole console(c.input);
  Machine machine(image, console);
  RunOptions options;
  options.exact = exactFirst;
  options.maxSteps = std::min(slice, c.limit);
  RunResult result = machine.Run(options);
  while (result.outcome == Outcome::kStepLimit && result.steps < c.limit) {
    result = machine.Resume(std::min(slice, c.limit - result.steps));
  }
  return {result, console.Output(), machine.Save()};
}

class ResumeTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(ResumeTest, SlicesEndAsOneRun) {
  const SliceCase& c = GetParam();
  LoadResult loaded = Load(Kic(c.code));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  StringConsole console(c.input);
  Machine whole(loaded.image, console);
  RunOptions options;
  options.maxSteps = c.limit;
  const RunResult expected = whole.Run(options);
  ASSERT_EQ(expected.outcome, c.outcome) << expected.message;
  ASSERT_EQ(console.Output(), c.output);
  ASSERT_EQ(expected.message, c.message);
  const Machine::Snapshot end = whole.Save();

  std::vector<std::uint64_t> slices;
  for (std::uint64_t k = 1; k <= std::min<std::uint64_t>(expected.steps, 40); ++k)
    slices.push_back(k);
  for (const std::uint64_t k : {64, 1000, 4096, 100000}) slices.push_back(k);
  for (const bool exactFirst : {false, true}) {
    for (const std::uint64_t slice : slices) {
      SCOPED_TRACE("slices of " + std::to_string(slice) + (exactFirst ? ", exact first" : ""));
      const Ended ended = RunInSlices(loaded.image, c, slice, exactFirst);
      EXPECT_EQ(ended.result.outcome, expected.outcome);
      EXPECT_EQ(ended.result.message, expected.message);
      EXPECT_EQ(ended.result.location, expected.location);
      EXPECT_EQ(ended.result.steps, expected.steps);
      EXPECT_EQ(ended.result.exitValue, expected.exitValue);
      EXPECT_EQ(ended.output, c.output);
      EXPECT_TRUE(ended.state.memory == end.memory) << "memory differs";
      // What is left of the last slice's steps after the end is the one
      // register that differs from a single run's.
      Machine::Registers regs = ended.state.regs;
      regs.stepsLeft = end.regs.stepsLeft;
      EXPECT_TRUE(regs == end.regs) << "registers differ";
      EXPECT_EQ(ended.state.stack, end.stack);
      EXPECT_TRUE(ended.state.calls == end.calls) << "activations differ";
      EXPECT_TRUE(ended.state.library == end.library) << "run-time library differs";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Machine, ResumeTest,
    ::testing::Values(
        // Reads characters to the end of the input, each one to the port of
        // its number, and writes the next character (stepping_test.cpp).
        SliceCase{"ReadsInputAllThrough",
                  "090400 0C42 03000200 81 24FF 12 1C 08*001B 81 81 0C7E 26*001C 07*0003 06 "
                  "81 2401 0D 0C41 27",
                  "abc", 1'000'000, Outcome::kReturned, "bcd", ""},
        // Prints 9, then adds 1 to the constant at 0004 and prints it, twice
        // (machine_test.cpp): the slots of the store's bytes are dropped.
        SliceCase{"StoresIntoTheCode",
                  "090400 2409 0C43 81 2401 0D 03000200 0B0400 81 04 81 2403 12 08*0003 06", "",
                  1'000'000, Outcome::kReturned, "912", ""},
        // 41 + 1 handed to a function that prints it.
        SliceCase{"CallWithAnArgument", "2429 2401 0D 0A01 0502*000C 06 090200 01020000 0C43 06",
                  "", 1'000'000, Outcome::kReturned, "42", ""},
        // for I := 1 to 4 do S := S + 3, in one slot with its step.
        SliceCase{"ForLoop",
                  "090800 2401 03000200 2404 81 18*001E 82 2403 0D 03000400 19000200 07*000C "
                  "82 0C43 06",
                  "", 1'000'000, Outcome::kReturned, "12", ""},
        // RESERVE 4; 7 into the result word; END.
        SliceCase{"Exits", "090400 2407 03000000 00", "", 1'000'000, Outcome::kExited, "", ""},
        // CONST_SHORT 1, PUT_NUMBER, JUMP back: three steps a round. Of 25,
        // eight rounds print eight 1s; the 25th pushes the ninth, and the
        // limit stops the run before its PUT_NUMBER at 0002.
        SliceCase{"StepLimitOfTheWholeRun", "2401 0C43 07*0000", "", 25, Outcome::kStepLimit,
                  "11111111", "location 0002: step limit of 25 instructions reached"},
        // Pushes 1 for ever: the stack fills up to its last word, with slices
        // that stop in Step next to its end, and the push after that faults.
        SliceCase{"StackFillsUp", "2401 07*0000", "", 1'000'000, Outcome::kFault, "",
                  "location 0000 (CONST_SHORT): evaluation stack overflow"}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kic
