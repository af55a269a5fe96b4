// The debugger's core: runs a loaded image on the exact interpreter one
// instruction at a time and stops it where asked (breakpoints, watchpoints,
// steps by instruction or by source line), shows its call stack, and moves
// backwards by replaying from snapshots of the whole machine.
//
// Time is counted in instructions carried out since the start of the run
// (Now()). Every so many steps the machine's state is kept; to reach step N
// the nearest kept state at or before N is restored and the run replayed
// from there. The run is deterministic but for its input, which is recorded
// as it is read, so a replay reads the same bytes; output already handed to
// the console is not handed over again, so the console sees the program's
// output once, as the forward run wrote it.
//
// Read and access watchpoints are found without the machine's help: before
// each step, while one is enabled, the instruction at the pc is decoded
// against the machine's state to learn the bytes it will read and write
// (InstructionAccesses). Runs without them pay nothing for it.
//
// No threads, no signals, no files: the faces (the terminal's `kic debug`,
// an editor's adapter, the playground) bring their own input and output.
// Only kic::InterruptSignal is looked at, as the machine looks at it: a
// console whose read gave up because it was set has not reached the end of
// the input, and the instruction that read is undone (see Continue); the
// signal is held back while the core replays up to that instruction.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "format/source_map.h"
#include "kic/image.h"
#include "kic/machine.h"

namespace kova::debug {

struct Breakpoint {
  int number = 0;
  std::vector<std::uint16_t> addresses;  // a line may have several
  std::string what;  // as it was asked for: "*0012", "HALF.KOV:7", "Fib"
  bool enabled = true;
  bool temporary = false;  // deleted at its first hit
  std::uint32_t ignore = 0;  // hits still to pass over
  std::uint64_t hits = 0;
  // Asked at each arrival; the breakpoint hits only when it says so.
  std::function<bool()> condition;
};

// gdb's three kinds: a change of the value (watch), a read of it (rwatch),
// either (awatch).
enum class WatchKind { kWrite, kRead, kAccess };

struct Watchpoint {
  int number = 0;  // shares its numbers with the breakpoints
  std::uint16_t address = 0;
  bool word = true;  // a word (two bytes, low first) or one byte
  WatchKind kind = WatchKind::kWrite;
  bool enabled = true;
  std::uint64_t hits = 0;
  std::uint16_t value = 0;  // as last seen
};

enum class StopReason {
  kNone,          // not started
  kStep,          // the step asked for is done
  kBreakpoint,
  kWatchpoint,
  kEnded,         // the run ended: returned, exited, fault or step limit
  kHistoryStart,  // going back reached the oldest state still known
};

struct Stop {
  StopReason reason = StopReason::kNone;
  int number = 0;  // of the breakpoint or watchpoint
  bool temporary = false;  // a temporary breakpoint, deleted by this stop
  // A watchpoint's. A change (watch, or awatch by a write that changed it):
  // the values before and after. A read or access watchpoint hit by a read:
  // read is set, newValue is the value read and oldValue equal. An access
  // watchpoint hit by a write of the value it already held: read is not
  // set, and oldValue equals newValue.
  std::uint16_t oldValue = 0, newValue = 0;
  bool read = false;
  kic::RunResult result;  // kEnded: how the run ended, as `kic run` reports it
  bool reverse = false;   // reached by moving backwards
};

// A run of bytes of memory: `length` bytes from `start`, wrapping round
// from FFFF to 0000 (a word at FFFF is the bytes FFFF and 0000).
struct MemoryRange {
  std::uint16_t start = 0;
  std::uint32_t length = 0;  // up to 0x10000
  bool Covers(std::uint16_t address) const {
    return static_cast<std::uint16_t>(address - start) < length;
  }
};

// The bytes of memory one instruction reads and writes, as the exact
// interpreter carries it out. Fetching the instruction's own bytes is no
// read of them (a load of a word of the code is). For an instruction that
// faults they are what it would have touched: it touches nothing.
// No instruction reads more than one run, nor writes more than one and
// the new frame space of opcode 60.
struct Accesses {
  MemoryRange read{}, write{};  // length 0: none
  // Opcode 60 also writes every byte from the frame top before it to the
  // frame top after it (the array's vectors and elements): known once it ran.
  bool writesNewFrame = false;
  bool None() const { return read.length == 0 && write.length == 0 && !writesNewFrame; }
  bool Reads(std::uint16_t address, bool word) const {
    return read.Covers(address) || (word && read.Covers(static_cast<std::uint16_t>(address + 1)));
  }
  // `frameFrom`, `frameTo`: the frame top before and after the instruction.
  bool Writes(std::uint16_t address, bool word, std::uint32_t frameFrom, std::uint32_t frameTo) const {
    const std::uint16_t next = static_cast<std::uint16_t>(address + 1);
    if (write.Covers(address) || (word && write.Covers(next))) return true;
    if (!writesNewFrame || frameTo <= frameFrom) return false;
    const MemoryRange frame{static_cast<std::uint16_t>(frameFrom), frameTo - frameFrom};
    return frame.Covers(address) || (word && frame.Covers(next));
  }
};

// What the instruction at the machine's pc reads and writes, from the state
// before it: registers, display, evaluation stack and memory.
Accesses InstructionAccesses(const kic::Machine& machine);

struct Frame {
  // Frame 0 is the innermost; the last is the main program.
  std::uint32_t pc = 0;  // frame 0: the next instruction; others: the call they made
  const SourceRoutine* routine = nullptr;  // nullptr: the main program, or no map
  bool frameless = false;                  // entered by opcode 38: no frame of its own
  std::uint8_t level = 0;  // the display level the call used (frames with a frame)
  // The first byte of its frame: the frame top when it was called (the main
  // program's frame base for the main program).
  std::uint16_t base = 0;
  std::uint32_t returnPc = 0;  // where its caller goes on; not for the main program
};

class Debugger {
 public:
  struct Options {
    std::uint64_t maxSteps = 0;  // 0: no limit; the run ends as `kic run --max-steps`
    std::size_t historyBytes = std::size_t{64} << 20;  // snapshots kept at most
    // Steps between snapshots at first; doubled each time the history fills,
    // up to maxInterval, after which the oldest snapshots go. A snapshot
    // copies the whole memory, about as long as a few hundred steps take,
    // so the first interval keeps that under a few percent of a run; a
    // replay of maxInterval steps takes some 20 ms, and 64 MiB of snapshots
    // that far apart reach back about a billion steps.
    std::uint64_t interval = std::uint64_t{1} << 14;
    std::uint64_t maxInterval = std::uint64_t{1} << 20;
  };

