// The kinds of decoded slots the fast loop runs, shared by the decoder
// (decode.cpp) and the loop (fast_loop.cpp). The fused forms of the binary
// operations come from one list, KIC_FUSED_OPERATIONS: the kinds, the
// decoder's table of forms, the operator positions and the handlers are all
// generated from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "format/format.h"
#include "kic/slot_fields.h"

namespace kic::fused {

// The most bytes one decoded slot covers: a variable plus the product of
// two elements of two-dimensional arrays (34 bytes) and a whole while loop
// (up to 39) are the longest forms; the decoder refuses any slot that would
// be longer.
inline constexpr std::uint32_t kMaxSpan = 40;

// More than the most words any slot pushes before it takes them again (4:
// the multiply-add of two elements). The fast loop keeps the stack this far
// below its end, so that only the slots that leave words on it look.
inline constexpr std::size_t kStackMargin = 8;

// A "for" test's slot never takes in a jump after it, so the loop body
// starts right behind its bytes: the step that jumps back to the test finds
// the body without a load.
inline constexpr int kForTestSize = 3;
static_assert(kova::FindOpcode(kova::OP_FOR_UP_TEST)->size == kForTestSize &&
              kova::FindOpcode(kova::OP_FOR_DOWN_TEST)->size == kForTestSize);

// Operand sources: S the evaluation stack, V a level-0 variable at a fixed
// address, K a constant, L a variable at (level, offset).
enum Source { kS, kV, kK, kL };
// Where a fused operation's result goes:
// - P: pushed;
// - ST: stored into a level-0 variable; STL: into any other variable (its
//   address checked against the code when the slot runs);
// - SR: stored so, and the procedure left by the return after the store;
// - SF: ST, then the step of a counting-up "for" loop on a level-0 variable
//   and its jump back to the loop's test (the last statement of a loop
//   body); SFL: STL, then the same step on any other variable;
// - JZ: tested by a JUMP_FALSE;
// - CL: handed to the call after it as its one argument word, written into
//   the new frame in place; PCL: CL after the push of a level-0 variable
//   that waits on the stack for the call's result (the left operand of
//   `F(N - 1) + F(N - 2)`'s second call).
enum Result { kP, kST, kSTL, kSR, kSF, kSFL, kJZ, kCL, kPCL, kResults };

// Groups of forms X(operation, left source, right source, result). Every
// operation takes a stacked left operand; the other forms are the ones
// compiled code keeps repeating (each costs code in the fast loop, and
// compile time). A constant is never the left operand: the compiler folds
// constant expressions.
#define KIC_P4(X, op) X(op, S, S, P) X(op, S, V, P) X(op, S, K, P) X(op, S, L, P)
#define KIC_P6(X, op) \
  X(op, V, V, P) X(op, V, K, P) X(op, V, L, P) X(op, L, K, P) X(op, L, V, P) X(op, L, L, P)
// Every pair of operands but two stacked ones, into `out`.
#define KIC_PAIRS(X, op, out)                                                           \
  X(op, S, V, out) X(op, S, K, out) X(op, S, L, out) X(op, V, V, out) X(op, V, K, out) \
  X(op, V, L, out) X(op, L, V, out) X(op, L, K, out) X(op, L, L, out)
#define KIC_STORED(X, op) KIC_PAIRS(X, op, ST) KIC_PAIRS(X, op, STL)
#define KIC_SF(X, op)                                                                     \
  X(op, S, V, SF) X(op, S, K, SF) X(op, V, V, SF) X(op, V, K, SF) X(op, L, K, SF)         \
  X(op, S, K, SFL) X(op, S, L, SFL) X(op, L, K, SFL) X(op, L, L, SFL) X(op, L, V, SFL)
#define KIC_JZ(X, op) X(op, S, S, JZ) KIC_PAIRS(X, op, JZ)
// The argument of a recursive call: a local, a variable or the stack top,
// stepped by a constant.
#define KIC_CL3(X, op) \
  X(op, L, K, CL) X(op, V, K, CL) X(op, S, K, CL) X(op, L, K, PCL) X(op, V, K, PCL)
// A function's last statement: its result word is the sum of two calls.
#define KIC_SR3(X, op) X(op, S, V, SR) X(op, S, K, SR) X(op, S, L, SR)
#define KIC_FORMS_ADDITIVE(X, op) \
  KIC_P4(X, op) KIC_P6(X, op) KIC_STORED(X, op) KIC_SF(X, op) KIC_CL3(X, op) KIC_SR3(X, op)
#define KIC_FORMS_MUL(X, op) KIC_P4(X, op) KIC_P6(X, op) KIC_STORED(X, op)
#define KIC_FORMS_AND(X, op) \
  KIC_P4(X, op) KIC_P6(X, op) KIC_STORED(X, op) KIC_SF(X, op) X(op, S, K, JZ) X(op, V, K, JZ) X(op, L, K, JZ)
#define KIC_FORMS_COMPARE(X, op) KIC_P4(X, op) KIC_P6(X, op) KIC_JZ(X, op)
#define KIC_FORMS_WORD_ELEM(X, op) KIC_P4(X, op) KIC_P6(X, op)
#define KIC_FORMS_BYTE_ELEM(X, op) \
  KIC_P4(X, op) KIC_P6(X, op) X(op, V, V, JZ) X(op, L, L, JZ) X(op, L, V, JZ) X(op, V, L, JZ)
// Division never with a stacked divisor: the slot looks at the divisor
// before anything is done, and leaves division by zero to Step.
#define KIC_FORMS_DIV(X, op)                                                               \
  X(op, S, V, P) X(op, S, K, P) X(op, S, L, P) KIC_P6(X, op) X(op, S, K, ST) X(op, V, K, ST) \
  X(op, L, K, ST) X(op, S, K, STL) X(op, V, K, STL) X(op, L, K, STL)

// The one list of the binary operations that cannot fault: Y(X, operation,
// its group of forms). The exact interpreter's cases come from it too.
#define KIC_FUSED_OPERATIONS(Y, X)                                                          \
  Y(X, ADD, KIC_FORMS_ADDITIVE) Y(X, SUB, KIC_FORMS_ADDITIVE) Y(X, MUL, KIC_FORMS_MUL)     \
  Y(X, AND, KIC_FORMS_AND) Y(X, OR, KIC_P4) Y(X, XOR, KIC_P4) Y(X, EQ, KIC_FORMS_COMPARE)  \
  Y(X, NE, KIC_FORMS_COMPARE) Y(X, GE, KIC_FORMS_COMPARE) Y(X, GT, KIC_FORMS_COMPARE)      \
  Y(X, LE, KIC_FORMS_COMPARE) Y(X, LT, KIC_FORMS_COMPARE) Y(X, SHL, KIC_P4)                \
  Y(X, SHR, KIC_P4) Y(X, ASR, KIC_P4) Y(X, WORD_ELEM_ADDR, KIC_P4)                         \
  Y(X, LOAD_WORD_ELEM, KIC_FORMS_WORD_ELEM) Y(X, LOAD_BYTE_ELEM, KIC_FORMS_BYTE_ELEM)
// All that the fast loop fuses: those, and division.
#define KIC_FUSED_ALL(Y, X) KIC_FUSED_OPERATIONS(Y, X) Y(X, DIV, KIC_FORMS_DIV)

// Every fused form, X(operation, left source, right source, result).
#define KIC_FORMS_OF(X, op, forms) forms(X, op)
#define KIC_FUSED(X) KIC_FUSED_ALL(KIC_FORMS_OF, X)

// The slots that are not fused operations: single instructions and the
// general pairs (a push and the store, test or case label that takes it)...
#define KIC_GENERAL_KINDS(X)                                                                 \
  X(UNDECODED) X(SLOW) X(PUSH_V) X(PUSH_K) X(PUSH_L) X(LOAD_ADDR_L) X(STORE_V) X(STORE_L)   \
  X(MOVE_V) X(MOVE_K) X(MOVE_L) X(MOVE_V_TO_L) X(MOVE_K_TO_L) X(MOVE_L_TO_L) X(MOVE_V_RET)  \
  X(MOVE_K_RET) X(MOVE_L_RET) X(STB_S) X(STW_S) X(STB_K) X(STW_K) X(STB_V) X(STW_V)         \
  X(NEG) X(NOT) X(DROP) X(DIV) X(JUMP) X(JUMP_FALSE) X(JZ_V) X(JZ_L) X(CASE_TEST) X(CASE_K) X(CASE_CHAIN) \
  X(FOR_UP_TEST) X(FOR_DOWN_TEST) X(FOR_UP_STEP_V) X(FOR_DOWN_STEP_V) X(FOR_UP_STEP_L)      \
  X(FOR_DOWN_STEP_L) X(CALL) X(CALL_V) X(CALL_K) X(CALL_L) X(CALL_FRAMELESS) X(RETURN)      \
  X(RESERVE) X(ROUTINE)                                                                     \
  KIC_BYTE_STORE_KINDS(X, )
// ... and the idioms: each a whole statement or loop of one shape in one
// slot (decode.cpp shows each shape). `kic run --no-idioms` decodes none.
#define KIC_IDIOM_KINDS(X)                                                                    \
  KIC_BYTE_STORE_KINDS(X, _SF) X(BYTE_STORE_K_ADD_V) X(BYTE_STORE_K_ADD_M) X(ELEMENT2_V)      \
  X(ELEMENT2_M) X(MUL_ADD_V) X(MUL_ADD_M) X(REMAINDER_V) X(REMAINDER_M) KIC_WHILE_KINDS(X, V)  \
  KIC_WHILE_KINDS(X, M)
// A byte element stored, its value a constant (K) or a variable (X), its
// variables all level-0 ones at fixed places (V) or any (M).
#define KIC_BYTE_STORE_KINDS(X, tail)                                                  \
  X(BYTE_STORE_K_V##tail) X(BYTE_STORE_X_V##tail) X(BYTE_STORE_K_M##tail)              \
  X(BYTE_STORE_X_M##tail)
#define KIC_WHILE_KINDS(X, vars)                                                          \
  X(WHILE_EQ_##vars) X(WHILE_NE_##vars) X(WHILE_GE_##vars) X(WHILE_GT_##vars)             \
  X(WHILE_LE_##vars) X(WHILE_LT_##vars)
#define KIC_SIMPLE_KINDS(X) KIC_GENERAL_KINDS(X) KIC_IDIOM_KINDS(X)

enum Kind : int {
#define KIC_KIND_SIMPLE(name) k##name,
  KIC_SIMPLE_KINDS(KIC_KIND_SIMPLE)
#undef KIC_KIND_SIMPLE
#define KIC_KIND_FUSED(op, l, r, out) k##op##_##l##r##_##out,
  KIC_FUSED(KIC_KIND_FUSED)
#undef KIC_KIND_FUSED
  kKinds
};

// The position of each fused operation in the list.
enum Position : int {
#define KIC_POSITION(X, op, forms) kOp##op,
  KIC_FUSED_ALL(KIC_POSITION, _)
#undef KIC_POSITION
  kBinops
};

constexpr int FusedIndex(int position, Source l, Source r, Result out) {
  return ((position * 4 + l) * 4 + r) * kResults + out;
}

// The kind of each fused form, -1 where there is none.
inline constexpr auto kFusedKinds = [] {
  std::array<std::int16_t, kBinops * 4 * 4 * kResults> table{};
  for (auto& kind : table) kind = -1;
#define KIC_TABLE(op, l, r, out) \
  table[FusedIndex(kOp##op, k##l, k##r, k##out)] = k##op##_##l##r##_##out;
  KIC_FUSED(KIC_TABLE)
#undef KIC_TABLE
  return table;
}();

constexpr int FusedKind(int position, Source l, Source r, Result out) {
  return kFusedKinds[FusedIndex(position, l, r, out)];
}

// The position of each opcode among the fused operations, -1 for the others.
inline constexpr auto kPositions = [] {
  std::array<std::int8_t, kova::kShortLoad> table{};
  for (auto& position : table) position = -1;
#define KIC_OPCODE_POSITION(X, op, forms) table[kova::OP_##op] = kOp##op;
  KIC_FUSED_ALL(KIC_OPCODE_POSITION, _)
#undef KIC_OPCODE_POSITION
  return table;
}();

constexpr int BinopPosition(int opcode) {
  return opcode >= 0 && opcode < kova::kShortLoad ? kPositions[opcode] : -1;
}

}  // namespace kic::fused
