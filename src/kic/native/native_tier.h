// The native tier: the loaded image translated, a basic block at a time, to
// x86-64 code that works on the machine's own memory, stack, registers and
// activations. Whatever a block cannot do exactly as its instructions would
// (a fault, a stack bound, a store into the code, the last steps under a
// limit, an interrupt, a rare instruction) it hands, with the state of the
// instruction boundary, to the exact interpreter (Machine::Step), so every
// documented effect and message stays that of the reference interpreter.
//
// Built on x86-64 Linux only (KOVA_HAVE_NATIVE); elsewhere RunOptions::native
// runs the fast loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kic/machine.h"

namespace kic {

class NativeTier {
 public:
  // Why native code handed control back.
  enum Exit : int {
    kStep = 0,          // Step carries out the instruction at the pc
    kDispatch = 1,      // the pc has no translation yet
    kLibraryFault = 2,  // a routine at the pc failed: `message` says why
  };

  explicit NativeTier(Machine& machine);
  ~NativeTier();
  NativeTier(const NativeTier&) = delete;
  NativeTier& operator=(const NativeTier&) = delete;

  // The code buffer could be mapped.
  bool Ok() const { return buffer_ != nullptr; }
  // Runs translated code from the machine's pc until it hands back.
  Exit Enter();
  // Translates the block at `pc` (and blocks it leads to); false when no
  // instruction there can be translated.
  bool Translate(std::uint32_t pc);
  // A store changed the code byte at `address`: the blocks that cover it go.
  void Written(std::uint32_t address);

  std::string message;  // kLibraryFault's reason

  // Words before the entry table, reached from generated code below its base.
  enum Header : int { kCalls, kInterrupt, kTier, kHeaderWords };

 private:
  struct Block {
    std::uint32_t start, end;  // the code bytes it was translated from
  };
  // The code of an instruction that assembles the same wherever it is, but
  // for the displacements of its exits: where they are, and what each leads
  // to (Emitter::ExitKind).
  struct Template {
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> exits;
  };
  class Emitter;

  // A jump between blocks: through the entry table, or once linked, straight.
  struct Site {
    std::uint8_t* at;      // its kJumpBytes bytes
    std::uint32_t target;  // where it goes
    std::uint32_t from;    // the instruction it is part of: a jump back looks for interrupts
  };
  static constexpr int kJumpBytes = 11;
  static void TableJump(std::uint8_t* at, std::uint32_t target);
  void Link(const Site& site);
  void LinkSites();  // the jumps of a batch just made, and those waiting for its blocks
  void Unlink(std::uint32_t start);  // the block at start goes: jumps to it, by the table

  void Reset();  // drops every translation and reuses the buffer from the start
  bool Protect(bool writable);
  // Routine calls from generated code: the result word, or kRoutineFailed.
  static std::uint32_t CallRoutine(NativeTier* tier, const Routine* routine, std::uint16_t* args);
  static constexpr std::uint32_t kRoutineFailed = 0x10000;

  Machine& machine_;
  std::uint8_t* buffer_ = nullptr;
  std::size_t used_ = 0;      // bytes of the buffer holding code
  std::size_t stubsEnd_ = 0;  // the entry, exit and dispatch code at its start
  const void* enter_ = nullptr;
  const void* exit_ = nullptr;      // back to C++, the exit kind in eax
  const void* exitStep_ = nullptr;  // the same with kStep
  const void* missStub_ = nullptr;
  std::vector<const void*> table_;  // header words, then one entry per location
  std::vector<Block> blocks_;
  std::vector<const void*> unchecked_;  // each block's entry past its interrupt check
  std::vector<Site> sites_;             // the jumps of the batch being made
  std::unordered_map<std::uint32_t, std::vector<Site>> waiting_;  // by target, not yet there
  std::unordered_map<std::uint32_t, std::vector<Site>> linked_;   // by target, straight to it
  std::vector<std::uint8_t> covered_;  // a byte per code byte: some block covers it
  // By instruction (opcode, level, operand): copied, the assembler is left out.
  std::unordered_map<std::uint64_t, Template> templates_;
};

}  // namespace kic
