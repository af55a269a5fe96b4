// Operands: variables and elements, named constants, addresses, port reads,
// inline strings and tables, and function results.
#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"
#include "frontend/lexer_fast.h"
#include "stmt/stmt.h"
#include "symbols/symbols.h"

namespace kova {

namespace {

// Inline data is jumped over; its location is the operand's value.
template <typename WriteData>
void InlineData(Context& c, WriteData write) {
  std::int64_t origin = c.TokenStart;
  std::uint16_t overJump = c.Loc;
  Emit(c, OP_JUMP, 0, 0, FMT_LOC, origin);
  std::uint16_t at = write(c);
  FixUp(c, overJump);
  Emit(c, OP_CONST, 0, static_cast<Word>(at), FMT_LOC, origin);
  NextToken(c);
}

// ("add" | "@") name [ "(" expr { "," expr } ")" ]
void AddressFactor(Context& c) {
  NextToken(c);
  if (c.TokenClass != TK_NAME) Error(c, 45);
  Lookup(c);
  if (c.SymKind == KIND_NONE) Error(c, 10);
  if (c.SymKind != KIND_CHARVAR && c.SymKind != KIND_INTVAR) Error(c, 43);
  // Kept now: a directive after the name may look up other names.
  int kind = c.SymKind;
  int level = c.SymLevel;
  Word offset = c.SymValue;
  std::int64_t at = c.TokenStart;
  NextToken(c);
  if (c.TokenCode != '(') {
    Emit(c, OP_LOAD_ADDR, level, offset, FMT_LEVEL_WORD, at);
    return;
  }
  Emit(c, OP_LOAD, level, offset, FMT_LEVEL_WORD, at);
  NextToken(c);
  Expr(c);
  while (c.TokenCode == ',') {
    Emit(c, OP_LOAD_WORD_ELEM, 0, 0, FMT_NONE, at);
    NextToken(c);
    Expr(c);
  }
  Emit(c, kind == KIND_INTVAR ? OP_WORD_ELEM_ADDR : OP_ADD, 0, 0, FMT_NONE, at);
  if (c.TokenCode != ')') Error(c, 44);
  NextToken(c);
}

}  // namespace

void Factor(Context& c) {
  switch (c.TokenCode) {
    case '(':
      NextToken(c);
      Expr(c);
      if (c.TokenCode != ')') Error(c, 44);
      NextToken(c);
      return;
    case TOK_QUOTE:
      return InlineData(c, StringLiteral);
    case '[':
      return InlineData(c, ConstTable);
    case TOK_ADD:
    case '@':
      return AddressFactor(c);
    case TOK_POR: {
      std::int64_t at = c.TokenStart;
      NextToken(c);
      if (c.TokenCode != '(') Error(c, 39);
      NextToken(c);
      Expr(c);
      Emit(c, OP_INTRINSIC, 0, 63 + 64, FMT_LOW, at);
      if (c.TokenCode != ')') Error(c, 44);
      NextToken(c);
      return;
    }
    default:
      Error(c, 26);
  }
}

void NameFactor(Context& c) {
  Lookup(c);
  int kind = c.SymKind;
  const int slot = c.SymIndex;  // the observer's: the subscripts' lookups move SymIndex
  std::int64_t at = c.TokenStart;
  switch (kind) {
    case KIND_NONE:
      Error(c, 10);
    case KIND_CHARVAR:
    case KIND_INTVAR:
      Emit(c, OP_LOAD, c.SymLevel, c.SymValue, FMT_LEVEL_WORD, at);
      NextTokenHere(c);
      if (c.TokenCode != '(') return;
      // Every subscript but the last selects the next row's address.
      for (int dimension = 0;; ++dimension) {
        NextToken(c);
        const std::int64_t subscriptAt = c.TokenStart;
        const std::uint16_t subscriptLoc = c.Loc;
        Expr(c);
        if (c.Observer != nullptr)
          c.Observer->Subscript(StateOf(c, slot), dimension, subscriptAt, subscriptLoc);
        if (c.TokenCode != ',') break;
        Emit(c, OP_LOAD_WORD_ELEM, 0, 0, FMT_NONE, at);
      }
      if (c.TokenCode != ')') Error(c, 44);
      NextToken(c);
      Emit(c, kind == KIND_INTVAR ? OP_LOAD_WORD_ELEM : OP_LOAD_BYTE_ELEM, 0, 0, FMT_NONE, at);
      return;
    case KIND_CONST:
      EmitConst(c, c.SymValue, at);
      NextTokenHere(c);
      return;
    default:
      Call(c);
      // Procedures of the program hand their result back in the result word.
      if (kind <= KIND_FRAMELESS) Emit(c, OP_LOAD, 0, 0, FMT_LEVEL_WORD, at);
      return;
  }
}

}  // namespace kova
