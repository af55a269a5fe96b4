// The native tier (kic/native/native_tier.h) on hand-made code in the shapes
// it treats apart: blocks cut by the step limit, faults inside a block,
// stores into translated code, calls and returns, the run-time library and
// interrupts. Every run goes through RunBothWays, which compares the native
// run (where the build has it) with the exact interpreter in every
// observable respect; what the exact run gives is worked out by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kic/console.h"
#include "kic/loader.h"
#include "kic/machine.h"
#include "kic_helpers.h"

namespace kic {
namespace {

using testing::Kic;
using testing::RunText;

struct NativeCase {
  const char* name;
  const char* code;
  const char* input;
  Outcome outcome;
  // The output of a run that ends well, or the message of one that stops.
  const char* shown;
};

void PrintTo(const NativeCase& c, std::ostream* os) { *os << c.name; }

class NativeTierTest : public ::testing::TestWithParam<NativeCase> {};

// Unlimited, then under every step limit up to the run's end (a spread of
// limits for the long runs), so that a limit falls before every instruction
// of every block, and each limited run stops where the exact one does.
TEST_P(NativeTierTest, AgreesWithTheExactInterpreterUnderEveryLimit) {
  const NativeCase& c = GetParam();
  const std::string code = Kic(c.code);
  const testing::Ran unlimited = RunText(code, c.input, 0);
  ASSERT_EQ(unlimited.load_error, "");
  EXPECT_EQ(unlimited.result.outcome, c.outcome) << unlimited.result.message;
  EXPECT_EQ(c.outcome == Outcome::kFault ? unlimited.result.message : unlimited.output, c.shown);
  const std::uint64_t steps = RunText(code, c.input, 100'000'000).result.steps;
  ASSERT_GT(steps, 0u);
  const std::uint64_t stride = steps <= 2000 ? 1 : steps / 500;
  for (std::uint64_t limit = 1; limit < steps; limit += stride) {
    const testing::Ran ran = RunText(code, c.input, limit);
    EXPECT_EQ(ran.result.outcome, Outcome::kStepLimit) << "limit " << limit;
    EXPECT_EQ(ran.result.steps, limit);
  }
  EXPECT_EQ(RunText(code, c.input, steps).result.outcome, c.outcome);
}

// The recursion P(N): P reserves its word, returns when its argument is 0,
// else calls P(argument - 1); the main program then prints 1. With N =
// 16384, P(0) would be the 16385th activation.
constexpr const char* kRecursion16000 =
    "0B803E 0A02 0501*000E 2401 0C43 06 "
    "090200 01010000 08*0025 01010000 24FF 0D 0A02 0501*000E 06";
constexpr const char* kRecursion3 =
    "0B0300 0A02 0501*000E 2401 0C43 06 "
    "090200 01010000 08*0025 01010000 24FF 0D 0A02 0501*000E 06";
constexpr const char* kRecursion16384 =
    "0B0040 0A02 0501*000E 2401 0C43 06 "
    "090200 01010000 08*0025 01010000 24FF 0D 0A02 0501*000E 06";

INSTANTIATE_TEST_SUITE_P(
    Native, NativeTierTest,
    ::testing::Values(
        // (3 + 4) * 5 in one block.
        NativeCase{"StraightBlock", "2403 2404 0D 2405 0F 0C43 06", "", Outcome::kReturned, "35"},
        // The byte store at 0005 puts 9 into the operand of the constant
        // at 0006, in the block that is running: the block is left after
        // the store, and the constant runs as stored.
        NativeCase{"StoreIntoTheRunningBlock", "0B0700 2409 04 2405 0C43 06", "",
                   Outcome::kReturned, "9"},
        // P at 000D prints its constant; between two calls of it the main
        // program stores 9 over the constant, in a block already translated.
        NativeCase{"StoreIntoATranslatedBlock", "26*000D 0B0E00 2409 04 26*000D 06 2407 0C43 27",
                   "", Outcome::kReturned, "79"},
        // for I := 3 downto 1 do Putn(I).
        NativeCase{"ForDownLoop",
                   "090400 2403 03000200 2401 81 49*0019 81 0C43 4A000200 07*000C 06", "",
                   Outcome::kReturned, "321"},
        NativeCase{"BranchOutOfTheCodeNotTaken", "2401 08*0100 2407 0C43 06", "",
                   Outcome::kReturned, "7"},
        // 12 + 34, a new line, "A", port 5 set to 99 and read back.
        NativeCase{"LibraryRoutines",
                   "0C44 0C44 0D 0C43 0C45 2441 0C41 2405 2463 0C7E 2405 0C7F "
                   "0C43 06",
                   "12 34", Outcome::kReturned, "46\nA99"},
        // The array's one dimension of 3 words at the frame top (22), which
        // Step sets up in the middle of the block.
        NativeCase{"ArraySetUpInsideABlock", "090400 2403 2401 2402 21000200 3C 81 0C43 06", "",
                   Outcome::kReturned, "22"},
        // Expression groups, the values in host registers: shifts by 16 or
        // more, by a constant and by a variable (X = 17), division, product.
        NativeCase{"ShiftsAndDivisionsInAGroup",
                   "090400 2411 03000200 0B0080 2411 3D 0C43 0C45 0B0080 81 3D 0C43 0C45 "
                   "2401 81 3E 0C43 0C45 0B0080 240F 3F 0C43 0C45 2407 24FE 10 0C43 0C45 "
                   "81 81 0F 0B2C01 0E 0C43 0C45 81 2402 3F 0C43 0C45 06",
                   "", Outcome::kReturned, "-1\n-1\n0\n1\n-3\n-11\n4\n"},
        // X = -1 against 0, then against -1, by each comparison: its value
        // printed, then 1 printed when a branch on it does not jump; then
        // 3 < 5 and 5 < 3, worked out before the run.
        NativeCase{"ComparisonsAndTheBranchesOnThem",
                   "090400 24FF 03000200 "
                   "81 2400 12 0C43 81 2400 12 08*001A 2401 0C43 0C45 "
                   "81 2400 13 0C43 81 2400 13 08*002D 2401 0C43 0C45 "
                   "81 2400 14 0C43 81 2400 14 08*0040 2401 0C43 0C45 "
                   "81 2400 15 0C43 81 2400 15 08*0053 2401 0C43 0C45 "
                   "81 2400 16 0C43 81 2400 16 08*0066 2401 0C43 0C45 "
                   "81 2400 17 0C43 81 2400 17 08*0079 2401 0C43 0C45 "
                   "81 24FF 12 0C43 81 24FF 12 08*008C 2401 0C43 0C45 "
                   "81 24FF 13 0C43 81 24FF 13 08*009F 2401 0C43 0C45 "
                   "81 24FF 14 0C43 81 24FF 14 08*00B2 2401 0C43 0C45 "
                   "81 24FF 15 0C43 81 24FF 15 08*00C5 2401 0C43 0C45 "
                   "81 24FF 16 0C43 81 24FF 16 08*00D8 2401 0C43 0C45 "
                   "81 24FF 17 0C43 81 24FF 17 08*00EB 2401 0C43 0C45 "
                   "2403 2405 17 08*00F9 2407 0C43 0C45 2405 2403 17 08*0107 2408 0C43 0C45 06",
                   "", Outcome::kReturned, "0\n-11\n0\n0\n-11\n-11\n-11\n0\n-11\n0\n-11\n0\n7\n\n"},
        // X = 1 pushed eight times and added up: more values than the
        // group has registers for.
        NativeCase{"ExpressionDeeperThanTheRegisters",
                   "090400 2401 03000200 81 81 81 81 81 81 81 81 0D 0D 0D 0D 0D 0D 0D 0C43 06", "",
                   Outcome::kReturned, "8"},
        // 0C05 + 3 stored at 000B, into the operand of the constant at 000A
        // (and the same byte 0C at 000C), by a group that took in the sum.
        NativeCase{"StoreIntoTheCodeFromAGroup", "0B050C 2403 0D 0300FBFF 2400 0C43 06", "",
                   Outcome::kReturned, "8"},
        // A byte and a word stored through computed addresses, read back;
        // then the byte X = 0142 hex holds, through a register.
        NativeCase{"StoresThroughAddressesInAGroup",
                   "090600 21000400 2441 04 01000400 0C43 0C45 21000400 0B3412 1F 01000400 0C43 "
                   "0C45 0B4201 03000200 21000400 81 04 01000400 0C43 06",
                   "", Outcome::kReturned, "65\n4660\n4674"},
        NativeCase{"ShallowRecursion", kRecursion3, "", Outcome::kReturned, "1"},
        NativeCase{"DeepRecursion", kRecursion16000, "", Outcome::kReturned, "1"},
        // The result word set to 5, then "exi".
        NativeCase{"ExitInsideABlock", "2405 03000000 00", "", Outcome::kExited, ""},
        NativeCase{"DivisionByZeroInsideABlock", "2407 2402 0D 2400 10 0C43 06", "",
                   Outcome::kFault, "location 0007 (DIV): division by zero"},
        NativeCase{"UnderflowInsideABlock", "2401 2402 0D 0D 06", "", Outcome::kFault,
                   "location 0005 (ADD): evaluation stack underflow"},
        // Three words a pass: after 5461 passes one word is left, which
        // the first constant takes.
        NativeCase{"OverflowInsideALoopBlock", "2401 2402 2403 07*0000", "", Outcome::kFault,
                   "location 0002 (CONST_SHORT): evaluation stack overflow"},
        NativeCase{"JumpOutOfTheCodeInsideABlock", "2401 28 07*0100 06", "", Outcome::kFault,
                   "location 0003 (JUMP): jump to location 0100, outside the code (0000-0006)"},
        NativeCase{"BranchOutOfTheCodeTaken", "2400 08*0100 06", "", Outcome::kFault,
                   "location 0002 (JUMP_FALSE): jump to location 0100, outside the code "
                   "(0000-0005)"},
        NativeCase{"CaseTestOutOfTheCode", "2403 2404 25*0100 06", "", Outcome::kFault,
                   "location 0004 (CASE_TEST): jump to location 0100, outside the code "
                   "(0000-0007)"},
        NativeCase{"UnknownRoutineInsideABlock", "2401 0C48 06", "", Outcome::kFault,
                   "location 0002 (INTRINSIC): unknown intrinsic 8 (byte 72)"},
        // No byte in memory has bit 7 set: the string never ends.
        NativeCase{"RoutineFailsInsideABlock", "2401 28 240A 0C4C 06", "", Outcome::kFault,
                   "location 0005 (INTRINSIC): string without its end runs through the whole "
                   "memory"},
        NativeCase{"FrameSpaceInsideABlock", "2401 28 09FFFF 06", "", Outcome::kFault,
                   "location 0003 (RESERVE): frame space exhausted"},
        NativeCase{"ArgsWithoutItsCall", "2401 0A02 2401 06", "", Outcome::kFault,
                   "location 0002 (ARGS): argument hand-over not followed by a call with frame"},
        NativeCase{"RunsPastTheEndAfterABlock", "2401 28", "", Outcome::kFault,
                   "location 0003: the program ran past the end of its code"},
        NativeCase{"TooManyNestedCalls", kRecursion16384, "", Outcome::kFault,
                   "location 0021 (CALL): too many nested calls"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeTier, ExitGivesTheResultWord) {
  const testing::Ran ran = RunText(Kic("2405 03000000 00"), "", 0);
  EXPECT_EQ(ran.result.outcome, Outcome::kExited);
  EXPECT_EQ(ran.result.exitValue, 5);
}

// Stands for the signal handler: the second read of the input is where the
// signal comes, as a wait for input ends by it.
class InterruptingConsole final : public Console {
 public:
  std::size_t Read(char* buffer, std::size_t) override {
    if (reads_++ == 0) {
      buffer[0] = 'a';
      return 1;
    }
    InterruptSignal.store(2, std::memory_order_relaxed);
    return 0;
  }
  void Write(std::string_view) override {}

 private:
  int reads_ = 0;
};

// The fast loop sees an interrupt only through InterruptRunningLoop, which
// these leave out: they are for the native tier's own look at the flag.
#ifndef KOVA_HAVE_NATIVE
#define KOVA_NEEDS_NATIVE() GTEST_SKIP() << "no native tier in this build"
#else
#define KOVA_NEEDS_NATIVE() (void)0
#endif

TEST(NativeTier, AnInterruptDuringARoutineStopsRightAfterIt) {
  KOVA_NEEDS_NATIVE();
  // GET_CHAR, DROP, a jump back, all one block: the second GET_CHAR is
  // interrupted while it waits, and the run stops before the DROP.
  LoadResult loaded = Load(Kic("0C42 28 07*0000"));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1000}}) {
    InterruptingConsole console;
    const RunResult result = RunImage(loaded.image, console, {.maxSteps = limit, .native = true});
    InterruptSignal.store(0);
    EXPECT_EQ(result.outcome, Outcome::kInterrupted) << result.message;
    EXPECT_EQ(result.message, "location 0002") << limit;
    EXPECT_EQ(result.steps, limit ? 4u : 0u);
  }
}

TEST(NativeTier, AnInterruptStopsAnEndlessLoop) {
  KOVA_NEEDS_NATIVE();
  // A jump to itself, one block entered again and again: the signal comes
  // from another thread. A missed signal ends the limited run at its limit
  // (some seconds) before the unlimited run would hang.
  LoadResult loaded = Load(Kic("07*0000"));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  for (const std::uint64_t limit : {std::uint64_t{1} << 34, std::uint64_t{0}}) {
    StringConsole console("");
    std::thread signal([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      InterruptSignal.store(2, std::memory_order_relaxed);
    });
    const RunResult result = RunImage(loaded.image, console, {.maxSteps = limit, .native = true});
    signal.join();
    InterruptSignal.store(0);
    EXPECT_EQ(result.outcome, Outcome::kInterrupted) << result.message;
    EXPECT_EQ(result.message, "location 0000") << limit;
  }
}

}  // namespace
}  // namespace kic
