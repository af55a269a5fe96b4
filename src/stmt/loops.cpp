// "loo" with its quits, and the counting "for". A quit's target lies ahead, so
// its jump waits in the quit table until its loop ends.
#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"
#include "stmt/stmt.h"
#include "symbols/symbols.h"

namespace kova {

// "loo" statement
void LoopStatement(Context& c) {
  int quitsBefore = c.QuitCount;
  std::int64_t at = c.TokenStart;
  NextToken(c);
  std::uint16_t top = c.Loc;
  Statement(c, c.HeldCount);
  Emit(c, OP_JUMP, 0, static_cast<Word>(top), FMT_LOC, at);
  c.NoWayOn = c.QuitCount == quitsBefore;  // only a quit of its own leads past it
  while (c.QuitCount > quitsBefore) {
    --c.QuitCount;
    FixUp(c, static_cast<std::uint16_t>(c.QuitStack[c.QuitCount]));
  }
}

// "qui": drops what was held since the innermost loop began, then jumps out.
void QuitStatement(Context& c, int LoopBase) {
  std::int64_t at = c.TokenStart;
  for (int i = LoopBase; i < c.HeldCount; ++i) Emit(c, OP_DROP, 0, 0, FMT_NONE, at);
  if (c.QuitCount >= kMaxQuits) Error(c, 4);
  c.QuitStack[c.QuitCount++] = static_cast<Word>(c.Loc);
  Emit(c, OP_JUMP, 0, 0, FMT_LOC, at);
  NextToken(c);
  c.NoWayOn = true;
}

// "for" name ":=" initial ("to" | "," | "dow") limit "do" statement
// The limit stays on the stack while the body runs.
void ForStatement(Context& c, int LoopBase) {
  std::int64_t at = c.TokenStart;
  NextToken(c);
  if (c.TokenClass != TK_NAME) Error(c, 33);
  std::int64_t name = c.TokenStart;
  Lookup(c);
  if (c.SymKind == KIND_NONE) Error(c, 10);
  if (c.SymKind != KIND_CHARVAR && c.SymKind != KIND_INTVAR) Error(c, 43);
  const int slot = c.SymIndex;  // the observer's: the first value's lookups move SymIndex
  int level = c.SymLevel;
  Word offset = c.SymValue;
  NextToken(c);
  if (c.TokenCode != TOK_ASSIGN) Error(c, 21);
  NextToken(c);
  Expr(c);
  Emit(c, OP_STORE, level, offset, FMT_LEVEL_WORD, name);
  if (c.Observer != nullptr) [[unlikely]]
    c.Observer->Stored(StateOf(c, slot), name, false);
  bool up;
  if (c.TokenCode == TOK_TO || c.TokenCode == ',') up = true;
  else if (c.TokenCode == TOK_DOW) up = false;
  else Error(c, 24);
  NextToken(c);
  Expr(c);
  if (c.TokenCode != TOK_DO) Error(c, 23);
  Emit(c, OP_LOAD, level, offset, FMT_LEVEL_WORD, name);
  std::uint16_t test = c.Loc;
  Emit(c, up ? OP_FOR_UP_TEST : OP_FOR_DOWN_TEST, 0, 0, FMT_LOC, at);
  NextToken(c);
  ++c.HeldCount;
  Statement(c, LoopBase);
  --c.HeldCount;
  Emit(c, up ? OP_FOR_UP_STEP : OP_FOR_DOWN_STEP, level, offset, FMT_LEVEL_WORD, name);
  Emit(c, OP_JUMP, 0, static_cast<Word>(test), FMT_LOC, at);
  FixUp(c, test);
  c.NoWayOn = false;  // the body may never run
}

}  // namespace kova