  // `console` is the program's; `map` may be null (instructions only). Both
  // and `image` must outlive the debugger.
  Debugger(const kic::Image& image, kic::Console& console, const SourceMap* map,
           const Options& options);
  Debugger(const kic::Image& image, kic::Console& console, const SourceMap* map = nullptr)
      : Debugger(image, console, map, Options{}) {}
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  // --- The run. Start (again) at location 0 with the memory of the image;
  // the input is read again from its start, from the record where it has one.
  void Start();
  bool Started() const { return started_; }
  bool Ended() const { return ended_.has_value(); }
  void Kill();  // back to not started

  // A face that shows the run stopped at its start before any motion (a
  // stop on entry) says so: the first motion then passes over a breakpoint
  // there, as every motion from a stop does.
  void MarkStopped() { fresh_ = false; }

  // Forward motion; each returns why it stopped. A stop at a breakpoint is
  // before the instruction there; a watchpoint after the instruction that
  // changed the value (watch), read it (rwatch), or read or wrote it
  // (awatch). A breakpoint where the motion begins is not hit, for the run
  // stopped there; but the first motion after Start, when nothing stopped
  // yet, meets one at the start before the first instruction. A wait for
  // input that an interrupt cut short ends the motion before the
  // instruction that read (kEnded, Outcome::kInterrupted): the input the
  // program had not yet been given is read when the run goes on.
  Stop Continue();
  Stop StepInstruction(std::uint64_t count = 1);
  Stop NextInstruction(std::uint64_t count = 1);  // calls run through
  Stop StepLine();   // to the start of another line, into calls
  Stop NextLine();   // the same, calls run through
  Stop Finish();     // out of the innermost routine, back in its caller
  Stop Until();      // as NextLine, but not back to a line before (loops run out)
  Stop RunToAddress(std::uint16_t address);  // until the pc is there at frame 0's depth or less

