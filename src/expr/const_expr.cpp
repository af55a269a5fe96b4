// Constant expressions: the run-time ladder of operators, evaluated on 16
// bits while the tokens are read. Each level reads its operand's value from
// TokenValue after the operand's last token has been passed.
#include "expr/expr.h"
#include "frontend/frontend.h"
#include "symbols/symbols.h"

namespace kova {

namespace {

// Operands are promoted to int, so the full result exists before it is cut to 16 bits: 32767 + 1
// gives 32768, which becomes -32768.
Word Wrap(int v) { return static_cast<Word>(v); }

// Accepts the same codes as the switch in ConstRelation; one added only here would compare as
// false.
bool IsRelation(int code) {
  return code == '=' || code == '#' || code == '<' || code == '>' || code == TOK_GE ||
         code == TOK_LE;
}

}  // namespace

// "if" c "the" a "els" b | and { ("!"|"or"|"|"|"xor") and }
void ConstExpr(Context& c) {
  DepthGuard guard(c);
  if (c.TokenCode == TOK_IF) {
    NextToken(c);
    ConstExpr(c);
    // Copied now, because the next ConstExpr overwrites TokenValue.
    Word condition = c.TokenValue;
    if (c.TokenCode != TOK_THE) Error(c, 22);
    NextToken(c);
    ConstExpr(c);
    Word thenValue = c.TokenValue;
    if (c.TokenCode != TOK_ELS) Error(c, 30);
    NextToken(c);
    ConstExpr(c);
    // Both branches have been evaluated by now, so a zero divisor in the one not chosen still
    // raises error 73. With a zero condition, TokenValue already holds the "els" value.
    if (condition != 0) c.TokenValue = thenValue;
    return;
  }
  ConstAnd(c);
  Word left = c.TokenValue;
  for (;;) {
    if (c.TokenCode == '!' || c.TokenCode == TOK_OR) {
      NextToken(c);
      ConstAnd(c);
      left = Wrap(left | c.TokenValue);
    } else if (c.TokenCode == '|' || c.TokenCode == TOK_XOR) {
      NextToken(c);
      ConstAnd(c);
      left = Wrap(left ^ c.TokenValue);
    } else {
      break;
    }
  }
  c.TokenValue = left;
}

// Bitwise, yet it serves for truth values too, since a relation yields -1 or 0: 5 & -1 is 5, 5 & 0
// is 0.
void ConstAnd(Context& c) {
  ConstRelation(c);
  Word left = c.TokenValue;
  while (c.TokenCode == '&' || c.TokenCode == TOK_AND) {
    NextToken(c);
    ConstRelation(c);
    left = Wrap(left & c.TokenValue);
  }
  c.TokenValue = left;
}

// ("~"|"not") relation | sum [ relop sum ]
void ConstRelation(Context& c) {
  if (c.TokenCode == '~' || c.TokenCode == TOK_NOT) {
    DepthGuard guard(c);
    NextToken(c);
    ConstRelation(c);
    // The operand is a whole relation: "~1=1" is ~(-1), which is 0.
    c.TokenValue = Wrap(~c.TokenValue);
    return;
  }
  ConstSum(c);
  Word left = c.TokenValue;
  // Saved because NextToken replaces TokenCode. Only one relation is taken here; a second one is
  // left for the caller to meet.
  int op = c.TokenCode;
  if (!IsRelation(op)) {
    c.TokenValue = left;
    return;
  }
  NextToken(c);
  ConstSum(c);
  Word right = c.TokenValue;
  bool holds = false;
  switch (op) {
    case '=': holds = left == right; break;
    case '#': holds = left != right; break;
    case '<': holds = left < right; break;
    case '>': holds = left > right; break;
    case TOK_GE: holds = left >= right; break;
    case TOK_LE: holds = left <= right; break;
  }
  c.TokenValue = holds ? -1 : 0;
}

void ConstSum(Context& c) {
  ConstTerm(c);
  Word left = c.TokenValue;
  // Looping on `left` groups from the left: 10-3-2 is 7-2, which is 5.
  for (;;) {
    if (c.TokenCode == '+') {
      NextToken(c);
      ConstTerm(c);
      left = Wrap(left + c.TokenValue);
    } else if (c.TokenCode == '-') {
      NextToken(c);
      ConstTerm(c);
      left = Wrap(left - c.TokenValue);
    } else {
      break;
    }
  }
  c.TokenValue = left;
}

void ConstTerm(Context& c) {
  ConstShift(c);
  Word left = c.TokenValue;
  for (;;) {
    if (c.TokenCode == '*') {
      NextToken(c);
      ConstShift(c);
      left = Wrap(left * c.TokenValue);
    } else if (c.TokenCode == '/') {
      NextToken(c);
      ConstShift(c);
      Word divisor = c.TokenValue;
      if (divisor == 0) Error(c, 73);
      // -32768 / -1 wraps to -32768 like every other 16-bit result.
      left = Wrap(left / divisor);
    } else {
      break;
    }
  }
  c.TokenValue = left;
}

// primary [ ("<<"|">>"|"->>") primary ]; the count is unsigned, and 16 or
// more shifts every bit out.
void ConstShift(Context& c) {
  ConstPrimary(c);
  Word value = c.TokenValue;
  int op = c.TokenCode;
  if (op != TOK_SHL && op != TOK_SHR && op != TOK_ASR) {
    c.TokenValue = value;
    return;
  }
  NextToken(c);
  ConstPrimary(c);
  // A count of -1 reads as 65535 and so falls under the "16 or more" case.
  unsigned count = static_cast<std::uint16_t>(c.TokenValue);
  // The unsigned copy makes ">>" fill with zeros, while "->>" shifts the signed `value`: -2 gives
  // 32767 by ">> 1" but -1 by "->> 1".
  unsigned bits = static_cast<std::uint16_t>(value);
  Word result;
  if (op == TOK_SHL) {
    result = count >= 16 ? 0 : Wrap(static_cast<int>((bits << count) & 0xFFFF));
  } else if (op == TOK_SHR) {
    result = count >= 16 ? 0 : Wrap(static_cast<int>(bits >> count));
  } else {
    result = count >= 16 ? (value < 0 ? -1 : 0) : Wrap(value >> count);
  }
  c.TokenValue = result;
}

void ConstPrimary(Context& c) {
  if (c.TokenCode == '(') {
    NextToken(c);
    ConstExpr(c);
    if (c.TokenCode != ')') Error(c, 44);
  } else {
    SignedConst(c);
  }
  // Both branches stop on their last token, ")" or the number or name, so one step passes either.
  // The caller then finds its operator in TokenCode.
  NextToken(c);
}

// ["+"] ["-"] (number | constant-name); the number or name stays current.
void SignedConst(Context& c) {
  // The signs belong to the primary and bind tighter than any operator: "-1<<3" is (-1)<<3, or -8.
  // The order is fixed: "+-5" is taken, "-+5" ends in error 42.
  if (c.TokenCode == '+') NextToken(c);
  bool negate = false;
  if (c.TokenCode == '-') {
    negate = true;
    NextToken(c);
  }
  Word value;
  if (c.TokenClass == TK_NUMBER) {
    value = c.TokenValue;
  } else if (c.TokenClass == TK_NAME) {
    Lookup(c);
    if (c.SymKind != KIND_CONST) Error(c, 42);
    value = c.SymValue;
  } else {
    Error(c, 42);
  }
  c.TokenValue = negate ? Wrap(-value) : value;
}

}  // namespace kova
