// The named fields of the fast loop's longer slots (kic/machine.h's Slot,
// kic/fused_forms.h's kinds).
#pragma once

#include <cstdint>

namespace kic::fused {

// What the slots of the longer forms hold, by name. A variable is its
// offset from the frame base of its block's level; in the kinds whose
// variables are all level-0 ones at fixed places (..._V), its address.
struct [[gnu::packed]] Var {
  std::uint16_t at;
  std::uint8_t level;
  friend bool operator==(const Var&, const Var&) = default;
};

// A(I) := X, with A the byte array's variable (holding its base), I the
// index; X a variable, or a constant in `value.at`. The _SF kinds step the
// "for" loop's variable `step` after it; the _ADD kinds store sumLeft +
// sumRight into sumInto after it.
struct [[gnu::packed]] ByteStore {
  Var array, index, value;
  Var step;
  Var sumLeft, sumRight, sumInto;
};

// while TestLeft < TestRight do begin A(K) := X; K := K + I end, or another
// comparison: the body as a byte store with its sum, the test's right
// operand a variable or (rightIsVar 0) a constant in `testRight.at`;
// `testCount` the test's instructions; `inPlace` when the index, the sum's
// left operand and its target are all the tested variable, so that the
// passes can run with it in a register.
struct [[gnu::packed]] WhileLoop {
  ByteStore body;
  Var testLeft, testRight;
  std::uint8_t rightIsVar, testCount, inPlace;
};

// A(I, J) of a two-dimensional word array: rows is the array's variable
// (holding its row vector).
struct [[gnu::packed]] Element2 {
  Var rows, i, j;
};

// Sum + A(I, J) * B(K, L), all word elements.
struct [[gnu::packed]] MulAdd {
  Var sum;
  Element2 left, right;
};

// X - X / Y * Y, the remainder as the language spells it: Y a variable,
// or (yIsConst) a constant in `y.at`.
struct [[gnu::packed]] Remainder {
  Var x, y;
  std::uint8_t yIsConst;
};

}  // namespace kic::fused