  // Backward motion: the state as it was at an earlier step, found by replay.
  Stop ReverseStepInstruction(std::uint64_t count = 1);
  Stop ReverseNextInstruction(std::uint64_t count = 1);
  Stop ReverseStepLine();
  Stop ReverseNextLine();
  Stop ReverseFinish();
  Stop ReverseContinue();
  // To exactly step `step` (an earlier or a later one); false when that step
  // is before the oldest state kept or after the end of the run.
  bool GoTo(std::uint64_t step);

  std::uint64_t Now() const { return now_; }
  // The oldest step still reachable going back (0 until history was dropped).
  std::uint64_t HistoryStart() const;
  // Set once the history before HistoryStart() had to go; the face says so
  // once and clears it.
  bool TakeHistoryDropped() { return std::exchange(historyDropped_, false); }
  // The steps between snapshots now (Options::interval, doubled as the
  // history filled), and the snapshots kept.
  std::uint64_t SnapshotInterval() const { return interval_; }
  std::size_t Snapshots() const { return history_.size(); }

  // --- Breakpoints and watchpoints. Numbers count from 1, shared by both.
  int BreakAt(std::vector<std::uint16_t> addresses, std::string what, bool temporary = false);
  // The first instruction of each run of code of `line`, in code order;
  // empty without a map or when the line has no code.
  std::vector<std::uint16_t> LineAddresses(int line) const;
  // A routine's entry, by name as written or in any case; nothing when none.
  std::optional<std::uint16_t> RoutineEntry(std::string_view name) const;
  int Watch(std::uint16_t address, bool word, WatchKind kind = WatchKind::kWrite);
  bool Delete(int number);
  void DeleteAll();
  bool Enable(int number, bool enabled);
  bool Ignore(int number, std::uint32_t count);
  bool SetCondition(int number, std::function<bool()> condition);
  const std::vector<Breakpoint>& Breakpoints() const { return breakpoints_; }
  const std::vector<Watchpoint>& Watchpoints() const { return watchpoints_; }

  // --- The state. Frames innermost first; the last is the main program.
  std::vector<Frame> Frames() const;
  // The display as it stood while frame `frame` ran: the current display,
  // with each newer activation that opened a frame undone (its level gets
  // back the entry the call replaced), newest first. A variable at (level,
  // offset) of that frame is the word at display[level] + offset, as the
  // compiled code finds it.
  std::array<std::uint16_t, 256> DisplayOf(std::size_t frame) const;
  const kic::Machine& Machine() const { return *machine_; }
  const SourceMap* Map() const { return map_; }
  SourcePlace PlaceAt(std::uint32_t location) const;
  bool IsLineStart(std::uint32_t location) const {
    return location < lineStart_.size() && lineStart_[location];
  }

  // Writes from the debugger: the state changes now, and a replay through
  // this step puts the change back in, so going back and forth keeps it.
  void WriteByte(std::uint16_t address, std::uint8_t value);
  void WriteWord(std::uint16_t address, std::uint16_t value);
  void SetPort(std::uint16_t number, std::uint16_t value);

  // Hands the program's buffered output to the console: the faces call it
  // before they answer. Done at every stop as well.
  void FlushOutput();

 private:
  class RecordingConsole;
  struct Kept {
    std::uint64_t step;
    kic::Machine::Snapshot state;
    std::size_t inputAt;   // how far the recorded input had been handed over
    std::size_t writtenAt;  // output bytes handed to the console by then
    bool written;          // the state after a write from the debugger
  };
  enum class Motion { kContinue, kStepi, kNexti, kStep, kNext, kFinish, kUntil, kAddress };

