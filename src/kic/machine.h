// The KIC machine: runs a loaded image until the program ends or fails.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kic/console.h"
#include "kic/image.h"
#include "kic/runtime_library.h"
#include "kic/slot_fields.h"

namespace kic {

enum class Outcome {
  kReturned,   // the main program's return instruction
  kExited,     // opcode 0 ("exi")
  kFault,      // an error of the running program
  kStepLimit,  // the step limit ran out
  kInterrupted,  // InterruptSignal was set (kic/console.h)
  kOutputFailed,  // the console could not take the output (its writeError)
};

struct RunResult {
  Outcome outcome = Outcome::kReturned;
  // kExited: the low byte of the result word (level 0, offset 0).
  int exitValue = 0;
  // kFault and kStepLimit: one line, "location XXXX: what went wrong";
  // kInterrupted: "location XXXX", the next instruction.
  std::string message;
  // The same in parts: the instruction's location and what went wrong.
  std::uint32_t location = 0;
  std::string reason;
  // Instructions executed; counted only when a step limit was asked for.
  std::uint64_t steps = 0;
};

class Machine;
class NativeTier;

// Told after each instruction that the exact interpreter carried out, with
// the instruction's location; the machine shows the state after it. For
// tracing (kic/trace.h) and checked runs.
class StepObserver {
 public:
  virtual ~StepObserver() = default;
  virtual void Executed(const Machine& machine, std::uint32_t location) = 0;
  // Asked before the instruction at `location` is carried out, the machine
  // showing the state before it: false stops the run there with a run-time
  // error whose reason is `reason`, the instruction not carried out.
  virtual bool Allowed(const Machine& machine, std::uint32_t location, std::string& reason) {
    (void)machine, (void)location, (void)reason;
    return true;
  }
};

struct RunOptions {
  std::uint64_t maxSteps = 0;  // 0: no limit
  // The exact interpreter alone, one instruction at a time: slower, for
  // checking the fast loop against it.
  bool exact = false;
  // The fast loop without its idioms (the slots that each take in a whole
  // statement or loop of one shape): only the general fused forms. For
  // measuring what the idioms pay, and for checking them against the rest.
  bool idioms = true;
  // When set, the run is exact and each instruction is reported to it.
  StepObserver* observer = nullptr;
  // The native tier (kic/native/native_tier.h): the code translated to the
  // host's instructions, on x86-64 Linux builds (KOVA_HAVE_NATIVE); the fast
  // loop elsewhere. No effect with `exact` or an observer.
  bool native = false;
};

inline constexpr std::size_t kStackWords = 16384;  // evaluation stack
inline constexpr std::size_t kMaxCalls = 16384;    // activations at once

class Machine {
 public:
  Machine(const Image& image, Console& console);

  RunResult Run(const RunOptions& options = {});

  // Goes on with the run that the last Run stopped at its step limit, from
  // the instruction it stopped before, with `moreSteps` more steps: the
  // instructions, the output and the end are those of one run whose limit
  // was the sum of the limits, and the result counts that whole run (its
  // steps, and the limit a step-limit message names). On the fast loop; the
  // rest of the first Run's options hold. For running a program in slices,
  // with the caller's own work between them.
  RunResult Resume(std::uint64_t moreSteps);

  struct Activation {
    std::uint16_t returnPc;
    std::uint16_t savedDisplay;  // display entry the call replaced
    std::uint32_t savedTop;      // frame top of the caller
    std::uint32_t savedArgsEnd;
    std::uint8_t level;
    bool frame;                   // opcode 5 opened one, opcode 38 did not
    friend bool operator==(const Activation&, const Activation&) = default;
  };

  // The machine's state between instructions, shared by both interpreters.
  struct Registers {
    std::uint32_t pc = 0;
    std::size_t sp = 0;
    std::uint32_t top = 0;       // first byte above the newest frame
    std::uint32_t argsEnd = 0;  // end of the words the call handed over
    std::size_t depth = 0;       // activations in `calls_`
    unsigned pendingArgs = 0;   // set by opcode 10 for the opcode 5 after it
    bool forDone = false;       // see "for" in docs/kic.md
    std::uint64_t stepsLeft = 0;
    // display[level]: frame base of the newest activation of the block at
    // that level. Levels come from a code byte: every byte value has one.
    std::uint16_t display[256] = {};
    friend bool operator==(const Registers&, const Registers&) = default;
  };

