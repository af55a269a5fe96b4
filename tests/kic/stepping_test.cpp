// The machine as a debugger drives it: one instruction at a time, snapshots
// taken and restored, memory read and written from outside the program.
#include <gtest/gtest.h>

#include <algorithm>

#include "kic/loader.h"
#include "kic_helpers.h"

namespace kic {
namespace {

using testing::Kic;

// A console that hands over one input byte per read, so that the program
// asks for input all through its run, and whose position can be set back,
// as a debugger's recording console does when it replays.
class SteppedConsole final : public Console {
 public:
  explicit SteppedConsole(std::string input) : input_(std::move(input)) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (read_ == input_.size() || capacity == 0) return 0;
    buffer[0] = input_[read_++];
    return 1;
  }
  void Write(std::string_view bytes) override { output_.append(bytes); }

  struct Position {
    std::size_t read, written;
  };
  Position Now() const { return {read_, output_.size()}; }
  void Back(Position p) {
    read_ = p.read;
    output_.resize(p.written);
  }
  const std::string& Output() const { return output_; }

 private:
  std::string input_;
  std::size_t read_ = 0;
  std::string output_;
};

// Reads characters to the end of the input; each one goes to the port of
// its own number, and a frameless routine writes the next character.
//   0000 RESERVE 4; 0003 GET_CHAR; STORE 0,2; LOAD; CONST -1; EQ; NOT
//   000E JUMP_FALSE 001B; LOAD; LOAD; PORT_OUT; 0015 CALL_FRAMELESS 001C
//   0018 JUMP 0003; 001B RETURN; 001C LOAD; CONST 1; ADD; PUT_CHAR; RETURN
const char* const kEcho =
    "090400 0C42 03000200 81 24FF 12 1C 08*001B 81 81 0C7E 26*001C 07*0003 06 "
    "81 2401 0D 0C41 27";

Image LoadCode(const std::string& text) {
  LoadResult loaded = Load(text);
  EXPECT_TRUE(loaded.ok) << loaded.error;
  return loaded.image;
}

// Steps until the run ends; the instructions carried out are counted.
RunResult StepToEnd(Machine& machine, std::uint64_t* count = nullptr) {
  RunResult result;
  while (machine.StepOne(result)) {
    if (count) ++*count;
  }
  return result;
}

void ExpectSameState(const Machine::Snapshot& a, const Machine::Snapshot& b) {
  EXPECT_TRUE(a.memory == b.memory) << "memory differs";
  EXPECT_TRUE(a.regs == b.regs) << "registers differ (pc " << a.regs.pc << " / " << b.regs.pc << ")";
  EXPECT_EQ(a.stack, b.stack);
  EXPECT_TRUE(a.calls == b.calls) << "activations differ";
  EXPECT_TRUE(a.library == b.library) << "run-time library differs";
}

TEST(Stepping, OneAtATimeEndsAsTheExactRun) {
  const Image image = LoadCode(Kic(kEcho));
  StringConsole runConsole("abc");
  Machine ran(image, runConsole);
  RunOptions exact;
  exact.exact = true;
  const RunResult expected = ran.Run(exact);
  ASSERT_EQ(expected.outcome, Outcome::kReturned);
  ASSERT_EQ(runConsole.Output(), "bcd");

  StringConsole stepConsole("abc");
  Machine stepped(image, stepConsole);
  stepped.BeginStepping();
  const RunResult result = StepToEnd(stepped);
  EXPECT_EQ(result.outcome, Outcome::kReturned);
  EXPECT_EQ(stepConsole.Output(), "bcd");
  ExpectSameState(stepped.Save(), ran.Save());
  EXPECT_EQ(stepped.Port('a'), 'a');
}

// For every point of the run: a snapshot there, the rest of the run, then
// the snapshot restored (into the same machine and into a fresh one) and the
// rest run again must give the same end, word for word, and the same output.
TEST(Stepping, RestoredSnapshotRunsOnAsTheOriginal) {
  const Image image = LoadCode(Kic(kEcho));
  std::uint64_t total = 0;
  {
    SteppedConsole console("xyz");
    Machine machine(image, console);
    machine.BeginStepping();
    StepToEnd(machine, &total);
  }
  ASSERT_GT(total, 40u);
  for (std::uint64_t n = 0; n <= total; ++n) {
    SCOPED_TRACE("snapshot after " + std::to_string(n) + " instructions");
    SteppedConsole console("xyz");
    Machine machine(image, console);
    machine.BeginStepping();
    RunResult result;
    for (std::uint64_t k = 0; k < n; ++k) ASSERT_TRUE(machine.StepOne(result));
    const Machine::Snapshot at = machine.Save();
    const SteppedConsole::Position where = console.Now();
    EXPECT_EQ(StepToEnd(machine).outcome, Outcome::kReturned);
    const Machine::Snapshot end = machine.Save();
    const std::string output = console.Output();
    ASSERT_EQ(output, "yz{");

    // Scribbled over first, so that whatever a restore leaves out shows.
    machine.WriteWord(image.codeEnd + 2, 0x5555);
    machine.SetPort(7, 7);
    machine.Restore(at);
    console.Back(where);
    EXPECT_EQ(StepToEnd(machine).outcome, Outcome::kReturned);
    ExpectSameState(machine.Save(), end);
    EXPECT_EQ(console.Output(), output);

    SteppedConsole otherConsole("xyz");
    Machine other(image, otherConsole);
    other.BeginStepping();
    other.Restore(at);
    otherConsole.Back(where);
    EXPECT_EQ(StepToEnd(other).outcome, Outcome::kReturned);
    ExpectSameState(other.Save(), end);
    // The other console saw none of the output before the snapshot; what
    // was pending in the machine then comes out after it.
    EXPECT_EQ(otherConsole.Output().substr(where.written), output.substr(where.written));
  }
}

struct EndCase {
  const char* name;
  const char* code;
  std::uint64_t maxSteps;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SteppingEnds : public ::testing::TestWithParam<EndCase> {};

// However the run ends, stepping reports it as Run does, with the state
// before the instruction that did not complete.
TEST_P(SteppingEnds, AsRunReportsIt) {
  const EndCase& c = GetParam();
  const Image image = LoadCode(Kic(c.code));
  StringConsole runConsole;
  Machine ran(image, runConsole);
  RunOptions exact;
  exact.exact = true;
  exact.maxSteps = c.maxSteps;
  const RunResult expected = ran.Run(exact);

  StringConsole stepConsole;
  Machine stepped(image, stepConsole);
  stepped.BeginStepping(c.maxSteps);
  const RunResult result = StepToEnd(stepped);
  EXPECT_EQ(result.outcome, expected.outcome);
  EXPECT_EQ(result.message, expected.message);
  EXPECT_EQ(result.location, expected.location);
  EXPECT_EQ(result.reason, expected.reason);
  EXPECT_EQ(result.steps, expected.steps);
  EXPECT_EQ(result.exitValue, expected.exitValue);
  EXPECT_EQ(stepConsole.Output(), runConsole.Output());
  ExpectSameState(stepped.Save(), ran.Save());
}

INSTANTIATE_TEST_SUITE_P(
    Machine, SteppingEnds,
    ::testing::Values(
        EndCase{"Returns", "2401 0C43 06", 0},
        // RESERVE 4; 7 into the result word; END gives its low byte.
        EndCase{"Exits", "090400 2407 03000000 00", 0},
        // 2 / 0 at 0004, after "1" was written: the output is flushed.
        EndCase{"DivisionByZeroAfterOutput", "2401 0C43 2402 2400 10 06", 0},
        EndCase{"StepLimitInALoop", "2401 0C43 07*0000", 25},
        EndCase{"RanPastTheEnd", "2401 28", 0}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST(Stepping, WritesFromOutsideActAsTheProgramsStores) {
  // CONST_SHORT 1; PUT_NUMBER; RETURN. The operand byte rewritten before it
  // runs, and once more after the first instruction ran.
  const Image image = LoadCode(Kic("2401 0C43 2402 0C43 06"));
  StringConsole console;
  Machine machine(image, console);
  machine.BeginStepping();
  machine.WriteByte(1, 5);
  RunResult result;
  ASSERT_TRUE(machine.StepOne(result));
  machine.WriteWord(4, 0x0924);  // the second constant: 24 09, CONST_SHORT 9
  EXPECT_EQ(machine.ReadByte(4), 0x24);
  EXPECT_EQ(machine.ReadWord(4), 0x0924);
  EXPECT_EQ(StepToEnd(machine).outcome, Outcome::kReturned);
  EXPECT_EQ(console.Output(), "59");

  // A word at the top of memory wraps round to location 0, for reading as
  // for writing.
  machine.WriteWord(0xFFFF, 0x1234);
  EXPECT_EQ(machine.ReadByte(0xFFFF), 0x34);
  EXPECT_EQ(machine.ReadByte(0), 0x12);
  EXPECT_EQ(machine.ReadWord(0xFFFF), 0x1234);
  machine.SetPort(3, 77);
  EXPECT_EQ(machine.Port(3), 77);
}

}  // namespace
}  // namespace kic
