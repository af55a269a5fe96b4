// Run-time expressions: postfix code, left operand first; nothing is folded.
#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"

namespace kova {

// "if" c "the" a "els" b | and { ("!"|"or"|"|"|"xor") and }
void Expr(Context& c) {
  DepthGuard guard(c);
  if (c.TokenCode == TOK_IF) {
    std::int64_t at = c.TokenStart;
    NextToken(c);
    Expr(c);
    std::uint16_t falseJump = c.Loc;
    Emit(c, OP_JUMP_FALSE, 0, 0, FMT_LOC, at);
    if (c.TokenCode != TOK_THE) Error(c, 22);
    NextToken(c);
    Expr(c);
    if (c.TokenCode != TOK_ELS) Error(c, 30);
    std::uint16_t endJump = c.Loc;
    Emit(c, OP_JUMP, 0, 0, FMT_LOC, c.TokenStart);
    FixUp(c, falseJump);
    NextToken(c);
    Expr(c);
    FixUp(c, endJump);
    return;
  }
  ExprAnd(c);
  for (;;) {
    std::int64_t at = c.TokenStart;
    if (c.TokenCode == '!' || c.TokenCode == TOK_OR) {
      NextToken(c);
      ExprAnd(c);
      Emit(c, OP_OR, 0, 0, FMT_NONE, at);
    } else if (c.TokenCode == '|' || c.TokenCode == TOK_XOR) {
      NextToken(c);
      ExprAnd(c);
      Emit(c, OP_XOR, 0, 0, FMT_NONE, at);
    } else {
      return;
    }
  }
}

void ExprAnd(Context& c) {
  ExprRelation(c);
  while (c.TokenCode == '&' || c.TokenCode == TOK_AND) {
    std::int64_t at = c.TokenStart;
    NextToken(c);
    ExprRelation(c);
    Emit(c, OP_AND, 0, 0, FMT_NONE, at);
  }
}

// ("~"|"not") relation | sum [ relop sum ]
void ExprRelation(Context& c) {
  if (c.TokenCode == '~' || c.TokenCode == TOK_NOT) {
    DepthGuard guard(c);
    std::int64_t at = c.TokenStart;
    NextToken(c);
    ExprRelation(c);
    Emit(c, OP_NOT, 0, 0, FMT_NONE, at);
    return;
  }
  ExprSum(c);
  int opcode;
  switch (c.TokenCode) {
    case '=': opcode = OP_EQ; break;
    case '#': opcode = OP_NE; break;
    case TOK_GE: opcode = OP_GE; break;
    case '>': opcode = OP_GT; break;
    case TOK_LE: opcode = OP_LE; break;
    case '<': opcode = OP_LT; break;
    default: return;
  }
  std::int64_t at = c.TokenStart;
  NextToken(c);
  ExprSum(c);
  Emit(c, opcode, 0, 0, FMT_NONE, at);
}

void ExprSum(Context& c) {
  ExprTerm(c);
  for (;;) {
    int opcode;
    if (c.TokenCode == '+') opcode = OP_ADD;
    else if (c.TokenCode == '-') opcode = OP_SUB;
    else return;
    std::int64_t at = c.TokenStart;
    NextToken(c);
    ExprTerm(c);
    Emit(c, opcode, 0, 0, FMT_NONE, at);
  }
}

void ExprTerm(Context& c) {
  ExprShift(c);
  for (;;) {
    int opcode;
    if (c.TokenCode == '*') opcode = OP_MUL;
    else if (c.TokenCode == '/') opcode = OP_DIV;
    else return;
    std::int64_t at = c.TokenStart;
    NextToken(c);
    ExprShift(c);
    Emit(c, opcode, 0, 0, FMT_NONE, at);
  }
}

void ExprShift(Context& c) {
  ExprUnary(c);
  int opcode;
  switch (c.TokenCode) {
    case TOK_SHL: opcode = OP_SHL; break;
    case TOK_SHR: opcode = OP_SHR; break;
    case TOK_ASR: opcode = OP_ASR; break;
    default: return;
  }
  std::int64_t at = c.TokenStart;
  NextToken(c);
  ExprUnary(c);
  Emit(c, opcode, 0, 0, FMT_NONE, at);
}

// { "+" } ( "-" unary | operand )
void ExprUnary(Context& c) {
  while (c.TokenCode == '+') NextToken(c);
  if (c.TokenCode == '-') {
    DepthGuard guard(c);
    std::int64_t at = c.TokenStart;
    NextToken(c);
    ExprUnary(c);
    Emit(c, OP_NEG, 0, 0, FMT_NONE, at);
    return;
  }
  switch (c.TokenClass) {
    case TK_SPECIAL:
      return Factor(c);
    case TK_NUMBER:
      EmitConst(c, c.TokenValue, c.TokenStart);
      NextToken(c);
      return;
    default:
      return NameFactor(c);
  }
}

}  // namespace kova
