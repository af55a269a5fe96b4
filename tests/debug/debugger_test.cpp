// Scripted sessions of the debugger's core on programs compiled in memory.
// After every motion, forward or back, the machine must be word for word
// the machine of a fresh forward run of the same number of instructions.
#include "debug/debugger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "driver/source_map.h"
#include "format/format.h"
#include "kic/loader.h"

namespace kova::debug {
namespace {

// Line by line as the comments number them.
const char* const kCalls =
    "code Putn(N) = 3, Nl = 5;\n"                                     // 1
    "integer G, A(4);\n"                                               // 2
    "ffunc Odd(N);\n"                                                  // 3
    "function Even(N);\n"                                              // 4
    "  integer N;\n"                                                   // 5
    "  if N = 0 then return true else return Odd(N - 1);\n"            // 6
    "function Odd(N);\n"                                               // 7
    "  integer N;\n"                                                   // 8
    "  if N = 0 then return false else return Even(N - 1);\n"          // 9
    "procedure Fill(V, K);\n"                                          // 10
    "  integer V, K;\n"                                                // 11
    "  V(K) := K * 10;\n"                                              // 12
    "procedure Outer(N);\n"                                            // 13
    "  integer N, M;\n"                                                // 14
    "  procedure Inner(K);\n"                                          // 15
    "    integer K;\n"                                                 // 16
    "    begin G := G + K * N end;\n"                                  // 17
    "  begin\n"                                                        // 18
    "    M := N + 1;\n"                                                // 19
    "    Inner(M);\n"                                                  // 20
    "    Inner(2)\n"                                                   // 21
    "  end;\n"                                                         // 22
    "procedure Hello;\n"                                               // 23
    "  Putn(7);\n"                                                     // 24
    "begin\n"                                                          // 25
    "  G := 0;\n"                                                      // 26
    "  Outer(3);\n"                                                    // 27
    "  Fill(A, 2);\n"                                                  // 28
    "  Putn(G); Nl;\n"                                                 // 29
    "  if Even(3) then Putn(1) else Putn(0);\n"                        // 30
    "  Hello; Nl;\n"                                                   // 31
    "  G := 10 / (G - 18)\n"                                           // 32
    "end\n";                                                           // 33
// The main frame starts at 0100 (the code ends at 00FF): G at 0102, A's
// address at 0104, its elements from 0106, so A(2) is at 010A.

const char* const kLoops =
    "code Putn(N) = 3, Nl = 5, Puts(S) = 12;\n"                        // 1
    "integer I, T, A(3);\n"                                            // 2
    "char S;\n"                                                        // 3
    "procedure Rec(N);\n"                                              // 4
    "  integer N;\n"                                                   // 5
    "  if N > 0 then begin T := T + N; Rec(N - 1) end;\n"              // 6
    "begin\n"                                                          // 7
    "  for I := 0 to 2 do A(I) := I * 5;\n"                            // 8
    "  Rec(3);\n"                                                      // 9
    "  S := \"AB\";\n"                                                 // 10
    "  S(0) := ^C;\n"                                                  // 11
    "  Puts(S); Putn(T); Nl\n"                                         // 12
    "end\n";                                                           // 13
// The string "AB" lies in the code at 005F; the main frame starts at 0078:
// A's elements from 0080.

struct Action {
  const char* command;
  const char* expected;  // how the motion stopped; "" for other commands,
                         // "*..." to look at the reason's letter only
};

struct Session {
  const char* name;
  const char* source;
  std::vector<Action> script;
  const char* output;  // all the console got, once
  std::uint64_t maxSteps = 0;
  std::size_t historyBytes = std::size_t{64} << 20;
};

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

std::string Describe(const Stop& stop, const Debugger& d) {
  const auto& r = d.Machine().CurrentRegisters();
  const std::string where = "L" + std::to_string(d.PlaceAt(r.pc).line);
  const std::string depth = " D" + std::to_string(r.depth);
  switch (stop.reason) {
    case StopReason::kNone: return "none";
    case StopReason::kStep: return where + depth;
    case StopReason::kBreakpoint: return "B" + std::to_string(stop.number) + " " + where + depth;
    case StopReason::kWatchpoint:
      return "W" + std::to_string(stop.number) + " " + std::to_string(stop.oldValue) + ">" +
             std::to_string(stop.newValue) + " " + where;
    case StopReason::kHistoryStart: return "H " + where;
    case StopReason::kEnded: {
      const char* how = stop.result.outcome == kic::Outcome::kReturned    ? "returned"
                        : stop.result.outcome == kic::Outcome::kFault     ? "fault"
                        : stop.result.outcome == kic::Outcome::kStepLimit ? "limit"
                                                                          : "other";
      return std::string("E ") + how + (stop.result.reason.empty() ? "" : ": " + stop.result.reason);
    }
  }
  return "?";
}

// The machine of a fresh run after `steps` instructions; `ended`: one more
// step, which must end the run, as the debugger's did.
kic::Machine::Snapshot Fresh(const kic::Image& image, std::uint64_t maxSteps, std::uint64_t steps,
                             bool ended) {
  kic::StringConsole console;
  kic::Machine machine(image, console);
  machine.BeginStepping(maxSteps);
  kic::RunResult result;
  for (std::uint64_t k = 0; k < steps; ++k) {
    if (!machine.StepOne(result)) {
      ADD_FAILURE() << "the fresh run ended after " << k << " of " << steps << " steps";
      break;
    }
  }
  if (ended) {
    EXPECT_FALSE(machine.StepOne(result)) << "the fresh run did not end";
  }
  return machine.Save();
}

void ExpectSameState(const kic::Machine::Snapshot& got, const kic::Machine::Snapshot& want) {
  EXPECT_TRUE(got.memory == want.memory) << "memory differs";
  EXPECT_TRUE(got.regs == want.regs) << "registers differ: pc " << got.regs.pc << " against "
                                     << want.regs.pc;
  EXPECT_EQ(got.stack, want.stack);
  EXPECT_TRUE(got.calls == want.calls) << "activations differ";
  // The debugger hands output over at every stop; the rest must agree.
  EXPECT_EQ(got.library.unread, want.library.unread);
  EXPECT_EQ(got.library.inputEnded, want.library.inputEnded);
  EXPECT_TRUE(got.library.ports == want.library.ports);
}

std::uint16_t Hex(const std::string& text) {
  return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

class Sessions : public ::testing::TestWithParam<Session> {};

TEST_P(Sessions, EveryStopIsTheStateOfAFreshRun) {
  const Session& session = GetParam();
  const SourceMap map = MapSource(session.source);
  ASSERT_TRUE(map.compiled);
  const kic::LoadResult loaded = kic::Load(map.code);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  kic::StringConsole console;
  Debugger::Options options;
  options.maxSteps = session.maxSteps;
  options.historyBytes = session.historyBytes;
  options.interval = 8;  // short, so that every motion back replays across snapshots
  Debugger d(loaded.image, console, &map, options);
  d.Start();
  for (const Action& action : session.script) {
    SCOPED_TRACE(action.command);
    std::istringstream in(action.command);
    std::string op, a, b;
    in >> op >> a >> b;
    std::optional<Stop> stop;
    if (op == "b" || op == "tb") {
      std::vector<std::uint16_t> at;
      if (a[0] == '*') at = {Hex(a.substr(1))};
      else if (std::isdigit(static_cast<unsigned char>(a[0]))) at = d.LineAddresses(std::stoi(a));
      else if (auto entry = d.RoutineEntry(a)) at = {*entry};
      ASSERT_FALSE(at.empty());
      d.BreakAt(at, a, op == "tb");
    } else if (op == "w" || op == "wb") {
      d.Watch(Hex(a), op == "w");
    } else if (op == "ignore") {
      ASSERT_TRUE(d.Ignore(std::stoi(a), static_cast<std::uint32_t>(std::stoul(b))));
    } else if (op == "disable" || op == "enable") {
      ASSERT_TRUE(d.Enable(std::stoi(a), op == "enable"));
    } else if (op == "write") {
      d.WriteWord(Hex(a), static_cast<std::uint16_t>(std::stoi(b)));
    } else if (op == "c") { stop = d.Continue();
    } else if (op == "s") { stop = d.StepLine();
    } else if (op == "n") { stop = d.NextLine();
    } else if (op == "si") { stop = d.StepInstruction(a.empty() ? 1 : std::stoul(a));
    } else if (op == "ni") { stop = d.NextInstruction();
    } else if (op == "fin") { stop = d.Finish();
    } else if (op == "until") { stop = d.Until();
    } else if (op == "rsi") { stop = d.ReverseStepInstruction(a.empty() ? 1 : std::stoul(a));
    } else if (op == "rni") { stop = d.ReverseNextInstruction();
    } else if (op == "rs") { stop = d.ReverseStepLine();
    } else if (op == "rn") { stop = d.ReverseNextLine();
    } else if (op == "rfin") { stop = d.ReverseFinish();
    } else if (op == "rc") { stop = d.ReverseContinue();
    } else {
      FAIL() << "unknown command in the script";
    }
    if (!stop) continue;
    const std::string got = Describe(*stop, d);
    if (action.expected[0] == '*') {
      EXPECT_EQ(got.substr(0, 1), std::string(action.expected + 1, 1));
    } else {
      EXPECT_EQ(got, action.expected);
    }
    const bool ended = stop->reason == StopReason::kEnded;
    ExpectSameState(d.Machine().Save(), Fresh(loaded.image, session.maxSteps, d.Now(), ended));
  }
  EXPECT_EQ(console.Output(), session.output);
}

INSTANTIATE_TEST_SUITE_P(Debugger, Sessions,
                         ::testing::Values(
                             // Breakpoints at a nested routine and at a forward-declared one
                             // reached through its stub, in recursion; back to each hit in turn.
                             Session{"NestedAndRecursiveBreakpoints",
                                     kCalls,
                                     {{"b Inner", ""},
                                      {"c", "B1 L17 D2"},
                                      {"c", "B1 L17 D2"},
                                      {"b Odd", ""},
                                      {"c", "B2 L9 D2"},
                                      {"c", "B2 L9 D4"},
                                      {"c", "E fault: division by zero"},
                                      {"rc", "B2 L9 D4"},
                                      {"rc", "B2 L9 D2"},
                                      {"rc", "B1 L17 D2"},
                                      {"rc", "B1 L17 D2"},
                                      {"rc", "H L2"},
                                      {"c", "B1 L17 D2"}},
                                     "18\n07\n"},
                             // Line steps into, over and out of calls, both ways; until past a
                             // call; a watchpoint on an array element written through a
                             // parameter; back over the fault.
                             Session{"StepsBothWays",
                                     kCalls,
                                     {{"b 27", ""},
                                      {"c", "B1 L27 D0"},
                                      {"s", "L18 D1"},
                                      {"n", "L19 D1"},
                                      {"n", "L20 D1"},
                                      {"s", "L17 D2"},
                                      {"fin", "L21 D1"},
                                      {"n", "L22 D1"},
                                      {"n", "L28 D0"},
                                      {"rn", "B1 L27 D0"},
                                      {"rs", "L26 D0"},
                                      {"s", "B1 L27 D0"},
                                      {"n", "L28 D0"},
                                      {"rs", "L22 D1"},
                                      {"rfin", "L27 D0"},
                                      {"until", "L28 D0"},
                                      {"b 12", ""},
                                      {"c", "B2 L12 D1"},
                                      {"w 010A", ""},
                                      {"c", "W3 0>20 L12"},
                                      {"rc", "W3 20>0 L12"},
                                      {"c", "W3 0>20 L12"},
                                      {"c", "E fault: division by zero"},
                                      {"rsi", "L32 D0"},
                                      {"si", "L32 D0"},
                                      {"si", "E fault: division by zero"}},
                                     "18\n07\n"},
                             // Ignore counts, a temporary breakpoint, disable and enable, and a
                             // watchpoint on a byte of the code that the program stores into.
                             Session{"IgnoreTemporaryAndStoreIntoCode",
                                     kLoops,
                                     {{"b Rec", ""},
                                      {"ignore 1 2", ""},
                                      {"c", "B1 L6 D3"},
                                      {"disable 1", ""},
                                      {"tb 12", ""},
                                      {"wb 005F", ""},
                                      {"c", "W3 65>67 L12"},
                                      {"c", "E returned"},
                                      {"rsi", "L12 D0"},
                                      {"rc", "B2 L12 D0"},
                                      {"rc", "W3 67>65 L11"},
                                      {"enable 1", ""},
                                      {"rc", "B1 L6 D4"},
                                      {"rfin", "L6 D3"},
                                      {"rn", "B1 L6 D3"},
                                      {"rc", "B1 L6 D2"},
                                      {"c", "B1 L6 D3"},
                                      {"c", "B1 L6 D4"},
                                      {"c", "W3 65>67 L12"}},
                                     "CB6\n"},
                             // A watchpoint on an element the main program's loop writes, and
                             // single instructions over and back across a call.
                             Session{"LoopElementAndInstructions",
                                     kLoops,
                                     {{"w 0082", ""},
                                      {"c", "W1 0>5 L8"},
                                      {"rsi 3", "*L"},
                                      {"c", "W1 0>5 L8"},
                                      {"b *0058", ""},
                                      {"c", "B2 L9 D0"},
                                      {"ni", "L10 D0"},
                                      {"rni", "B2 L9 D0"},
                                      {"si", "L6 D1"},
                                      {"rsi", "L9 D0"},
                                      {"c", "E returned"}},
                                     "CB6\n"},
                             // A breakpoint on the program's first instruction (line 2's RESERVE
                             // at 0000) is met by the run's first motion, whatever it is, before
                             // that instruction; a motion from a stop there, reached forwards or
                             // back, passes over it.
                             Session{"BreakpointOnTheFirstInstruction",
                                     kLoops,
                                     {{"b 2", ""},
                                      {"c", "B1 L2 D0"},
                                      {"c", "E returned"},
                                      {"rc", "B1 L2 D0"},
                                      {"c", "E returned"}},
                                     "CB6\n"},
                             Session{"FirstMotionAStep",
                                     kLoops,
                                     {{"b *0000", ""},
                                      {"s", "B1 L2 D0"},
                                      {"si", "L2 D0"},
                                      {"rsi", "L2 D0"},
                                      {"c", "E returned"}},
                                     "CB6\n"},
                             // The step limit ends the run as `kic run` says; back from there.
                             Session{"StepLimit",
                                     kCalls,
                                     {{"c", "E limit: step limit of 50 instructions reached"},
                                      {"rsi", "*L"},
                                      {"rc", "H L2"},
                                      {"si 49", "*L"},
                                      {"c", "E limit: step limit of 50 instructions reached"}},
                                     "",
                                     50}));

// With room for a few snapshots only, the oldest go: back as far as what is
// left, from the end of the run, and said so once.
TEST(Debugger, HistoryDropsTheOldest) {
  const SourceMap map = MapSource(kCalls);
  const kic::LoadResult loaded = kic::Load(map.code);
  ASSERT_TRUE(loaded.ok);
  kic::StringConsole console;
  Debugger::Options options;
  options.interval = 8;
  options.maxInterval = 8;
  options.historyBytes = 4 * 70000;
  Debugger d(loaded.image, console, &map, options);
  d.Start();
  d.BreakAt(d.LineAddresses(17), "17");
  EXPECT_EQ(d.Continue().reason, StopReason::kBreakpoint);
  EXPECT_EQ(d.Continue().reason, StopReason::kBreakpoint);
  EXPECT_EQ(d.Continue().reason, StopReason::kEnded);
  EXPECT_TRUE(d.TakeHistoryDropped());
  EXPECT_FALSE(d.TakeHistoryDropped());
  const std::uint64_t start = d.HistoryStart();
  EXPECT_GT(start, 40u) << "the breakpoints' steps are gone";
  EXPECT_EQ(d.ReverseContinue().reason, StopReason::kHistoryStart);
  EXPECT_EQ(d.Now(), start);
  ExpectSameState(d.Machine().Save(), Fresh(loaded.image, 0, start, false));
  EXPECT_FALSE(d.GoTo(start - 1));
  EXPECT_EQ(d.Continue().reason, StopReason::kEnded);
  EXPECT_EQ(console.Output(), "18\n07\n");
}

// The start is an arrival at its breakpoint like any other: counted, and
// passed over while ignored; a run started again arrives there again.
TEST(Debugger, TheStartIsAnArrivalAtItsBreakpoint) {
  const SourceMap map = MapSource(kLoops);
  const kic::LoadResult loaded = kic::Load(map.code);
  ASSERT_TRUE(loaded.ok);
  kic::StringConsole console;
  Debugger d(loaded.image, console, &map);
  d.Start();
  const int first = d.BreakAt({0x0000}, "*0000");
  const int last = d.BreakAt(d.LineAddresses(12), "12");
  ASSERT_TRUE(d.Ignore(first, 1));
  Stop stop = d.Continue();
  EXPECT_EQ(stop.reason, StopReason::kBreakpoint);
  EXPECT_EQ(stop.number, last);
  EXPECT_EQ(d.Breakpoints()[0].hits, 1u);
  EXPECT_EQ(d.Breakpoints()[0].ignore, 0u);
  d.Start();
  stop = d.NextLine();
  EXPECT_EQ(stop.reason, StopReason::kBreakpoint);
  EXPECT_EQ(stop.number, first);
  EXPECT_EQ(d.Now(), 0u);
  EXPECT_EQ(d.Breakpoints()[0].hits, 2u);
  // A stop at the start that the face showed (on entry) is passed over too.
  d.Start();
  d.MarkStopped();
  stop = d.Continue();
  EXPECT_EQ(stop.number, last);
  EXPECT_EQ(d.Breakpoints()[0].hits, 2u);
}

// A write from the debugger belongs to the run from then on: replayed when
// the run goes back before it and forward again.
TEST(Debugger, WriteIsReplayedAcrossMotionsBack) {
  const SourceMap map = MapSource(kCalls);
  const kic::LoadResult loaded = kic::Load(map.code);
  ASSERT_TRUE(loaded.ok);
  kic::StringConsole console;
  Debugger::Options options;
  options.interval = 8;
  Debugger d(loaded.image, console, &map, options);
  d.Start();
  d.BreakAt(d.LineAddresses(29), "29");
  ASSERT_EQ(d.Continue().reason, StopReason::kBreakpoint);
  d.WriteWord(0x0102, 40);  // G: no division by zero at line 32
  const std::uint64_t at = d.Now();
  d.ReverseStepInstruction(5);
  EXPECT_EQ(d.Machine().ReadWord(0x0102), 18);
  const Stop end = d.Continue();
  EXPECT_EQ(end.reason, StopReason::kBreakpoint);
  EXPECT_EQ(d.Now(), at);
  EXPECT_EQ(d.Machine().ReadWord(0x0102), 40);
  EXPECT_EQ(d.Continue().reason, StopReason::kEnded);
  EXPECT_EQ(d.Continue().result.outcome, kic::Outcome::kReturned);
  EXPECT_EQ(console.Output(), "40\n07\n");
}

// Long enough (some 700 000 instructions) for many snapshots: line 6 is
// the inner loop's body, line 9 is reached once, at the end.
const char* const kLong =
    "code Putn(N) = 3, Nl = 5;\n"                                     // 1
    "integer I, J, S, C(64);\n"                                       // 2
    "begin\n"                                                         // 3
    "  S := 0;\n"                                                     // 4
    "  for I := 1 to 400 do for J := 1 to 100 do begin\n"             // 5
    "    S := (S + I * J) & 16383; C(J & 63) := S\n"                  // 6
    "  end;\n"                                                        // 7
    "  Putn(S); Nl;\n"                                                // 8
    "  Putn(C(5)); Nl\n"                                              // 9
    "end\n";                                                          // 10

// Over a long run the history fills: the snapshots are thinned (the
// interval doubles) and, once at the longest interval, the oldest go.
// Every motion back from late in the run, near and far, must land on the
// state of a fresh run.
TEST(Debugger, LongRunsThinTheHistoryAndStillGoBackExactly) {
  const SourceMap map = MapSource(kLong);
  ASSERT_TRUE(map.compiled);
  const kic::LoadResult loaded = kic::Load(map.code);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  kic::StringConsole want;
  ASSERT_EQ(kic::RunImage(loaded.image, want).outcome, kic::Outcome::kReturned);
  struct Case {
    const char* name;
    std::uint64_t interval, maxInterval;
    std::size_t snapshots;  // room for about that many
    bool thinned, dropped;
  };
  const Case cases[] = {
      {"thinned", 64, std::uint64_t{1} << 20, 20, true, false},
      {"thinned, then the oldest dropped", 64, 4096, 20, true, true},
      {"the defaults", 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kic::StringConsole console;
    Debugger::Options options;
    if (c.interval != 0) {
      options.interval = c.interval;
      options.maxInterval = c.maxInterval;
      options.historyBytes = c.snapshots * 70000;
    }
    Debugger d(loaded.image, console, &map, options);
    d.Start();
    d.BreakAt(d.LineAddresses(9), "9");
    ASSERT_EQ(d.Continue().reason, StopReason::kBreakpoint);
    const std::uint64_t end = d.Now();
    ASSERT_GT(end, 500000u);
    EXPECT_EQ(d.SnapshotInterval() > options.interval, c.thinned);
    EXPECT_LE(d.Snapshots() * 65536, options.historyBytes);
    EXPECT_EQ(d.TakeHistoryDropped(), c.dropped);
    EXPECT_EQ(d.HistoryStart() > 0, c.dropped);
    auto expectFresh = [&](const char* what) {
      SCOPED_TRACE(what);
      ExpectSameState(d.Machine().Save(), Fresh(loaded.image, 0, d.Now(), false));
    };
    EXPECT_EQ(d.ReverseStepInstruction().reason, StopReason::kStep);
    EXPECT_EQ(d.Now(), end - 1);
    expectFresh("reverse-stepi");
    EXPECT_EQ(d.ReverseStepLine().reason, StopReason::kStep);
    EXPECT_EQ(d.PlaceAt(d.Machine().CurrentRegisters().pc).line, 8);
    expectFresh("reverse-step");
    d.BreakAt(d.LineAddresses(4), "4");
    d.BreakAt(d.LineAddresses(6), "6");
    EXPECT_EQ(d.ReverseContinue().reason, StopReason::kBreakpoint);
    EXPECT_EQ(d.PlaceAt(d.Machine().CurrentRegisters().pc).line, 6);
    expectFresh("reverse-continue to the inner loop");
    ASSERT_TRUE(d.Delete(3));
    // Far back: line 4 ran once, at the start, perhaps before the history.
    const Stop far = d.ReverseContinue();
    EXPECT_EQ(far.reason, c.dropped ? StopReason::kHistoryStart : StopReason::kBreakpoint);
    if (c.dropped) {
      EXPECT_EQ(d.Now(), d.HistoryStart());
    } else {
      EXPECT_EQ(d.PlaceAt(d.Machine().CurrentRegisters().pc).line, 4);
      EXPECT_LT(d.Now(), 10u);
    }
    ASSERT_TRUE(d.Delete(2));
    expectFresh("reverse-continue far back");
    const std::uint64_t start = d.HistoryStart();
    for (const std::uint64_t step : {start + 1, (start + end) / 2 + 17, end - 5, start + 3}) {
      ASSERT_TRUE(d.GoTo(step));
      expectFresh("go to");
    }
    EXPECT_EQ(d.Continue().reason, StopReason::kBreakpoint);
    EXPECT_EQ(d.Now(), end);
    EXPECT_EQ(d.Continue().reason, StopReason::kEnded);
    EXPECT_EQ(console.Output(), want.Output());
  }
}

TEST(Debugger, FramesAndTheDisplayOfAnOuterFrame) {
  const SourceMap map = MapSource(kCalls);
  const kic::LoadResult loaded = kic::Load(map.code);
  ASSERT_TRUE(loaded.ok);
  kic::StringConsole console;
  Debugger d(loaded.image, console, &map);
  d.Start();
  d.BreakAt({*d.RoutineEntry("inner")}, "inner");
  ASSERT_EQ(d.Continue().reason, StopReason::kBreakpoint);
  d.StepInstruction();  // Inner's RESERVE: its frame is open
  const std::vector<Frame> frames = d.Frames();
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_NE(frames[0].routine, nullptr);
  EXPECT_EQ(frames[0].routine->name, "Inner");
  ASSERT_NE(frames[1].routine, nullptr);
  EXPECT_EQ(frames[1].routine->name, "Outer");
  EXPECT_EQ(frames[2].routine, nullptr);
  EXPECT_EQ(frames[1].pc, 0x00A9u);  // Outer's first call of Inner
  EXPECT_EQ(frames[2].pc, 0x00C5u);  // the main program's call of Outer
  EXPECT_EQ(frames[0].returnPc, 0x00ADu);
  // Main frame 0100-0107 (result, G, A's address, then A's 8 bytes to
  // 010E); Outer's frame from 010E: N = 3, M = 4; Inner's from 0112: K = 4.
  EXPECT_EQ(frames[2].base, 0x0100);
  EXPECT_EQ(frames[1].base, 0x010E);
  EXPECT_EQ(frames[0].base, 0x0112);
  // Inner is at level 4, Outer at level 2: Inner's display has both; the
  // display of Outer's frame has level 4 as it was before the call.
  const auto inner = d.DisplayOf(0);
  EXPECT_EQ(inner[4], 0x0112);
  EXPECT_EQ(inner[2], 0x010E);
  EXPECT_EQ(d.Machine().ReadWord(inner[4]), 4);  // K
  EXPECT_EQ(d.Machine().ReadWord(inner[2]), 3);  // N of Outer, reached from Inner
  const auto outer = d.DisplayOf(1);
  EXPECT_EQ(outer[2], 0x010E);
  EXPECT_EQ(outer[4], 0);
  EXPECT_EQ(d.Machine().ReadWord(outer[2] + 2), 4);  // M
}

TEST(Debugger, WithoutASourceMapLinesAreInstructions) {
  const SourceMap map = MapSource(kLoops);
  const kic::LoadResult loaded = kic::Load(map.code);
  ASSERT_TRUE(loaded.ok);
  kic::StringConsole console;
  Debugger d(loaded.image, console, nullptr);
  d.Start();
  EXPECT_TRUE(d.LineAddresses(8).empty());
  EXPECT_FALSE(d.RoutineEntry("Rec").has_value());
  EXPECT_EQ(d.StepLine().reason, StopReason::kStep);
  EXPECT_EQ(d.Now(), 1u);
  EXPECT_EQ(d.ReverseStepLine().reason, StopReason::kStep);
  EXPECT_EQ(d.Now(), 0u);
}

// --- Read and access watchpoints.

// Every way a program reads memory, line by line as the comments number
// them. The main frame starts at 00C8 (the code ends at 00C7): G at 00CA,
// P 00CC, T 00CE, A's address at 00D0 and its elements from 00D2 (A(1) at
// 00D4), I at 00D8, B's address at 00DA and its bytes from 00DC (B(1) at
// 00DD), S at 00DE. Outer's frame is at 00E0 (N, then L at 00E2), Inner's
// at 00E4 (K). The table [11, 22, 33] lies in the code at 0063, so T(2) is
// the word at 0067; the string "HI" at 00B9, its last byte (I with the top
// bit, 201) at 00BA.
const char* const kReads =
    "code Putc(C) = 1, Putn(N) = 3, Nl = 5, Puts(S) = 12;\n"            // 1
    "integer G, P, T, A(3), I;\n"                                        // 2
    "char B(2), S;\n"                                                    // 3
    "procedure Outer(N);\n"                                              // 4
    "  integer N, L;\n"                                                  // 5
    "  procedure Inner(K);\n"                                            // 6
    "    integer K;\n"                                                   // 7
    "    begin L := L + K; G := N end;\n"                                // 8
    "  begin\n"                                                          // 9
    "    L := N;\n"                                                      // 10
    "    Inner(2)\n"                                                     // 11
    "  end;\n"                                                           // 12
    "begin\n"                                                            // 13
    "  G := 5;\n"                                                        // 14
    "  P := @G;\n"                                                       // 15
    "  T := [11, 22, 33];\n"                                             // 16
    "  A(1) := 7;\n"                                                     // 17
    "  B(1) := 200;\n"                                                   // 18
    "  Outer(3);\n"                                                      // 19
    "  for I := 1 to 2 do\n"                                             // 20
    "    Putc(^*);\n"                                                    // 21
    "  Putn(A(1)); Putn(P(0)); Putn(B(1)); Putn(T(2));\n"                // 22
    "  S := \"HI\";\n"                                                   // 23
    "  Puts(S); Nl\n"                                                    // 24
    "end\n";                                                             // 25

// P(0) with P = -1 reads the word at FFFF: its high byte is the one at
// 0000, the first byte of the code (RESERVE, 9), so the word is 0900.
const char* const kWrap =
    "code Putn(N) = 3;\n"                                                // 1
    "integer P;\n"                                                       // 2
    "begin\n"                                                            // 3
    "  P := -1;\n"                                                       // 4
    "  Putn(P(0))\n"                                                     // 5
    "end\n";                                                             // 6

// The second call hands over the value the first left in the frame: a
// write of the same value. The code ends at 0020: N is at 0024.
const char* const kTwice =
    "code Putn(N) = 3;\n"                                                // 1
    "procedure Show(N);\n"                                               // 2
    "  integer N;\n"                                                     // 3
    "  Putn(N);\n"                                                       // 4
    "begin\n"                                                            // 5
    "  Show(5);\n"                                                       // 6
    "  Show(5)\n"                                                        // 7
    "end\n";                                                             // 8

// Writes, reads, and a write of the value already there. The code ends at
// 001E: X is at 0022, Y at 0024.
const char* const kAccess =
    "code Putn(N) = 3;\n"                                                // 1
    "integer X, Y;\n"                                                    // 2
    "begin\n"                                                            // 3
    "  X := 4;\n"                                                        // 4
    "  Y := X;\n"                                                        // 5
    "  X := X;\n"                                                        // 6
    "  X := 9;\n"                                                        // 7
    "  Putn(X + Y)\n"                                                    // 8
    "end\n";                                                             // 9

// What the exact machine, run directly, does with some bytes, found without
// decoding any instruction: a second machine runs beside it with those
// bytes changed. The first step whose effect differs between the two read
// them; a step after which they hold the same bytes again wrote them (with
// any value, the one they held included). After either, the second machine
// is made the first again and the bytes are changed anew.
struct Touch {
  std::uint64_t step;  // the instructions carried out, that one included
  bool read, written;
};

std::vector<Touch> Touches(const kic::Image& image, std::uint16_t address, bool word,
                           std::uint64_t from) {
  kic::StringConsole consoleA, consoleB;
  kic::Machine a(image, consoleA), b(image, consoleB);
  a.BeginStepping();
  b.BeginStepping();
  kic::RunResult result;
  for (std::uint64_t k = 0; k < from; ++k) {
    a.StepOne(result);
    b.StepOne(result);
  }
  const int bytes = word ? 2 : 1;
  auto at = [&](int k) { return static_cast<std::uint16_t>(address + k); };
  auto change = [&] {
    for (int k = 0; k < bytes; ++k) b.WriteByte(at(k), a.ReadByte(at(k)) ^ 0xA5);
  };
  auto masked = [&](kic::Machine::Snapshot s) {
    for (int k = 0; k < bytes; ++k) s.memory[at(k)] = 0;
    s.memory[kic::kMemorySize] = 0;  // the copy of location 0 behind the memory
    return s;
  };
  change();
  std::vector<Touch> touches;
  for (std::uint64_t step = from + 1;; ++step) {
    const bool more = a.StepOne(result);
    const bool moreB = b.StepOne(result);
    if (!more) break;
    const kic::Machine::Snapshot sa = a.Save(), sb = b.Save();
    bool written = false;
    for (int k = 0; k < bytes; ++k) written = written || sa.memory[at(k)] == sb.memory[at(k)];
    const kic::Machine::Snapshot ma = masked(sa), mb = masked(sb);
    const bool same = moreB && ma.memory == mb.memory && ma.regs == mb.regs &&
                      ma.stack == mb.stack && ma.calls == mb.calls && ma.library == mb.library;
    if (!same || written) {
      touches.push_back({step, !same, written});
      b.Restore(sa);
      change();
    }
  }
  return touches;
}

struct Compiled {
  SourceMap map;
  kic::Image image;
};

Compiled Compile(const char* source) {
  Compiled c{MapSource(source), {}};
  EXPECT_TRUE(c.map.compiled);
  kic::LoadResult loaded = kic::Load(c.map.code);
  EXPECT_TRUE(loaded.ok) << loaded.error;
  c.image = std::move(loaded.image);
  return c;
}

std::uint16_t ValueIn(const kic::Machine::Snapshot& s, std::uint16_t address, bool word) {
  return static_cast<std::uint16_t>(
      s.memory[address] | (word ? s.memory[static_cast<std::uint16_t>(address + 1)] << 8 : 0));
}

// What a stop on `touch` reports, from the values of a fresh run before and
// after the instruction: a read watchpoint the value read; an access
// watchpoint a change as a change, else the value (read, or written as it
// was). Going back, a change is seen the other way round.
void ExpectReport(const Stop& stop, WatchKind kind, const Touch& touch, std::uint16_t before,
                  std::uint16_t after, bool reverse) {
  if (kind == WatchKind::kRead) {
    EXPECT_TRUE(stop.read);
    EXPECT_EQ(stop.oldValue, before);
    EXPECT_EQ(stop.newValue, before);
  } else if (before != after) {
    EXPECT_FALSE(stop.read);
    EXPECT_EQ(stop.oldValue, reverse ? after : before);
    EXPECT_EQ(stop.newValue, reverse ? before : after);
  } else {
    EXPECT_EQ(stop.read, touch.read);
    EXPECT_EQ(stop.oldValue, after);
    EXPECT_EQ(stop.newValue, after);
  }
}

struct ReadCase {
  const char* name;
  const char* source;
  std::uint16_t address;
  bool word;
  int fromLine;  // the watchpoint is set at the first arrival there; 0: at the start
  // The hit looked at closely (from 1): the line and opcode of the
  // instruction that reads, and the value it reads.
  int hit;
  int line;
  int opcode;
  std::uint16_t value;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadWatch : public ::testing::TestWithParam<ReadCase> {};

// A read watchpoint stops after every instruction that reads the watched
// bytes and after no other; an access watchpoint also after every one that
// writes them. Both are checked over the whole run against the machine run
// directly, and each stop is the state of a fresh run of as many steps.
TEST_P(ReadWatch, StopsAfterEveryReadAsTheMachineDoesIt) {
  const ReadCase& c = GetParam();
  const Compiled program = Compile(c.source);
  for (const WatchKind kind : {WatchKind::kRead, WatchKind::kAccess}) {
    SCOPED_TRACE(kind == WatchKind::kRead ? "rwatch" : "awatch");
    kic::StringConsole console;
    Debugger::Options options;
    options.interval = 8;
    Debugger d(program.image, console, &program.map, options);
    d.Start();
    if (c.fromLine != 0) {
      d.BreakAt(d.LineAddresses(c.fromLine), "from");
      ASSERT_EQ(d.Continue().reason, StopReason::kBreakpoint);
      d.DeleteAll();
    }
    const std::uint64_t from = d.Now();
    const int number = d.Watch(c.address, c.word, kind);
    std::vector<Touch> want;
    for (const Touch& t : Touches(program.image, c.address, c.word, from))
      if (t.read || kind == WatchKind::kAccess) want.push_back(t);
    int reads = 0;
    for (const Touch& t : want) {
      const Stop stop = d.Continue();
      ASSERT_EQ(stop.reason, StopReason::kWatchpoint) << "no stop at step " << t.step;
      EXPECT_EQ(stop.number, number);
      ASSERT_EQ(d.Now(), t.step);
      const kic::Machine::Snapshot before = Fresh(program.image, 0, t.step - 1, false);
      const kic::Machine::Snapshot after = Fresh(program.image, 0, t.step, false);
      ExpectSameState(d.Machine().Save(), after);
      ExpectReport(stop, kind, t, ValueIn(before, c.address, c.word),
                   ValueIn(after, c.address, c.word), false);
      if (t.read && ++reads == c.hit) {
        const kova::Instruction in = kova::DecodeAt(before.memory.data(), before.regs.pc, 0x10000);
        EXPECT_EQ(program.map.At(before.regs.pc).line, c.line);
        EXPECT_EQ(in.opcode, c.opcode) << in.info->name;
        EXPECT_EQ(ValueIn(before, c.address, c.word), c.value);
      }
    }
    EXPECT_GE(reads, c.hit) << "fewer reads than the case looks at";
    EXPECT_EQ(d.Continue().reason, StopReason::kEnded);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Debugger, ReadWatch,
    ::testing::Values(
        ReadCase{"GlobalByTheOneByteLoad", kReads, 0x00D8, true, 0, 1, 20, kova::OP_LOAD, 1},
        ReadCase{"HighByteOfAGlobal", kReads, 0x00D9, false, 0, 1, 20, kova::OP_LOAD, 0},
        ReadCase{"ForStepReadsItsVariable", kReads, 0x00D8, true, 0, 2, 20, kova::OP_FOR_UP_STEP, 1},
        ReadCase{"LocalAtLevel2FromANestedRoutine", kReads, 0x00E2, true, 0, 1, 8, kova::OP_LOAD, 3},
        ReadCase{"ParameterAtLevel2", kReads, 0x00E0, true, 0, 1, 10, kova::OP_LOAD, 3},
        ReadCase{"ParameterAtLevel4", kReads, 0x00E4, true, 0, 1, 8, kova::OP_LOAD, 2},
        ReadCase{"GlobalThroughAPointer", kReads, 0x00CA, true, 0, 1, 22, kova::OP_LOAD_WORD_ELEM, 3},
        ReadCase{"HighByteOfAWordRead", kReads, 0x00CB, false, 0, 1, 22, kova::OP_LOAD_WORD_ELEM, 0},
        ReadCase{"ArrayElement", kReads, 0x00D4, true, 0, 1, 22, kova::OP_LOAD_WORD_ELEM, 7},
        ReadCase{"TheArraysAddressWord", kReads, 0x00D0, true, 0, 2, 22, kova::OP_LOAD, 0x00D2},
        ReadCase{"ByteElement", kReads, 0x00DD, false, 0, 1, 22, kova::OP_LOAD_BYTE_ELEM, 200},
        ReadCase{"ByteReadOfTheHighByteOfAWord", kReads, 0x00DC, true, 0, 1, 22,
                 kova::OP_LOAD_BYTE_ELEM, 200 << 8},
        ReadCase{"WordOfATableInTheCode", kReads, 0x0067, true, 0, 1, 22, kova::OP_LOAD_WORD_ELEM, 33},
        ReadCase{"StringInTheCodeByTheLibrary", kReads, 0x00BA, false, 0, 1, 24, kova::OP_INTRINSIC, 201},
        ReadCase{"ParameterHandedOverTwice", kTwice, 0x0024, true, 0, 2, 4, kova::OP_LOAD, 5},
        ReadCase{"CodeByteReadAsTheHighByteOfFFFF", kWrap, 0x0000, false, 5, 1, 5,
                 kova::OP_LOAD_WORD_ELEM, 9},
        ReadCase{"WordAtFFFF", kWrap, 0xFFFF, true, 5, 1, 5, kova::OP_LOAD_WORD_ELEM, 0x0900}));

// awatch and rwatch on one variable, stop by stop: the frame's set-up
// writes X's zero again, X := X reads and then writes the same value.
TEST(Debugger, AccessWatchStopsOnReadsAndWritesReadWatchOnReadsOnly) {
  const Compiled program = Compile(kAccess);
  struct Want {
    int line;
    int opcode;
    bool read;
    std::uint16_t oldValue, newValue;
  };
  const std::vector<Want> access = {
      {3, kova::OP_RESERVE, false, 0, 0}, {4, kova::OP_STORE, false, 0, 4},
      {5, kova::OP_LOAD, true, 4, 4},     {6, kova::OP_LOAD, true, 4, 4},
      {6, kova::OP_STORE, false, 4, 4},   {7, kova::OP_STORE, false, 4, 9},
      {8, kova::OP_LOAD, true, 9, 9}};
  const std::vector<Want> read = {access[2], access[3], access[6]};
  for (const WatchKind kind : {WatchKind::kAccess, WatchKind::kRead}) {
    SCOPED_TRACE(kind == WatchKind::kRead ? "rwatch" : "awatch");
    kic::StringConsole console;
    Debugger d(program.image, console, &program.map);
    d.Start();
    const int number = d.Watch(0x0022, true, kind);
    for (const Want& w : kind == WatchKind::kRead ? read : access) {
      SCOPED_TRACE(w.line);
      const Stop stop = d.Continue();
      ASSERT_EQ(stop.reason, StopReason::kWatchpoint);
      EXPECT_EQ(stop.number, number);
      EXPECT_EQ(stop.read, w.read);
      EXPECT_EQ(stop.oldValue, w.oldValue);
      EXPECT_EQ(stop.newValue, w.newValue);
      const kic::Machine::Snapshot before = Fresh(program.image, 0, d.Now() - 1, false);
      EXPECT_EQ(program.map.At(before.regs.pc).line, w.line);
      EXPECT_EQ(kova::DecodeAt(before.memory.data(), before.regs.pc, 0x10000).opcode, w.opcode);
      ExpectSameState(d.Machine().Save(), Fresh(program.image, 0, d.Now(), false));
    }
    EXPECT_EQ(d.Continue().reason, StopReason::kEnded);
    EXPECT_EQ(console.Output(), "13");
  }
  // Disabled, a read watchpoint stops nowhere, and costs the run nothing.
  kic::StringConsole console;
  Debugger d(program.image, console, &program.map);
  d.Start();
  const int number = d.Watch(0x0022, true, WatchKind::kRead);
  d.Enable(number, false);
  EXPECT_EQ(d.Continue().reason, StopReason::kEnded);
}

// A write from the debugger, taken again when the run passes its step going
// forward, changes the value without an instruction: an access watchpoint
// sees the change there as a write watchpoint does.
TEST(Debugger, AccessWatchSeesAWriteFromTheDebuggerTakenAgain) {
  const Compiled program = Compile(kAccess);
  for (const WatchKind kind : {WatchKind::kWrite, WatchKind::kAccess}) {
    SCOPED_TRACE(kind == WatchKind::kWrite ? "watch" : "awatch");
    kic::StringConsole console;
    Debugger::Options options;
    options.interval = 4;
    Debugger d(program.image, console, &program.map, options);
    d.Start();
    d.BreakAt(d.LineAddresses(7), "7");
    ASSERT_EQ(d.Continue().reason, StopReason::kBreakpoint);
    d.DeleteAll();
    const std::uint64_t written = d.Now();
    d.WriteWord(0x0024, 100);  // Y, 4 until now
    d.Watch(0x0024, true, kind);
    // Back before line 6, which touches X only.
    ASSERT_EQ(d.ReverseStepInstruction(2).reason, StopReason::kStep);
    Stop stop = d.Continue();
    ASSERT_EQ(stop.reason, StopReason::kWatchpoint);
    EXPECT_EQ(d.Now(), written);
    EXPECT_EQ(stop.oldValue, 4);
    EXPECT_EQ(stop.newValue, 100);
    if (kind == WatchKind::kAccess) {
      stop = d.Continue();  // line 8 reads it
      ASSERT_EQ(stop.reason, StopReason::kWatchpoint);
      EXPECT_TRUE(stop.read);
      EXPECT_EQ(stop.newValue, 100);
    }
    EXPECT_EQ(d.Continue().reason, StopReason::kEnded);
    EXPECT_EQ(console.Output(), "109");
  }
}

// Going back, reverse-continue stops before each instruction that read (or,
// for awatch, wrote) the bytes, newest first, down to the start of the
// history; each is the state of a forward run to that step.
TEST(Debugger, ReverseContinueLandsOnReads) {
  struct Case {
    const char* name;
    const char* source;
    std::uint16_t address;
    bool word;
    WatchKind kind;
  };
  for (const Case& c : {Case{"rwatch N", kReads, 0x00E0, true, WatchKind::kRead},
                        Case{"rwatch I", kReads, 0x00D8, true, WatchKind::kRead},
                        Case{"rwatch B(1)", kReads, 0x00DD, false, WatchKind::kRead},
                        Case{"awatch X", kAccess, 0x0022, true, WatchKind::kAccess}}) {
    SCOPED_TRACE(c.name);
    const Compiled program = Compile(c.source);
    std::vector<Touch> want;
    for (const Touch& t : Touches(program.image, c.address, c.word, 0))
      if (t.read || c.kind == WatchKind::kAccess) want.push_back(t);
    ASSERT_FALSE(want.empty());
    kic::StringConsole console;
    Debugger::Options options;
    options.interval = 8;
    Debugger d(program.image, console, &program.map, options);
    d.Start();
    d.Watch(c.address, c.word, c.kind);
    for (std::size_t k = 0; k < want.size(); ++k) d.Continue();
    ASSERT_EQ(d.Continue().reason, StopReason::kEnded);
    for (std::size_t k = want.size(); k-- > 0;) {
      const Touch& t = want[k];
      const Stop stop = d.ReverseContinue();
      ASSERT_EQ(stop.reason, StopReason::kWatchpoint) << "no stop before step " << t.step;
      EXPECT_TRUE(stop.reverse);
      ASSERT_EQ(d.Now(), t.step - 1);
      const kic::Machine::Snapshot before = Fresh(program.image, 0, t.step - 1, false);
      const kic::Machine::Snapshot after = Fresh(program.image, 0, t.step, false);
      ExpectSameState(d.Machine().Save(), before);
      ExpectReport(stop, c.kind, t, ValueIn(before, c.address, c.word),
                   ValueIn(after, c.address, c.word), true);
    }
    EXPECT_EQ(d.ReverseContinue().reason, StopReason::kHistoryStart);
    EXPECT_EQ(d.Now(), 0u);
    EXPECT_EQ(d.Continue().reason, StopReason::kWatchpoint);
    EXPECT_EQ(d.Now(), want[0].step);
  }
}

// The console's read gives up on an interrupt: not the end of the input.
// The run stops before the instruction that read, and when it goes on the
// program reads what comes.
class InterruptedConsole final : public kic::Console {
 public:
  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (reads_++ == 0) {
      kic::InterruptSignal.store(SIGINT);
      return 0;
    }
    const std::string_view input = "41\n";
    const std::size_t n = std::min(capacity, input.size() - at_);
    std::copy_n(input.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  void Write(std::string_view bytes) override { output += bytes; }
  std::string output;

 private:
  int reads_ = 0;
  std::size_t at_ = 0;
};

TEST(Debugger, InterruptedReadStopsBeforeItAndTheInputIsReadLater) {
  const Compiled program = Compile(
      "code Putn(N) = 3, Getn = 4;\n"
      "integer X;\n"
      "begin\n"
      "  Putn(7);\n"
      "  X := Getn;\n"
      "  Putn(X + 1)\n"
      "end\n");
  InterruptedConsole console;
  Debugger::Options options;
  options.interval = 2;  // the instruction that read is found again by replay
  Debugger d(program.image, console, &program.map, options);
  d.Start();
  const Stop stop = d.Continue();
  kic::InterruptSignal.store(0);
  ASSERT_EQ(stop.reason, StopReason::kEnded);
  EXPECT_EQ(stop.result.outcome, kic::Outcome::kInterrupted);
  const kova::Instruction in = kova::DecodeAt(d.Machine().Memory().data(),
                                              d.Machine().CurrentRegisters().pc, 0x10000);
  EXPECT_EQ(in.opcode, kova::OP_INTRINSIC);
  EXPECT_EQ(in.operand, 64 + 4) << "not before the read";
  EXPECT_EQ(d.PlaceAt(d.Machine().CurrentRegisters().pc).line, 5);
  ExpectSameState(d.Machine().Save(), Fresh(program.image, 0, d.Now(), false));
  EXPECT_EQ(console.output, "7");
  // As the faces take the run up again after an interrupt.
  ASSERT_TRUE(d.GoTo(d.Now()));
  const Stop end = d.Continue();
  EXPECT_EQ(end.reason, StopReason::kEnded);
  EXPECT_EQ(end.result.outcome, kic::Outcome::kReturned);
  EXPECT_EQ(console.output, "742");
}

}  // namespace
}  // namespace kova::debug
