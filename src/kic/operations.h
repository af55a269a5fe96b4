// Every operation's effect, written once: the exact interpreter (step.cpp)
// and the fast loop's handlers (fast_loop.cpp) both call these, and differ
// only in how they find their operands and check their bounds.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "format/format.h"
#include "kic/machine.h"

namespace kic::ops {

using Word = std::uint16_t;

template <typename T>
constexpr Word U(T x) {
  return static_cast<Word>(x);
}
constexpr std::int16_t S(Word x) { return static_cast<std::int16_t>(x); }
constexpr Word Truth(bool condition) { return condition ? 0xFFFF : 0; }

// Words are stored low byte first; on such hosts one access does it. The
// machine's memory holds a copy of location 0 right after its last byte, so
// that the word at 0xFFFF needs no wrap.
inline Word LoadWord(const std::uint8_t* mem, Word address) {
  if constexpr (std::endian::native == std::endian::little) {
    Word w;
    std::memcpy(&w, mem + address, 2);
    return w;
  } else {
    return U(mem[address] | mem[address + 1] << 8);
  }
}

// Only for addresses below 0xFFFF that hold no code: the callers check.
inline void SaveWord(std::uint8_t* mem, Word address, Word w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(mem + address, &w, 2);
  } else {
    mem[address] = static_cast<std::uint8_t>(w);
    mem[address + 1] = static_cast<std::uint8_t>(w >> 8);
  }
}

// The operations that take two words from the stack, the left one below the
// right one, and leave one: the value they leave. Division by zero is
// refused before (the callers report it).
template <int kOpcode>
inline Word Binary(const std::uint8_t* mem, Word a, Word b) {
  using namespace kova;
  if constexpr (kOpcode == OP_ADD) return U(a + b);
  if constexpr (kOpcode == OP_SUB) return U(a - b);
  if constexpr (kOpcode == OP_MUL) return U(S(a) * S(b));
  if constexpr (kOpcode == OP_DIV) return U(S(a) / S(b));
  if constexpr (kOpcode == OP_AND) return U(a & b);
  if constexpr (kOpcode == OP_OR) return U(a | b);
  if constexpr (kOpcode == OP_XOR) return U(a ^ b);
  if constexpr (kOpcode == OP_EQ) return Truth(a == b);
  if constexpr (kOpcode == OP_NE) return Truth(a != b);
  if constexpr (kOpcode == OP_GE) return Truth(S(a) >= S(b));
  if constexpr (kOpcode == OP_GT) return Truth(S(a) > S(b));
  if constexpr (kOpcode == OP_LE) return Truth(S(a) <= S(b));
  if constexpr (kOpcode == OP_LT) return Truth(S(a) < S(b));
  // Shifts by 16 or more leave no bit of the value (the sign, for ASR).
  if constexpr (kOpcode == OP_SHL) return b >= 16 ? U(0) : U(a << b);
  if constexpr (kOpcode == OP_SHR) return b >= 16 ? U(0) : U(a >> b);
  if constexpr (kOpcode == OP_ASR) return b >= 16 ? Truth(S(a) < 0) : U(S(a) >> b);
  // Elements: base below index.
  if constexpr (kOpcode == OP_WORD_ELEM_ADDR) return U(a + 2 * b);
  if constexpr (kOpcode == OP_LOAD_WORD_ELEM) return LoadWord(mem, U(a + 2 * b));
  if constexpr (kOpcode == OP_LOAD_BYTE_ELEM) return mem[U(a + b)];
}

constexpr Word Negate(Word x) { return U(-x); }
constexpr Word Not(Word x) { return U(~x); }

// The "for" test: control value on top of the limit. Past the limit (or
// after the step that reached it) the loop ends.
constexpr bool ForPast(bool up, Word value, Word limit) {
  return up ? S(value) > S(limit) : S(value) < S(limit);
}

// The "for" step on the control variable's value: whether the value had
// reached the limit, and the next value.
struct ForStepped {
  bool done;
  Word next;
};
constexpr ForStepped ForStep(bool up, Word value, Word limit) {
  return up ? ForStepped{S(value) >= S(limit), U(value + 1)}
            : ForStepped{S(value) <= S(limit), U(value - 1)};
}

using Registers = Machine::Registers;
using Activation = Machine::Activation;

// The "for" test: whether the loop ends, at its limit or after the step that
// reached it (whose flag it then clears).
inline bool ForEnds(Registers& r, bool up, Word value, Word limit) {
  if (!r.forDone && !ForPast(up, value, limit)) return false;
  r.forDone = false;
  return true;
}

// The frame operations take the machine's registers or anything with the
// same members (the fast loop keeps the frame top, the end of the arguments
// and the call depth in locals of its own, so that a call and its return do
// not pass them through memory).

// Opcode 5, once its bounds are checked (depth below kMaxCalls, n argument
// words on the stack, 2n bytes of frame space): the activation, the
// argument words as the first words of the new frame (the callee's own
// reservation then covers them), and the display entry.
// The argument words as they go into a new frame at `top`.
inline void HandOver(std::uint8_t* mem, std::uint32_t top, const Word* args, unsigned n) {
  for (unsigned k = 0; k < n; ++k) SaveWord(mem, U(top + 2 * k), args[k]);
}

template <typename R>
inline void EnterFrame(R& r, Activation* calls, std::uint8_t* mem, const Word* args,
                       unsigned n, std::uint8_t level, Word returnPc) {
  calls[r.depth++] = {returnPc, r.display[level], r.top, r.argsEnd, level, true};
  HandOver(mem, r.top, args, n);
  r.display[level] = U(r.top);
  r.argsEnd = r.top + 2 * n;
}

// Opcode 38, once the depth is checked.
template <typename R>
inline void EnterFrameless(R& r, Activation* calls, Word returnPc) {
  calls[r.depth++] = {returnPc, 0, r.top, r.argsEnd, 0, false};
}

// Opcodes 6 and 39 with a call to return from: both undo whatever the newest
// call did, so a procedure called with a frame that returns without one (or
// the reverse) still leaves the caller's state intact. Gives the return
// location.
template <typename R>
inline Word Leave(R& r, const Activation* calls) {
  const Activation& a = calls[--r.depth];
  if (a.frame) r.display[a.level] = a.savedDisplay;
  r.top = a.savedTop;
  r.argsEnd = a.savedArgsEnd;
  return a.returnPc;
}

// Opcode 9, once n bytes are known to fit: variables start at zero; the
// words a call handed over are kept.
// What opcode 9 writes: zeros from `from` (past the words handed over) up
// to `to`, the new frame top.
inline void ZeroFrame(std::uint8_t* mem, std::uint32_t from, std::uint32_t to) {
  if (to > from) std::memset(mem + from, 0, to - from);
}

template <typename R>
inline void Reserve(R& r, std::uint8_t* mem, std::uint32_t n) {
  ZeroFrame(mem, std::max(r.top, r.argsEnd), r.top + n);
  r.top += n;
}

// Opcode 9 would leave the memory.
template <typename R>
inline bool ReserveFits(const R& r, std::uint32_t n) { return r.top + n <= kMemorySize; }

// The library routine of an intrinsic's byte (its number plus 64) or an
// external's number (0 to 63), or nullptr: no other routine exists.
inline const Routine* IntrinsicRoutine(Word byte) {
  return byte >= 64 && byte < 128 ? FindRoutine(byte - 64) : nullptr;
}
inline const Routine* ExternalRoutine(Word number) {
  return number < 64 ? FindRoutine(number) : nullptr;
}

}  // namespace kic::ops
