// Declaration lists. Only variable lists write code: arrays are set up when
// the block is entered, and plain variables' frame space is reserved in pieces.
#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"
#include "symbols/symbols.h"

namespace kova {

// ("int" | "cha" | "add") name [ "(" dim { "," dim } ")" ] { [","] name ... } ";"
void VarDecl(Context& c, BlockState& b, int kind) {
  NextToken(c);
  if (c.TokenClass != TK_NAME) Error(c, 45);
  c.FramelessFlag = false;
  while (c.TokenClass == TK_NAME) {
    const std::int64_t at = c.TokenStart;
    const int slot = c.SymCount;
    Insert(c, CurrentName(c), kind, c.Level, static_cast<Word>(b.NextOffset));
    std::uint16_t off = b.NextOffset;
    b.NextOffset += 2;
    b.PendingBytes += 2;
    std::uint16_t mult = 2;
    int e = kind == KIND_CHARVAR ? 1 : 2;
    NextToken(c);
    if (c.TokenCode == '(') {
      // The variables so far, the array's own word included, are reserved
      // before the array takes its storage behind them.
      if (b.PendingBytes != 0) {
        Emit(c, OP_RESERVE, 0, static_cast<Word>(b.PendingBytes), FMT_WORD, at);
        b.PendingBytes = 0;
      }
      int count = 0;
      for (;;) {
        NextToken(c);
        std::int64_t dimensionAt = c.TokenStart;
        ConstExpr(c);
        Word d = c.TokenValue;
        EmitConst(c, d, dimensionAt);
        if (c.Observer != nullptr)
          c.Observer->ArrayBound(StateOf(c, slot), count, static_cast<std::uint16_t>(d));
        ++count;
        // Sizes wrap at 16 bits; the product is formed unsigned so that it
        // wraps instead of overflowing.
        const unsigned dimension = static_cast<std::uint16_t>(d);
        if (c.TokenCode == ',') {
          mult = static_cast<std::uint16_t>(mult * dimension);
          b.NextOffset += mult;
          continue;
        }
        if (e == 1) mult = static_cast<std::uint16_t>(mult >> 1);
        mult = static_cast<std::uint16_t>(mult * dimension);
        b.NextOffset += mult;
        break;
      }
      if (c.TokenCode != ')') Error(c, 44);
      NextToken(c);
      EmitConst(c, static_cast<Word>(count), at);
      EmitConst(c, static_cast<Word>(e), at);
      Emit(c, OP_LOAD_ADDR, c.Level, static_cast<Word>(off), FMT_LEVEL_WORD, at);
      Emit(c, OP_ARRAY_SETUP, 0, 0, FMT_NONE, at);
    }
    if (c.TokenCode == ',') NextToken(c);
  }
  if (c.TokenCode != ';') Error(c, 41);
  NextToken(c);
}

// "def" name [ "=" constexpr ] { [","] name [ "=" constexpr ] } ";"
// Names without a value count on from the last one.
void DefDecl(Context& c) {
  NextToken(c);
  Word n = 0;
  if (c.TokenClass != TK_NAME) Error(c, 45);
  while (c.TokenClass == TK_NAME) {
    const Name name = CurrentName(c);
    NextToken(c);
    if (c.TokenCode != '=') {
      Insert(c, name, KIND_CONST, c.Level, n);
      n = static_cast<Word>(n + 1);
    } else {
      // The name exists, with a provisional value, while its expression is read.
      int slot = c.SymCount;
      Insert(c, name, KIND_CONST, c.Level, c.TokenValue);
      NextToken(c);
      ConstExpr(c);
      c.SymValues[slot] = c.TokenValue;
      n = static_cast<Word>(c.TokenValue + 1);
    }
    if (c.TokenCode == ',') NextToken(c);
  }
  if (c.TokenCode != ';') Error(c, 41);
  NextToken(c);
}

namespace {

// The common shape of "cod" and "ext": name [params] "=" signed-constant.
void RoutineDecl(Context& c, bool intrinsic) {
  NextToken(c);
  if (c.TokenCode == TOK_INT) NextToken(c);
  if (intrinsic && c.TokenClass != TK_NAME) Error(c, 45);
  while (c.TokenClass == TK_NAME) {
    const Name name = CurrentName(c);
    NextToken(c);
    SkipParams(c);
    if (c.TokenCode != '=') Error(c, 40);
    NextToken(c);
    SignedConst(c);
    Word n = c.TokenValue;
    if (intrinsic) {
      if (n < 0 || n > 63) Error(c, 7);
      Insert(c, name, KIND_INTRINSIC, c.Level, static_cast<Word>(n + 64));
    } else {
      // Externals are numbered for the whole program: their level is 0.
      Insert(c, name, KIND_EXTERNAL, 0, n);
    }
    NextToken(c);
    if (c.TokenCode == ',') NextToken(c);
  }
  if (c.TokenCode != ';') Error(c, 41);
  NextToken(c);
}

}  // namespace

void CodeDecl(Context& c) { RoutineDecl(c, true); }

void ExtDecl(Context& c) { RoutineDecl(c, false); }

// A parameter list is passed over unread, character by character; it must
// close on its own line.
void SkipParams(Context& c) {
  if (c.TokenCode != '(') return;
  while (c.CurChar != ')') {
    if (c.CurChar == 13) Error(c, 44);
    NextChar(c);
  }
  NextChar(c);
  NextToken(c);
}

}  // namespace kova