  // --- For a debugger: the exact interpreter one instruction at a time.
  // BeginStepping starts a run as Run does (location 0, fresh registers, the
  // memory as it stands); `maxSteps` 0 means no limit. StepOne carries out
  // the instruction at the pc through the exact interpreter: true while the
  // run goes on; false when it ended there, with `result` as Run reports it
  // (output flushed, steps counted when a limit was set). An instruction
  // that faults or meets the step limit is not carried out: the state is
  // the one before it. Run and StepOne may not be mixed within one run.
  void BeginStepping(std::uint64_t maxSteps = 0);
  bool StepOne(RunResult& result);

  // The machine's whole state between two instructions: memory, registers
  // with the display, evaluation stack, activations, the run-time library
  // (ports, buffered input and output) and the step limit. Restoring it
  // makes the machine go on exactly as it would have from the point it was
  // taken; the console is not part of it (what it was given stays given,
  // and input it handed over is not asked for again).
  struct Snapshot {
    std::vector<std::uint8_t> memory;
    Registers regs;
    std::vector<std::uint16_t> stack;  // the sp words in use, bottom first
    std::vector<Activation> calls;     // the depth activations, oldest first
    RuntimeLibrary::State library;
    std::uint64_t stepMax = 0;
    bool display0Moved = false;
    // The bytes a snapshot holds, for bounding a history of them.
    std::size_t Bytes() const;
  };
  Snapshot Save() const;
  void Restore(const Snapshot& snapshot);

  // Reads at any address (words low byte first, wrapping at 0xFFFF) and
  // writes through the machine's own stores, so that a write into the code
  // acts as a store by the program would.
  std::uint8_t ReadByte(std::uint16_t address) const { return memory_[address]; }
  std::uint16_t ReadWord(std::uint16_t address) const {
    return static_cast<std::uint16_t>(memory_[address] |
                                      memory_[static_cast<std::uint16_t>(address + 1)] << 8);
  }
  void WriteByte(std::uint16_t address, std::uint8_t value) { StoreByte(address, value); }
  void WriteWord(std::uint16_t address, std::uint16_t value) { StoreWord(address, value); }
  void SetPort(std::uint16_t number, std::uint16_t value) { library_.SetPort(number, value); }
  // Hands buffered program output to the console now (before a debugger
  // answers); false once output has failed.
  bool FlushOutput() { return library_.Flush(); }
  std::uint32_t CodeEnd() const { return codeEnd_; }

  // Inspection after a run.
  const std::vector<std::uint8_t>& Memory() const { return memory_; }
  std::uint16_t Port(std::uint16_t number) const { return library_.Port(number); }
  const std::vector<std::uint16_t>& Ports() const { return library_.Ports(); }
  std::size_t StackDepth() const { return regs_.sp; }
  std::uint16_t StackWord(std::size_t fromTop) const {
    return stack_[regs_.sp - 1 - fromTop];
  }
  std::span<const std::uint16_t> Stack() const { return {stack_.data(), regs_.sp}; }
  const Registers& CurrentRegisters() const { return regs_; }
  std::span<const Activation> Calls() const { return {calls_.data(), regs_.depth}; }
  // The location of the call instruction of each active call, innermost
  // first; empty in the main program.
  std::vector<std::uint32_t> CallSites() const;
  // Where the main program's frame begins: above the code, word aligned.
  std::uint16_t FrameBase() const { return frameBase_; }

  // For a signal handler, after it set InterruptSignal: every slot of the
  // fast loop that is running turns into a call of Step, which stops the
  // program before its next instruction. The loop thus never looks for an
  // interrupt itself. Async-signal-safe.
  static void InterruptRunningLoop();

