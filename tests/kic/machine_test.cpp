// Effects of single opcodes and the machine's own errors, on hand-written
// code. 0C43 writes the top word as a signed number, 0C45 a line break,
// 06 ends the main program.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <thread>

#include "format/format.h"
#include "kic/compare.h"
#include "kic/loader.h"
#include "kic_helpers.h"

namespace kic {
namespace {

using testing::Kic;
using testing::RunText;

struct PrintCase {
  const char* name;
  const char* code;
  const char* output;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class PrintsTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintsTest, Prints) {
  const PrintCase& c = GetParam();
  const testing::Ran ran = RunText(Kic(c.code));
  ASSERT_EQ(ran.load_error, "");
  EXPECT_EQ(ran.result.outcome, Outcome::kReturned) << ran.result.message;
  EXPECT_EQ(ran.output, c.output);
}

// Operand order is always left below right: the second push is the right operand.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, PrintsTest,
    ::testing::Values(
        PrintCase{"ShortConstantsAreSigned", "247F 0C43 2481 0C43 2400 0C43 06", "127-1270"},
        PrintCase{"LongConstantLowByteFirst", "0B80FF 0C43 0B2C01 0C43 0B0080 0C43 06",
                  "-128300-32768"},
        PrintCase{"AddSubtractWrap", "2405 2403 0E 0C43 0BFF7F 2401 0D 0C43 06", "2-32768"},
        PrintCase{"MultiplyWraps", "0B0080 24FF 0F 0C43 0B0001 0B0001 0F 0C43 2406 24F9 0F 0C43 06",
                  "-327680-42"},
        PrintCase{"DivideTruncatesTowardZero",
                  "24F9 2402 10 0C43 2407 24FE 10 0C43 0B0080 24FF 10 0C43 06", "-3-3-32768"},
        PrintCase{"Negate", "2405 11 0C43 0B0080 11 0C43 06", "-5-32768"},
        // -1 and 0 for each relation, compared as signed numbers.
        PrintCase{"Relations",
                  "2402 2402 12 0C43 2402 2403 12 0C43 2402 2403 13 0C43 2402 2402 13 0C43 "
                  "24FF 2401 14 0C43 2402 2402 14 0C43 0B0080 0BFF7F 15 0C43 2403 2402 15 0C43 "
                  "2402 2402 16 0C43 2401 24FF 16 0C43 24FF 2401 17 0C43 2401 2401 17 0C43 06",
                  "-10-10"
                  "0-10-1"
                  "-10-10"},
        PrintCase{"Bitwise", "240C 240A 1A 0C43 240C 240A 1B 0C43 2400 1C 0C43 240C 240A 1D 0C43 06",
                  "148-16"},
        PrintCase{"Shifts",
                  "24F0 2402 3D 0C43 24F0 2402 3F 0C43 2401 240F 3E 0C43 "
                  "24FF 2414 3D 0C43 24FF 2410 3F 0C43 2401 2410 3E 0C43 2405 2400 3E 0C43 06",
                  "-416380-32768-1005"},
        PrintCase{"DropRemovesTop", "2401 2402 28 0C43 06", "1"},
        // Variables: reserve RESULT_SLOT and one word at offset 2, which
        // starts at zero; 81 is the one-byte load of offset 2.
        PrintCase{"StoreAndLoadVariable", "090400 81 0C43 2407 03000200 01000200 0C43 81 0C43 06",
                  "077"},
        PrintCase{"WordThroughAddress", "090600 21000400 2409 1F 82 0C43 06", "9"},
        PrintCase{"ByteStoreAndLoad",
                  "090400 0B3412 03000200 21000200 2441 04 81 0C43 21000200 2401 02 0C43 06",
                  "467318"},
        PrintCase{"WordElements",
                  "090800 2405 03000400 21000200 2401 20 0C43 21000200 2402 1E 2463 1F 83 0C43 06",
                  "599"},
        // JUMP_FALSE at 0002 on 0 skips the first print.
        PrintCase{"JumpFalse", "2400 08*0009 2401 0C43 2402 0C43 06", "2"},
        PrintCase{"JumpFalseFallsThroughOnTrue", "24FF 08*0009 2401 0C43 2402 0C43 06", "12"},
        // The selector stays; the arm value goes; a mismatch jumps.
        PrintCase{"CaseTest", "2407 2405 25*000B 2401 0C43 2407 25*0014 2402 0C43 0C43 06", "27"},
        PrintCase{"Strings",
                  "07*0006 4142C3 0B*0003 0C4C |;000B 07*0011 414200 0B*000E 0C6E 06", "ABCAB"},
        PrintCase{"HexAndUnsigned", "24FF 0C46 0B3412 0C46 24FF 0C47 0C45 06", "FFFF123465535\n"},
        PrintCase{"PortsKeepWhatWasWritten",
                  "2405 2409 0C7E 2406 0C7F 0C43 2405 0C7F 0C43 06", "09"},
        PrintCase{"ExternalReachesLibraryByNumber", "2441 290100 290500 06", "A\n"},
        // A procedure at level 2 with two arguments returns A - B in the
        // result word: jump over it to 0014, call with 0A03 (2 words).
        PrintCase{"CallHandsOverArguments",
                  "07*0014 090400 01020000 01020200 0E 03000000 06 "
                  "090200 240A 2403 0A03 0502*0003 80 0C43 06",
                  "7"},
        // Frameless procedure at 0003 prints and returns by 39.
        PrintCase{"FramelessCall", "07*0008 2401 0C43 27 26*0003 26*0003 06", "11"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Machine, ForLoopsEndAtTheEndsOfTheRange) {
  // for I := 32765 to 32767: limit pushed, I loaded, test at 000E, step at
  // 0016, jump back, exit at 001D. Then the same downward to -32768.
  const std::string up =
      "090400 0BFD7F 03000200 0BFF7F 81 18*001D 81 0C43 0C45 19000200 07*000E 06";
  const std::string down =
      "090400 0B0280 03000200 0B0080 81 49*001D 81 0C43 0C45 4A000200 07*000E 06";
  for (const auto& [code, output] :
       {std::pair{up, "32765\n32766\n32767\n"}, std::pair{down, "-32766\n-32767\n-32768\n"}}) {
    LoadResult loaded = Load(Kic(code));
    ASSERT_TRUE(loaded.ok) << loaded.error;
    StringConsole console;
    Machine machine(loaded.image, console);
    const RunResult result = machine.Run({10000});
    EXPECT_EQ(result.outcome, Outcome::kReturned) << result.message;
    EXPECT_EQ(console.Output(), output);
    EXPECT_EQ(machine.StackDepth(), 0u) << "the test must consume value and limit";
  }
}

TEST(Machine, ForLoopWithLimitBelowStartRunsNever) {
  const testing::Ran ran =
      RunText(Kic("090400 2405 03000200 2404 81 18*0019 81 0C43 19000200 07*000C 2421 0C41 06"));
  EXPECT_EQ(ran.result.outcome, Outcome::kReturned) << ran.result.message;
  EXPECT_EQ(ran.output, "!");
}

// Two dimensions 2 x 3 of words: the variable at offset 2 gets the row
// vector right after it (offset 4, two entries), the elements follow at
// offset 8, rows 6 bytes apart. A one-dimension char array declared after
// it (variable at offset 20) starts right after that storage.
TEST(Machine, ArraySetUpLaysOutRowsAsAccounted) {
  const std::string code =
      "090400 2402 2403 2402 2402 21000200 3C "
      "01000200 2401 20 2402 1E 2463 1F "
      "090200 2405 2401 2401 21001400 3C 06";
  LoadResult loaded = Load(Kic(code));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  StringConsole console;
  Machine machine(loaded.image, console);
  const RunResult result = machine.Run();
  ASSERT_EQ(result.outcome, Outcome::kReturned) << result.message;
  const auto& m = machine.Memory();
  const unsigned base = machine.FrameBase();
  auto word = [&](unsigned a) { return m[a] | m[a + 1] << 8; };
  EXPECT_EQ(word(base + 2), base + 4);
  EXPECT_EQ(word(base + 4), base + 8);
  EXPECT_EQ(word(base + 6), base + 14);
  EXPECT_EQ(word(base + 14 + 4), 99) << "A(1, 2)";
  EXPECT_EQ(word(base + 20), base + 22);
  EXPECT_EQ(machine.StackDepth(), 0u);
}

TEST(Machine, CharArrayRowsAreBytes) {
  // cha C(2, 3): vector of 2 words, then 6 bytes of elements; C(1, 0) := 65.
  const std::string code =
      "090400 2402 2403 2402 2401 21000200 3C "
      "01000200 2401 20 2400 0D 2441 04 "
      "01000200 2401 20 2400 02 0C43 06";
  LoadResult loaded = Load(Kic(code));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  StringConsole console;
  Machine machine(loaded.image, console);
  ASSERT_EQ(machine.Run().outcome, Outcome::kReturned);
  const unsigned base = machine.FrameBase();
  const auto& m = machine.Memory();
  EXPECT_EQ(m[base + 6] | m[base + 7] << 8, base + 8 + 3);
  EXPECT_EQ(m[base + 11], 65);
  EXPECT_EQ(console.Output(), "65");
}

TEST(Machine, ExitGivesLowByteOfResultWord) {
  const testing::Ran ran = RunText(Kic("090200 0B2C01 03000000 00 2401 0C43 06"));
  EXPECT_EQ(ran.result.outcome, Outcome::kExited);
  EXPECT_EQ(ran.result.exitValue, 44);
  EXPECT_EQ(ran.output, "") << "nothing after exi runs";
}

TEST(Machine, InputRoutines) {
  // GET_NUMBER twice, then GET_CHAR twice: the character after the second
  // number, then the end of the input (-1).
  const testing::Ran ran =
      RunText(Kic("0C44 0C43 0C44 0C43 0C42 0C43 0C42 0C43 06"), " 12\n -345x");
  EXPECT_EQ(ran.result.outcome, Outcome::kReturned) << ran.result.message;
  EXPECT_EQ(ran.output, "12-345120-1");
}

TEST(Machine, OutputBeforeAFaultIsKept) {
  const testing::Ran ran = RunText(Kic("2401 0C43 2401 2400 10 06"));
  EXPECT_EQ(ran.result.outcome, Outcome::kFault);
  EXPECT_EQ(ran.output, "1");
}

struct FaultCase {
  const char* name;
  const char* code;
  const char* message;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultsTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultsTest, StopsWithMessage) {
  const FaultCase& c = GetParam();
  const testing::Ran ran = RunText(Kic(c.code), "", 1'000'000);
  ASSERT_EQ(ran.load_error, "");
  EXPECT_EQ(ran.result.outcome, Outcome::kFault);
  EXPECT_EQ(ran.result.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FaultsTest,
    ::testing::Values(
        FaultCase{"DivisionByZero", "2401 2400 10 06", "location 0004 (DIV): division by zero"},
        // The same with the divisor a variable or a constant, in one slot
        // with the dividend and what takes the quotient.
        FaultCase{"DivisionByAZeroVariable", "090400 81 82 10 06",
                  "location 0005 (DIV): division by zero"},
        // Too few words for the count handed over, the call going to a
        // routine through its jump: the call that Step is left to make,
        // after the constant and the hand-over, is the one at fault.
        FaultCase{"HandOverOfMoreWordsThanTheStackHolds", "240A 0A03 0502*0009 06 07*000C 06",
                  "location 0004 (CALL): evaluation stack underflow"},
        FaultCase{"DivisionByZeroInARemainder", "090600 81 81 82 10 82 0F 0E 06",
                  "location 0006 (DIV): division by zero"},
        FaultCase{"DivisionByZeroStored", "090400 81 2400 10 03000200 06",
                  "location 0006 (DIV): division by zero"},
        FaultCase{"DivisionByZeroStoredIntoALocal", "090400 01010000 2400 10 03010200 06",
                  "location 0009 (DIV): division by zero"},
        FaultCase{"UnknownOpcode", "22 06", "location 0000 (?): unknown opcode 34"},
        FaultCase{"Underflow", "2401 0D 06", "location 0002 (ADD): evaluation stack underflow"},
        FaultCase{"Overflow", "2401 07*0000",
                  "location 0000 (CONST_SHORT): evaluation stack overflow"},
        // A word left on the stack by each pass, and a push taken at once by
        // a store in one slot: the stack fills at the first, and the store's
        // push finds no room when the constant has taken the last word.
        FaultCase{"OverflowInsideAPushAndItsStore", "090400 2401 2405 03000200 07*0003",
                  "location 0005 (CONST_SHORT): evaluation stack overflow"},
        FaultCase{"JumpOutsideCode", "07*1000",
                  "location 0000 (JUMP): jump to location 1000, outside the code (0000-0002)"},
        FaultCase{"CallOutsideCode", "0502*0009 06",
                  "location 0000 (CALL): jump to location 0009, outside the code (0000-0004)"},
        FaultCase{"RunsPastTheEnd", "2401",
                  "location 0002: the program ran past the end of its code"},
        FaultCase{"CutInstruction", "2401 0B01",
                  "location 0002 (CONST): the instruction runs past the end of the code"},
        FaultCase{"FrameSpaceExhausted", "09FFFF 06",
                  "location 0000 (RESERVE): frame space exhausted"},
        FaultCase{"EndlessRecursion", "0502*0000", "location 0000 (CALL): too many nested calls"},
        // The argument computed, handed over and called in one slot of the
        // fast loop; the call that cannot be made is still the one at fault.
        FaultCase{"EndlessRecursionWithArgument", "01020000 2401 0D 0A01 0502*0000",
                  "location 0009 (CALL): too many nested calls"},
        FaultCase{"FrameSpaceExhaustedByArgument", "09EFFF 01020000 2401 0D 0A01 0502*0003",
                  "location 000C (CALL): frame space exhausted"},
        // A variable pushed before each call stays on the stack, which fills
        // first: at depth 16382 the constant finds no room, inside the slot
        // of 0000-0009.
        FaultCase{"EndlessRecursionPushingAVariable", "80 01020000 2401 0D 0A01 0502*0000",
                  "location 0005 (CONST_SHORT): evaluation stack overflow"},
        // The step of a loop whose limit is not on the stack, in one slot
        // with the statement before it.
        FaultCase{"StepWithoutLimitAfterAStore", "090400 81 2401 0D 03000200 19000200 07*0003",
                  "location 000B (FOR_UP_STEP): evaluation stack underflow"},
        FaultCase{"StepWithoutLimitAfterAByteStore",
                  "090600 21000400 03000200 81 82 0D 2401 04 19000400 07*000B",
                  "location 0011 (FOR_UP_STEP): evaluation stack underflow"},
        FaultCase{"UnknownIntrinsic", "0C40 06",
                  "location 0000 (INTRINSIC): unknown intrinsic 0 (byte 64)"},
        FaultCase{"IntrinsicByteBelow64", "0C05 06",
                  "location 0000 (INTRINSIC): unknown intrinsic -59 (byte 5)"},
        FaultCase{"UnknownExternal", "29FFFF 06",
                  "location 0000 (EXTERNAL): unknown external routine -1"},
        FaultCase{"IntrinsicArgumentsMissing", "0C7E 06",
                  "location 0000 (INTRINSIC): evaluation stack underflow"},
        FaultCase{"ArgsWithoutCall", "2401 0A01 06",
                  "location 0002 (ARGS): argument hand-over not followed by a call with frame"},
        FaultCase{"ArrayElementSize", "090400 2402 2401 2403 21000200 3C 06",
                  "location 000D (ARRAY_SETUP): array element size 3, not 1 or 2"},
        FaultCase{"NegativeDimension", "090400 24FE 2401 2402 21000200 3C 06",
                  "location 000D (ARRAY_SETUP): negative array dimension -2"},
        // Sizes wrap as the compiler counts them: 2*32767 = 65534 bytes of
        // row vector, then 65534*2 & 0xFFFF = 65532 bytes of elements.
        FaultCase{
            "ArrayTooLarge", "090400 0BFF7F 2402 2402 2402 21000200 3C 06",
            "location 0010 (ARRAY_SETUP): frame space exhausted by an array of 131066 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Machine, StringRunsRoundTheTopOfMemory) {
  // "A" at FFFE and "B" at FFFF, then location 0, whose C1 ends the string
  // with its own character, 41.
  const testing::Ran ran = RunText(Kic("C1 0BFEFF 2441 04 0BFFFF 2442 04 0BFEFF 0C4C 06"));
  EXPECT_EQ(ran.result.outcome, Outcome::kReturned) << ran.result.message;
  EXPECT_EQ(ran.output, "ABA");
}

TEST(Machine, UnendedStringStopsInsteadOfRunningForever) {
  // No byte in memory has bit 7 set, so the string never ends.
  const testing::Ran ran = RunText(Kic("240A 0C4C 06"));
  EXPECT_EQ(ran.result.outcome, Outcome::kFault);
  EXPECT_EQ(ran.result.message,
            "location 0002 (INTRINSIC): string without its end runs through the whole memory");
}

// Stands for the signal handler of the kic program: the second read of the
// input is where the signal comes, as a wait for input ends by it.
class InterruptingConsole final : public Console {
 public:
  std::size_t Read(char* buffer, std::size_t) override {
    if (reads_++ == 0) {
      buffer[0] = 'a';
      return 1;
    }
    InterruptSignal.store(2, std::memory_order_relaxed);
    Machine::InterruptRunningLoop();
    return 0;
  }
  void Write(std::string_view) override {}

 private:
  int reads_ = 0;
};

TEST(Machine, AnInterruptStopsBeforeTheNextInstruction) {
  // GET_CHAR, DROP, a jump back: endless. The second pass's GET_CHAR is
  // interrupted while it waits, after every slot has been decoded, so the
  // fast loop stops only because the signal handler marked its slots.
  LoadResult loaded = Load(Kic("0C42 28 07*0000"));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  RunOptions fast, limited, exact;
  limited.maxSteps = 1000;
  exact.exact = true;
  for (const RunOptions& options : {fast, limited, exact}) {
    InterruptingConsole console;
    const RunResult result = RunImage(loaded.image, console, options);
    InterruptSignal.store(0);
    EXPECT_EQ(result.outcome, Outcome::kInterrupted) << result.message;
    EXPECT_EQ(result.message, "location 0002") << options.exact << options.maxSteps;
    if (options.maxSteps) {
      EXPECT_EQ(result.steps, 4u);
    }
  }
}

TEST(Machine, AnInterruptStopsAWhileLoopRunInItsSlot) {
  // while K < 8 do begin P(K) := 5; K := K + D end with D = 0: endless, and
  // all in one slot of the fast loop, which runs its passes itself. The
  // signal comes from another thread while it runs. A missed signal ends
  // the limited run at its limit (some seconds) before the unlimited run
  // would hang.
  LoadResult loaded = Load(Kic("091000 21000800 03000400 2401 03000200 2400 03000600 "
                               "81 2408 17 08*002E 82 81 0D 2405 04 81 83 0D 03000200 07*0017 06"));
  ASSERT_TRUE(loaded.ok) << loaded.error;
  RunOptions fast, limited;
  limited.maxSteps = std::uint64_t{1} << 34;
  for (const RunOptions& options : {limited, fast}) {
    StringConsole console("");
    std::thread signal([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      InterruptSignal.store(2, std::memory_order_relaxed);
      Machine::InterruptRunningLoop();
    });
    const RunResult result = RunImage(loaded.image, console, options);
    signal.join();
    InterruptSignal.store(0);
    EXPECT_EQ(result.outcome, Outcome::kInterrupted) << result.message;
    EXPECT_EQ(result.message, "location 0017") << options.maxSteps;
  }
}

TEST(Machine, StepLimitStopsAnEndlessLoop) {
  const testing::Ran ran = RunText(Kic("07*0000"), "", 500);
  EXPECT_EQ(ran.result.outcome, Outcome::kStepLimit);
  EXPECT_EQ(ran.result.steps, 500u);
  EXPECT_EQ(ran.result.message, "location 0000: step limit of 500 instructions reached");
}

// Each pass prints the constant at 0003 and then stores the pass count
// into its operand byte at 0004, so the constant changes under the running
// program; three passes.
constexpr const char* kPatchesItself =
    "090400 2409 0C43 81 2401 0D 03000200 0B0400 81 04 81 2403 12 08*0003 06";

TEST(Machine, StoresIntoTheCodeChangeWhatRuns) {
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1'000'000}}) {
    const testing::Ran ran = RunText(Kic(kPatchesItself), "", limit);
    EXPECT_EQ(ran.result.outcome, Outcome::kReturned) << ran.result.message;
    EXPECT_EQ(ran.output, "912") << "limit " << limit;
  }
}

TEST(Machine, WordStoreAtTheTopWrapsIntoTheCode) {
  // The word 1234 at FFFF: its high byte lands on location 0; read back
  // through FFFF it is whole again.
  const testing::Ran ran = RunText(Kic("0BFFFF 0B3412 1F 0BFFFF 2400 20 0C43 06"), "", 0);
  EXPECT_EQ(ran.result.outcome, Outcome::kReturned) << ran.result.message;
  EXPECT_EQ(ran.output, "4660");
}

TEST(Machine, StepLimitStopsBetweenAnyTwoInstructions) {
  // 0007-000B (LOAD, CONST_SHORT, ADD, STORE) run as one in the fast loop;
  // a limit still stops before each of them.
  for (const auto& [limit, location] :
       {std::pair{3, "0007"}, std::pair{4, "0008"}, std::pair{5, "000A"}, std::pair{6, "000B"},
        std::pair{7, "000F"}}) {
    const testing::Ran ran = RunText(Kic(kPatchesItself), "", limit);
    EXPECT_EQ(ran.result.outcome, Outcome::kStepLimit);
    EXPECT_EQ(ran.result.steps, static_cast<std::uint64_t>(limit));
    EXPECT_EQ(ran.result.message, std::string("location ") + location + ": step limit of " +
                                      std::to_string(limit) + " instructions reached");
  }
}

TEST(Machine, StepLimitStopsInsideACallWithItsArgument) {
  // 0002-0007 (CONST_SHORT, ADD, ARGS, CALL) and the callee's RESERVE run as
  // one in the fast loop; the callee prints its argument, 41 + 1.
  const std::string code = Kic("2429 2401 0D 0A01 0502*000C 06 090200 01020000 0C43 06");
  const testing::Ran unlimited = RunText(code);
  EXPECT_EQ(unlimited.result.outcome, Outcome::kReturned) << unlimited.result.message;
  EXPECT_EQ(unlimited.output, "42");
  const char* const locations[] = {"0002", "0004", "0005", "0007", "000C",
                                   "000F", "0013", "0015", "000B"};
  for (int limit = 1; limit <= 9; ++limit) {
    const testing::Ran ran = RunText(code, "", limit);
    EXPECT_EQ(ran.result.outcome, Outcome::kStepLimit);
    EXPECT_EQ(ran.result.message, std::string("location ") + locations[limit - 1] +
                                      ": step limit of " + std::to_string(limit) +
                                      " instructions reached");
  }
}

// Hand-made code in the shapes that the fast loop takes in as one slot
// (the comment of each case says which), with what each prints worked out
// by hand. Each runs both ways unlimited and under every step limit up to
// its end, so a limit falls before each instruction inside each slot.
struct FusedCase {
  const char* name;
  const char* code;
  const char* output;
};

void PrintTo(const FusedCase& c, std::ostream* os) { *os << c.name; }

class FusedSlotsTest : public ::testing::TestWithParam<FusedCase> {};

TEST_P(FusedSlotsTest, AgreeWithTheExactInterpreterUnderEveryLimit) {
  const FusedCase& c = GetParam();
  const std::string code = Kic(c.code);
  const testing::Ran unlimited = RunText(code, "", 0);
  ASSERT_EQ(unlimited.load_error, "");
  EXPECT_EQ(unlimited.result.outcome, Outcome::kReturned) << unlimited.result.message;
  EXPECT_EQ(unlimited.output, c.output);
  const std::uint64_t steps = RunText(code).result.steps;
  ASSERT_GT(steps, 0u);
  for (std::uint64_t limit = 1; limit <= steps; ++limit) {
    const testing::Ran ran = RunText(code, "", limit);
    EXPECT_EQ(ran.result.outcome, limit < steps ? Outcome::kStepLimit : Outcome::kReturned)
        << "limit " << limit;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Machine, FusedSlotsTest,
    ::testing::Values(
        // for I := 1 to 4 do S := S + 3: the sum, its store, the step and the
        // jump back to the test at 000C are one slot (000F-001D).
        FusedCase{"StatementThenForStep",
                  "090800 2401 03000200 2404 81 18*001E 82 2403 0D 03000400 19000200 07*000C "
                  "82 0C43 06",
                  "12"},
        // for I := 0 to 3 do P(I) := 7 with P the address of offset 6: the
        // byte store, the step and the jump (0017-0023); then the words at 6
        // and 8, 0707 hex each.
        FusedCase{"ByteElementThenForStep",
                  "090A00 21000600 03000400 2400 03000200 2403 81 18*0024 82 81 0D 2407 04 "
                  "19000200 07*0014 83 0C43 84 0C43 06",
                  "17991799"},
        // The same with P = 0: every store hits the code, which the slot
        // leaves to the exact interpreter; the words at 6 and 8 stay 0.
        FusedCase{"ByteElementIntoTheCodeThenForStep",
                  "090A00 01000000 03000400 2400 03000200 2403 81 18*0024 82 81 0D 2407 04 "
                  "19000200 07*0014 83 0C43 84 0C43 06",
                  "00"},
        // while K < 8 do begin P(K) := 5; K := K + D end, K from 1, D = 3,
        // P the address of offset 8: the whole loop (0017-002D) is one slot;
        // bytes 9, 12 and 15 get 5.
        FusedCase{"ByteElementThenVariableStepped",
                  "091000 21000800 03000400 2401 03000200 2403 03000600 81 2408 17 08*002E "
                  "82 81 0D 2405 04 81 83 0D 03000200 07*0017 "
                  "81 0C43 0C45 84 0C43 0C45 85 0C43 0C45 86 0C43 0C45 87 0C43 0C45 06",
                  "10\n1280\n0\n5\n1280\n"},
        // The same with P the address of offset 5: the first byte lands on
        // D's low byte, so K goes 1, 1 + 5, 6 + 5; byte 11 gets 5.
        FusedCase{"WhileLoopStoreChangesTheStep",
                  "091000 21000500 03000400 2401 03000200 2403 03000600 81 2408 17 08*002E "
                  "82 81 0D 2405 04 81 83 0D 03000200 07*0017 "
                  "81 0C43 0C45 84 0C43 0C45 85 0C43 0C45 86 0C43 0C45 87 0C43 0C45 06",
                  "11\n0\n1280\n0\n0\n"},
        // With P = 004B (the code ends at 0048) the first byte lands on P's
        // low byte: P = 5, and the next bytes (at 9 and 12) go into code
        // already run; K goes 1, 4, 7, 10.
        FusedCase{"WhileLoopStoreChangesTheArrayIntoTheCode",
                  "091000 21000300 03000400 2401 03000200 2403 03000600 81 2408 17 08*002E "
                  "82 81 0D 2405 04 81 83 0D 03000200 07*0017 "
                  "81 0C43 0C45 84 0C43 0C45 85 0C43 0C45 86 0C43 0C45 87 0C43 0C45 06",
                  "10\n0\n0\n0\n0\n"},
        // With P the address of offset 1: the byte store hits K's low byte,
        // and the sum after it reads K as stored: 5 + 3.
        FusedCase{"ByteElementStoreChangesTheSteppedVariable",
                  "091000 21000100 03000400 2401 03000200 2403 03000600 81 2408 17 08*002E "
                  "82 81 0D 2405 04 81 83 0D 03000200 07*0017 "
                  "81 0C43 0C45 84 0C43 0C45 85 0C43 0C45 86 0C43 0C45 87 0C43 0C45 06",
                  "8\n0\n0\n0\n0\n"},
        // A 2 x 2 word array A = ((2, 3), (5, 7)) at offset 2, I = 1, and
        // for K := 0 to 1 do S := (S + A(I, K) * A(K, I)) & 8191, in which
        // 0053-0074 (34 bytes, the longest slot) and 0075-0083 are one slot
        // each. Before each pass the body stores 0F (MUL) at P + K, P =
        // 0073: the first store leaves the MUL at 0073 as it is, the second
        // turns the ADD at 0074, the slot's last byte, into a MUL. So S =
        // 5 * 3 = 15, then 15 * 7 * 7.
        FusedCase{"ProductOfElementsAddedWhileItsCodeChanges",
                  "090400 2402 2402 2402 2402 21000200 3C 090800 "
                  "2402 03000800 2403 03000A00 2405 03000C00 2407 03000E00 "
                  "2401 03001200 0B7300 03001600 2400 03001400 2401 01001400 18*0084 "
                  "01001600 01001400 0D 240F 04 "
                  "01001000 01000200 01001200 20 01001400 20 01000200 01001400 20 01001200 20 "
                  "0F 0D 0BFF1F 1B 03001000 19001400 07*0044 01001000 0C43 06",
                  "735"},
        // F(N) = if N < 2 then N else F(N - 1) + F(N - 2), called with 6:
        // the result word and the return (0010-0018, 0034-003A) and the
        // push of the first call's result before the second call
        // (0026-0033) are one slot each.
        FusedCase{"RecursiveFunction",
                  "07*003B 090200 01020000 2402 17 08*0019 01020000 03000000 06 "
                  "01020000 2401 0E 0A01 0502*0003 80 01020000 2402 0E 0A01 0502*0003 "
                  "80 0D 03000000 06 090200 2406 0A01 0502*0003 80 0C43 06",
                  "8"},
        // G(A, B) = if B < 2 then A else B, called as G(5, 1) and G(1, 5),
        // and H = if X < 2 then 7 else 8 with its local X, called twice
        // after a 9 was pushed and dropped: their first tests (decoded by
        // the first call, taken into the second) read neither the first
        // word handed over nor a stale word of the stack.
        FusedCase{"FirstTestOfAFunctionOnItsOwnVariables",
                  "07*003D 090400 01020200 2402 17 08*0019 01020000 03000000 06 "
                  "01020200 03000000 06 090200 01020000 2402 17 08*0036 2407 03000000 06 "
                  "2408 03000000 06 090200 2405 2401 0A03 0502*0003 80 0C43 "
                  "2401 2405 0A03 0502*0003 80 0C43 2409 28 0502*0022 80 0C43 "
                  "2409 28 0502*0022 80 0C43 06",
                  "5577"},
        // A step without its test (0037) leaves the for flag set; the code
        // then jumps into the body of a loop whose test at 0007 has run
        // once (on 5 against 0, to 0014), and that loop's steps, each with
        // the test after it, must leave the flag clear as the test does: the
        // second loop's first test (0021) then runs its body once. I goes
        // 0, 1, 2; the second loop prints J = 1.
        FusedCase{"ForFlagClearedByAStepWithItsTest",
                  "090A00 2400 2405 18*0014 81 0C43 19000200 07*0007 83 08*002F "
                  "2401 2401 03000400 82 18*002E 82 0C43 19000400 07*0021 06 "
                  "2401 03000600 2400 19000800 28 28 2402 07*000A",
                  "0121"},
        // The same with the body S := S + 1, one slot with the step after it
        // (000A-0018); the second loop prints S.
        FusedCase{"ForFlagClearedByAStatementThenStepWithItsTest",
                  "090C00 2400 2405 18*0019 85 2401 0D 03000A00 19000200 07*0007 83 08*0034 "
                  "2401 2401 03000400 82 18*0033 85 0C43 19000400 07*0026 06 "
                  "2401 03000600 2400 19000800 28 28 2402 07*000A",
                  "3"},
        // K(A, B) = if A < 2 then B else A, called twice as K(1, 9); then
        // M, which leaves 5 in its local at offset 2, and L(N) = if N < 2
        // then N else 0, whose own local there starts at 0, called after M
        // twice. In the second call of each the callee's whole run is made
        // by the call: the result must be the right word, and the frame as
        // the reservation leaves it.
        FusedCase{"CallsThatEndAtTheCalleesFirstTest",
                  "07*0049 090400 01020000 2402 17 08*0019 01020200 03000000 06 "
                  "01020000 03000000 06 090400 2405 03020200 06 "
                  "090400 01020000 2402 17 08*0042 01020000 03000000 06 2400 03000000 06 "
                  "090200 2401 2409 0A03 0502*0003 80 0C43 2401 2409 0A03 0502*0003 80 0C43 "
                  "2400 0A01 0502*0022 2401 0A01 0502*002C 80 0C43 "
                  "2400 0A01 0502*0022 2401 0A01 0502*002C 80 0C43 06",
                  "9911"},
        // A procedure at level 1 with its own I, S, Q and W at 0, 2, 4 and 6
        // (the frame at 0080, above the main program's 2 bytes at 007E):
        //   S := 0; I := 1; for I := 1 to 4 do S := S + I
        // (the sum, its store, the step and the jump back to the test at
        // 0018 one slot); Q := S / 3, one slot; if Q then Putn(Q), the
        // test one slot; case Q of 1: Putn(1); 3: Putn(7) other Putn(9),
        // each label with its test one slot, and the arm of 3 ends in a
        // jump to the jump at 0054 that leaves the case, followed to its
        // end; then 5 stored into the variable at offset FF80, which wraps
        // round to location 0, code that never runs again; Putn(S).
        FusedCase{"ProcedureOnItsOwnVariables",
                  "07*0075 090800 2400 03010200 2401 03010000 2404 01010000 18*002F "
                  "01010200 01010000 0D 03010200 19010000 07*0018 "
                  "01010200 2403 10 03010400 01010400 08*0047 01010400 0C43 "
                  "01010400 2401 25*0057 2401 0C43 07*0067 "
                  "2403 25*0063 2407 0C43 07*0054 2409 0C43 28 "
                  "2405 030180FF 01010200 0C43 06 090200 0501*0003 06",
                  "3710"},
        // while N < 2 do N := N + 1, whose slot follows its jump to the jump
        // back to the test at 0009; after the loop, a store turns the second
        // jump's target into 001E, where N is printed before the test, and
        // the loop runs again from N = 0: the slot must not follow its old
        // chain. The first run prints nothing, the second 1 and 2.
        FusedCase{"JumpChainChangedByAStore",
                  "090600 2400 03000200 81 2402 17 08*0024 81 2401 0D 03000200 07*001B "
                  "07*0009 81 0C43 07*0009 82 08*0029 06 2401 03000400 0B1C00 0B1E00 1F "
                  "2400 03000200 07*0009",
                  "12"},
        // Two case statements whose labels are each one slot that looks
        // through all of them: 9 against 1, 2 and 1 takes the other arm
        // (5); 1 against 1 and 1 takes the first arm (7), not the second.
        FusedCase{"CaseLabelsInARow",
                  "2409 2401 25*000E 2401 0C43 07*002A 2402 25*001A 2402 0C43 07*002A "
                  "2401 25*0026 2403 0C43 07*002A 2405 0C43 28 "
                  "2401 2401 25*0039 2407 0C43 07*0049 2401 25*0045 2408 0C43 07*0049 "
                  "2409 0C43 28 06",
                  "57"},
        // The same two ends of a function in the main program, where the
        // return ends the run: 81 03000000 06, then 2401 81 0D 03000000 06.
        FusedCase{"ResultAndReturnOfTheMainProgram", "090400 2405 03000200 81 03000000 06", ""},
        FusedCase{"SumAndReturnOfTheMainProgram", "090400 2401 81 0D 03000000 06", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kic

namespace kic {
namespace {

// Random code must end in one of the outcomes, never outside the machine's
// memory (the sanitizer build watches) and never past the step limit; the
// fast loop must leave all that the exact interpreter leaves.
TEST(Machine, RandomCodeStaysInsideTheMachine) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    Image image;
    const std::uint32_t size = 1 + next() % 64;
    // Every seventh program lies at the top of memory, reached by a jump,
    // so that its instructions run into the end of the address space.
    const bool at_top = round % 7 == 0;
    const std::uint32_t base = at_top ? 0x10000 - size : 0;
    if (at_top) {
      image.memory[0] = kova::OP_JUMP;
      image.memory[1] = static_cast<std::uint8_t>(base);
      image.memory[2] = static_cast<std::uint8_t>(base >> 8);
    }
    // Mostly real opcodes, so that runs get somewhere before they fail.
    for (std::uint32_t k = base; k < base + size; ++k) {
      const std::uint32_t pick = next();
      image.memory[k] = static_cast<std::uint8_t>(
          pick % 4 == 0 ? pick >> 4
                        : kova::kOpcodeTable[(pick >> 4) % std::size(kova::kOpcodeTable)].number);
    }
    image.codeEnd = base + size;
    const Comparison both = RunBothWays(image, "12 x", 2000);
    EXPECT_LE(both.result.steps, 2000u);
    ASSERT_EQ(both.difference, "") << "round " << round;
  }
}

TEST(Loader, RandomTextIsLoadedOrRefused) {
  const std::string alphabet = "0123456789ABCDEFa;*^$\r\n\x1A G";
  std::uint32_t seed = 777;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 80;
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      text += alphabet[(seed >> 16) % alphabet.size()];
    }
    const LoadResult r = Load(text);
    EXPECT_EQ(r.ok, r.error.empty());
    if (!r.ok) {
      EXPECT_EQ(r.error.rfind("line ", 0), 0u) << r.error;
    }
  }
}

}  // namespace
}  // namespace kic
