// Calls of the five routine kinds, each by an instruction of its own.
#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"
#include "stmt/stmt.h"
#include "symbols/symbols.h"

namespace kova {

namespace {

// Opcode 10's byte holds 2n - 1.
constexpr int kMaxFrameArgs = 128;

// The observer's: the "(", "," or ")" at `offset` of the call of the entry
// `slot` named at `at`; the argument after it, if any, is the current token.
[[gnu::noinline]] void TellSeparator(Context& c, int slot, std::int64_t at, std::int64_t offset,
                                     int index, bool closing) {
  c.Observer->CallSeparatorRead(CallSeparator{StateOf(c, slot), at, offset,
                                              closing ? kNoOrigin : c.TokenStart, index, closing});
}

}  // namespace

// name [ "(" expr { "," expr } ")" ]
void Call(Context& c) {
  // Kept now: the arguments look up names of their own.
  int kind = c.SymKind;
  int level = c.SymLevel;
  Word value = c.SymValue;
  int slot = c.SymIndex;
  std::int64_t at = c.TokenStart;
  NextToken(c);
  int n = 0;
  if (c.TokenCode == '(') {
    do {
      const std::int64_t separator = c.TokenStart;
      NextToken(c);
      if (c.Observer != nullptr) [[unlikely]]
        TellSeparator(c, slot, at, separator, n, false);
      Expr(c);
      ++n;
    } while (c.TokenCode == ',');
    if (c.TokenCode != ')') Error(c, 44);
    if (c.Observer != nullptr) [[unlikely]]
      TellSeparator(c, slot, at, c.TokenStart, n, true);
    NextToken(c);
  }
  switch (kind) {
    case KIND_PROC:
    case KIND_FPROC:
      if (n > kMaxFrameArgs) Error(c, 6);
      if (n > 0) Emit(c, OP_ARGS, 0, 2 * n - 1, FMT_LOW, at);
      if (kind == KIND_PROC) {
        for (OpenProc& open : c.OpenProcs)
          if (open.slot == slot) open.calledWithFrame = true;
      }
      Emit(c, OP_CALL, level + 2, value, FMT_LEVEL_LOC, at);
      return;
    case KIND_INTRINSIC:
      // Intrinsic 12 writes bit-7 strings; zero-terminated ones need 46.
      if (value == 12 + 64 && c.StrMode == 0) value = 46 + 64;
      Emit(c, OP_INTRINSIC, 0, value, FMT_LOW, at);
      return;
    case KIND_FRAMELESS:
      if (n > 0) Error(c, 51);
      Emit(c, OP_CALL_FRAMELESS, 0, value, FMT_LOC, at);
      return;
    default:
      Emit(c, OP_EXTERNAL, 0, value, FMT_WORD, at);
      return;
  }
}

}  // namespace kova
