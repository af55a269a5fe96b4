// Assignments to variables, elements and ports, and call statements.
#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"
#include "stmt/stmt.h"
#include "symbols/symbols.h"

namespace kova {

// Compiles a statement that starts with a name or "por". The kind found by Lookup picks the path:
// routines go to Call, plain variables are stored by level and offset, and subscripted ones get an
// element address worked out on the stack. Each assignment passes through AssignedValue before its
// storing instruction is emitted.
void AssignedValue(Context& c) {
  if (c.TokenCode != TOK_ASSIGN) Error(c, 21);
  NextToken(c);
  Expr(c);
}

// "por" "(" port ")" ":=" value | name [ "(" subscripts ")" ] ":=" value | call
// The target's address (or the port) is computed before the value.
void Assignment(Context& c) {
  std::int64_t at = c.TokenStart;
  if (c.TokenCode == TOK_POR) {
    NextToken(c);
    if (c.TokenCode != '(') Error(c, 39);
    NextToken(c);
    Expr(c);
    if (c.TokenCode != ')') Error(c, 44);
    NextToken(c);
    AssignedValue(c);
    // Intrinsic numbers carry an added 64, as RoutineDecl enters them, so 62 goes out as 126.
    Emit(c, OP_INTRINSIC, 0, 62 + 64, FMT_LOW, at);
    return;
  }
  if (c.TokenClass != TK_NAME) Error(c, 20);
  Lookup(c);
  int kind = c.SymKind;
  if (kind == KIND_NONE) Error(c, 10);
  // Relies on the numbering of the kinds: routines are 4 to 8, above variables and constants.
  if (kind >= KIND_PROC) {
    Call(c);
    return;
  }
  if (kind == KIND_CONST) Error(c, 21);
  const int slot = c.SymIndex;  // the observer's: the value's lookups move SymIndex
  int level = c.SymLevel;
  Word offset = c.SymValue;
  NextToken(c);
  if (c.TokenCode != '(') {
    AssignedValue(c);
    Emit(c, OP_STORE, level, offset, FMT_LEVEL_WORD, at);
    if (c.Observer != nullptr) [[unlikely]]
      c.Observer->Stored(StateOf(c, slot), at, false);
    return;
  }
  Emit(c, OP_LOAD, level, offset, FMT_LEVEL_WORD, at);
  for (int dimension = 0;; ++dimension) {
    // For a(i,j), the word that i selects becomes the base for j; the last subscript waits for the
    // element address step after the loop.
    if (dimension > 0) Emit(c, OP_LOAD_WORD_ELEM, 0, 0, FMT_NONE, at);
    NextToken(c);
    const std::int64_t subscriptAt = c.TokenStart;
    const std::uint16_t subscriptLoc = c.Loc;
    Expr(c);
    if (c.Observer != nullptr)
      c.Observer->Subscript(StateOf(c, slot), dimension, subscriptAt, subscriptLoc);
    if (c.TokenCode != ',') break;
  }
  if (c.TokenCode != ')') Error(c, 44);
  NextToken(c);
  bool words = kind == KIND_INTVAR;
  Emit(c, words ? OP_WORD_ELEM_ADDR : OP_ADD, 0, 0, FMT_NONE, at);
  AssignedValue(c);
  Emit(c, words ? OP_STORE_WORD_AT : OP_STORE_BYTE_AT, 0, 0, FMT_NONE, at);
  if (c.Observer != nullptr) [[unlikely]]
    c.Observer->Stored(StateOf(c, slot), at, true);
}

}  // namespace kova