  Stop Forward(Motion motion, std::uint64_t count = 1, std::uint16_t address = 0);
  template <Motion kMotion>
  Stop ForwardWith(std::uint64_t count, std::uint16_t address);
  // Forward's loop for one kind of motion, so that each step tests only
  // what that motion needs; with kReads, the accesses of each instruction
  // are decoded for the read and access watchpoints.
  template <Motion kMotion, bool kReads>
  Stop ForwardAs(std::uint64_t count, std::uint16_t address);
  // One instruction forward: false when the run ended there.
  bool Advance();
  // Advance's rare parts, out of its line: the end of the run, and a step
  // where a snapshot is due, a write from the debugger is taken again or a
  // read was interrupted (false: the run stopped there).
  void TakeEnd();
  bool AtEvent();
  // The console's read gave up on an interrupt during the step under way.
  void ReadInterrupted();
  // The steps at which AtEvent is next due, from now_, interval_ and
  // nextWritten_.
  void Schedule();
  void Keep(bool written);
  void Trim();
  void Restore(const Kept& kept);
  // A breakpoint at the pc hits (counting and ignoring as it goes).
  int HitBreakpoint(bool count, bool* temporary = nullptr);
  // The stop at a breakpoint where the pc stands, when one there is hit.
  bool AtBreakpoint(Stop& stop);
  int ChangedWatchpoint(Stop& stop);
  // The same for a step whose accesses were decoded before it, when a read
  // or access watchpoint is enabled; `frameTop` is the frame top before it.
  int AccessedWatchpoint(Stop& stop, const Accesses& accesses, std::uint32_t frameTop);
  bool WatchingReads() const;
  // The bytes of every watchpoint, marked in watchedBytes_ at the start of a
  // motion that decodes; whether an instruction's accesses may concern one
  // of them (false: they surely do not).
  void MarkWatchedBytes();
  bool MayTouchWatched(const Accesses& accesses) const;
  void RefreshWatchValues();
  void RebuildBitmap();
  // What a backward search looks at in the state of one step.
  struct Probe {
    std::uint64_t step;
    std::uint32_t pc;
    std::size_t depth;
    int breakpoint;  // an enabled breakpoint at the pc whose condition holds, or 0
    int watchpoint;  // one that the instruction at this step hits, or 0
    std::uint16_t before, after;  // its value before and after that instruction
    bool read;  // hit by a read
  };
  // Goes back to the latest step before now that `wanted` takes.
  Stop Scan(const std::function<bool(const Probe&)>& wanted);
  Stop Done(Stop stop);
  int CurrentLine() const;
  bool BreakpointAt(std::uint32_t pc) const {
    return pc < 0x10000 && ((bitmap_[pc >> 6] >> (pc & 63)) & 1) != 0;
  }

  const kic::Image& image_;
  const SourceMap* map_;
  Options options_;
  std::unique_ptr<RecordingConsole> console_;
  std::unique_ptr<kic::Machine> machine_;
  bool started_ = false;
  bool fresh_ = false;  // started, and no motion or stop since
  std::optional<kic::RunResult> ended_;
  std::uint64_t now_ = 0;
  std::uint64_t interval_;
  std::deque<Kept> history_;
  std::size_t historyBytes_ = 0;
  bool historyDropped_ = false;
  std::uint64_t nextWritten_ = ~std::uint64_t{0};  // the step of the first "written" state after now
  std::uint64_t nextKeep_ = 0;   // the step of the next snapshot: a multiple of interval_
  std::uint64_t nextEvent_ = 0;  // the sooner of nextKeep_ and nextWritten_
  kic::RunResult stepResult_;    // StepOne's, kept so that a step builds none
  bool readInterrupted_ = false;  // set by the console during a step
  std::uint64_t writtenRestores_ = 0;  // writes from the debugger taken again so far
  std::array<std::uint64_t, 1024> watchedBytes_{};
  std::vector<bool> lineStart_;
  std::array<std::uint64_t, 1024> bitmap_{};  // addresses with an enabled breakpoint
  std::vector<Breakpoint> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  int nextNumber_ = 1;
};

}  // namespace kova::debug