 private:
  // What the fast loop dispatches on. An interrupt rewrites both in every
  // slot of the running loop from the signal handler (InterruptRunningLoop),
  // so they are atomic; relaxed accesses are plain moves.
  struct SlotHandler {
    std::atomic<const void*> op{nullptr};  // handler, where the loop dispatches by address
    std::atomic<std::uint16_t> kind{0};    // what the slot does (kic/fused_forms.h)
    SlotHandler() = default;
    SlotHandler(const SlotHandler& other) noexcept
        : op(other.op.load(std::memory_order_relaxed)),
          kind(other.kind.load(std::memory_order_relaxed)) {}
    SlotHandler& operator=(const SlotHandler& other) noexcept {
      op.store(other.op.load(std::memory_order_relaxed), std::memory_order_relaxed);
      kind.store(other.kind.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };
  // One decoded code location (see fast_loop.cpp). A slot is one cache
  // line: its fields never straddle two, and a return finds its slot by a
  // shift. What it holds depends on its kind: the general kinds' operands,
  // or the named fields of an idiom (kic/fused_forms.h).
  struct alignas(64) Slot : SlotHandler {
    std::uint8_t count;  // instructions the slot stands for
    union {
      // The general kinds: the left operand in a (its level la), the right
      // one in b (lb); the variable stored into in c (lc), the "for" loop's
      // variable stepped in g (lg), the variable pushed before a call in d;
      // n the words a call hands over, or the level of the call.
      struct {
        std::uint16_t a, b, c, d, g;
        std::uint8_t la, lb, lc, lg, n;
      };
      fused::ByteStore store;
      fused::WhileLoop loop;
      fused::Element2 element;
      fused::MulAdd mulAdd;
      fused::Remainder remainder;
    };
    Slot* next;  // where control goes on (the target of a folded jump)
    union {
      Slot* jump;                 // branch, jump and call target
      const Routine* routine;     // intrinsic and external routines
    };
  };
  static_assert(sizeof(Slot) == 64);
  // The labels of a case statement's constant arms, one after another
  // (CONST; CASE_TEST, each test's other way leading to the next), tested in
  // one slot (CASE_CHAIN): the arm of the first equal label, or `otherwise`.
  static constexpr int kChainLabels = 16;
  struct CaseChain {
    std::uint16_t label[kChainLabels];
    Slot* arm[kChainLabels];
    Slot* otherwise;
    std::uint8_t count;
  };
  // Reads the code into slots (decode.cpp).
  class Decoder;
  friend class Decoder;

  // The registers of a run that starts at location 0.
  void Start(std::uint64_t maxSteps);
  // The fast loop over decoded slots, falling back to Step.
  // `resume`: from the state the last run stopped in (Resume), not from
  // location 0.
  template <bool kLimited>
  RunResult Execute(std::uint64_t maxSteps, bool resume = false);
  // The native tier, falling back to Step (kic/native/native_tier.cpp).
  friend class NativeTier;
  RunResult ExecuteNative(std::uint64_t maxSteps);
  // Step alone, instruction after instruction.
  RunResult ExecuteExact(std::uint64_t maxSteps, StepObserver* observer = nullptr);
  // Runs the one instruction at regs_.pc exactly as documented; false when
  // the run ends there (result filled in).
  bool Step(RunResult& result, std::uint64_t maxSteps);
  // Fills `slot` for the code at `pc`; returns its kind (decode.cpp).
  // `rest`: the code is the rest of a slot begun before it; `span`, when
  // given, gets the bytes the slot covers.
  int Decode(std::uint32_t pc, Slot& slot);
  void StoreByte(std::uint32_t address, std::uint8_t value);
  void StoreWord(std::uint32_t address, std::uint16_t value);
  // A store hit the code: decoded slots that cover `address` go.
  void CodeWritten(std::uint32_t address);
  void Fault(RunResult& result, std::uint32_t opPc, const std::string& message) const;
  // Opcode 60; returns why it cannot, or an empty string.
  std::string SetUpArray(std::size_t& sp, std::uint32_t& top);

  std::vector<std::uint8_t> memory_;  // kMemorySize bytes and a little slack
  std::uint32_t codeEnd_;
  std::uint16_t frameBase_;
  std::array<std::uint16_t, kStackWords> stack_{};
  std::vector<Activation> calls_;
  RuntimeLibrary library_;
  Registers regs_;
  std::vector<Slot> slots_;          // one per location up to the code end
  std::vector<CaseChain> caseChains_;  // of the CASE_CHAIN slots (their d)
  const void* undecoded_ = nullptr;  // the fast loop's "decode me" handler
  // Set once the level-0 display entry has left the main frame (only
  // hand-made code calls at level 0): level-0 variables are then no longer
  // decoded to fixed addresses.
  bool display0Moved_ = false;
  // The fast loop's idioms are decoded (RunOptions::idioms).
  bool idioms_ = true;
  // Some slot depends on code outside its own bytes (a jump it follows to
  // the end of a chain): a store into the code then drops every slot.
  bool farSlots_ = false;
  // The native tier of the run, told of stores into the code.
  NativeTier* native_ = nullptr;
  std::uint64_t stepMax_ = 0;  // the limit of the run (BeginStepping, Run, Resume)

  // The slots of the fast loop that is running, for InterruptRunningLoop.
  static std::atomic<Slot*> runningSlots_;
  static std::atomic<std::size_t> runningCount_;
  static std::atomic<const void*> runningSlow_;
};

// Loads nothing, only runs: a convenience for one-shot runs.
RunResult RunImage(const Image& image, Console& console, const RunOptions& options = {});

}  // namespace kic
