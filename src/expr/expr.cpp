// Run-time expressions: postfix code, left operand first; nothing is folded.
//
// Two forms of the same grammar: the ladder of one procedure per level
// (ExprAnd down to ExprUnary), as the language's rules are written, and
// precedence climbing, which takes an operand's operators in one loop
// instead of eight calls. The reference path compiles through the ladder;
// both must emit the same code.
#include <array>

#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"
#include "frontend/lexer_fast.h"

namespace kova {

namespace {

// The binary operators by level, lowest first; relations and shifts take
// one operator of their level only.
enum Level : std::uint8_t {
  kNoOperator = 0,
  kOrLevel = 1,     // "!" "or" "|" "xor"
  kAndLevel = 2,    // "&" "and"
  kRelationLevel = 3,
  kSumLevel = 4,
  kTermLevel = 5,
  kShiftLevel = 6,
  kOperandLevel = 7,
};

struct Operator {
  std::uint8_t level;
  std::uint8_t opcode;
};

// Operators of one character by table; the rest are words or of two or
// three characters, whose codes lie above 127.
constexpr std::array<Operator, 128> MakeCharOperators() {
  std::array<Operator, 128> table{};
  table['!'] = {kOrLevel, OP_OR};
  table['|'] = {kOrLevel, OP_XOR};
  table['&'] = {kAndLevel, OP_AND};
  table['='] = {kRelationLevel, OP_EQ};
  table['#'] = {kRelationLevel, OP_NE};
  table['>'] = {kRelationLevel, OP_GT};
  table['<'] = {kRelationLevel, OP_LT};
  table['+'] = {kSumLevel, OP_ADD};
  table['-'] = {kSumLevel, OP_SUB};
  table['*'] = {kTermLevel, OP_MUL};
  table['/'] = {kTermLevel, OP_DIV};
  return table;
}
constexpr std::array<Operator, 128> kCharOperators = MakeCharOperators();

inline Operator BinaryOperator(int code) {
  if (code < 128) [[likely]]
    return kCharOperators[code];
  switch (code) {
    case TOK_OR: return {kOrLevel, OP_OR};
    case TOK_XOR: return {kOrLevel, OP_XOR};
    case TOK_AND: return {kAndLevel, OP_AND};
    case TOK_GE: return {kRelationLevel, OP_GE};
    case TOK_LE: return {kRelationLevel, OP_LE};
    case TOK_SHL: return {kShiftLevel, OP_SHL};
    case TOK_SHR: return {kShiftLevel, OP_SHR};
    case TOK_ASR: return {kShiftLevel, OP_ASR};
    default: return {kNoOperator, 0};
  }
}

constexpr bool TakesOne(int level) { return level == kRelationLevel || level == kShiftLevel; }

// An operand with its prefixes, as ExprUnary compiles it; names and numbers,
// most operands, are known by their class before any test of a code.
inline void Operand(Context& c) {
  if (c.TokenClass == TK_NAME) [[likely]]
    return NameFactor(c);
  if (c.TokenClass == TK_NUMBER) {
    EmitConst(c, c.TokenValue, c.TokenStart);
    NextTokenHere(c);
    return;
  }
  ExprUnary(c);
}

void Climb(Context& c, int lowest);

// The operators from level `lowest` up on the operand in front, as the
// ladder entered at that level would take them. `left` is the level of the
// last operator applied to the operand so far: a relation or a shift takes
// no second operator of its level, so an operand made by one ends there.
void ClimbOn(Context& c, int lowest, int left) {
  for (;;) {
    const Operator op = BinaryOperator(c.TokenCode);
    if (op.level < lowest) return;
    if (TakesOne(op.level) ? left <= op.level : left < op.level) return;
    const std::int64_t at = c.TokenStart;
    NextTokenHere(c);
    // The right operand with the operators above this one's level: most
    // often a plain operand that none follows, taken here without a call.
    const int inner = op.level + 1;
    if (inner <= kRelationLevel && (c.TokenCode == '~' || c.TokenCode == TOK_NOT)) {
      Climb(c, inner);
    } else {
      Operand(c);
      if (BinaryOperator(c.TokenCode).level >= inner) ClimbOn(c, inner, kOperandLevel);
    }
    Emit(c, op.opcode, 0, 0, FMT_NONE, at);
    left = op.level;
  }
}

// An operand and the operators from level `lowest` up.
void Climb(Context& c, int lowest) {
  if (lowest <= kRelationLevel && (c.TokenCode == '~' || c.TokenCode == TOK_NOT)) {
    {
      // "~" relation, where the ladder enters ExprRelation.
      DepthGuard guard(c);
      const std::int64_t at = c.TokenStart;
      NextToken(c);
      Climb(c, kRelationLevel);
      Emit(c, OP_NOT, 0, 0, FMT_NONE, at);
    }
    return ClimbOn(c, lowest, kRelationLevel);
  }
  Operand(c);
  ClimbOn(c, lowest, kOperandLevel);
}

// "if" c "the" a "els" b | and { ("!"|"or"|"|"|"xor") and }
[[gnu::always_inline]] inline void ExprOf(Context& c) {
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
  if (!c.Reference) [[likely]]
    return Climb(c, kOrLevel);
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

}  // namespace

void Expr(Context& c) {
  DepthGuard guard(c);
  if (c.Observer == nullptr) [[likely]]
    return ExprOf(c);
  const std::int64_t from = c.TokenStart;
  ExprOf(c);
  c.Observer->ConstructRead(Construct::kExpression, from, c.PrevTokenStart);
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
