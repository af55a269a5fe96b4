// The statement compiler: dispatch on the first token, lists, "if", "whi",
// "rep", "ret", "exi" and the empty statement.
#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"
#include "stmt/stmt.h"

namespace kova {

// Compiles statements in one pass: Statement picks a handler by the current token, and handlers
// call Statement again for nested bodies, emitting code at c.Loc as they read. A handler is
// entered on its own first token and leaves the first token it did not use in c.TokenCode, which
// is how a list sees its ";" and "if" its "els". Forward jumps go out with target 0 and are
// patched by FixUp when their target is reached; backward jumps use a location saved earlier.
bool IsStatementEnder(int code) {
  switch (code) {
    case TOK_ELS: case TOK_OTH: case ';': case ']': case TOK_END: case TOK_UNT:
      return true;
    default:
      return false;
  }
}

namespace {

// The observer's: a statement that began with the token `first` at `from`
// was read whole.
[[gnu::noinline]] void TellStatement(Context& c, int first, std::int64_t from) {
  Construct what = Construct::kSimple;
  switch (first) {
    case TOK_BEG:
    case '[':
      what = Construct::kList;
      break;
    case TOK_CAS:
      what = Construct::kCase;
      break;
    case TOK_QUI:
      what = Construct::kQuit;
      break;
    case TOK_IF:
      what = Construct::kIf;
      break;
    case TOK_REP:
      what = Construct::kRepeat;
      break;
    case TOK_WHI:
      what = Construct::kWhile;
      break;
    case TOK_RET:
      what = Construct::kReturn;
      break;
    case TOK_LOO:
      what = Construct::kLoop;
      break;
    case TOK_FOR:
      what = Construct::kFor;
      break;
    case TOK_EXI:
      what = Construct::kExit;
      break;
    default:
      break;
  }
  c.Observer->ConstructRead(what, from, c.PrevTokenStart);
}

}  // namespace

void Statement(Context& c, int LoopBase) {
  DepthGuard guard(c);
  const int first = c.TokenCode;  // for the observer
  const std::int64_t from = c.TokenStart;
  if (c.Observer != nullptr) [[unlikely]] c.Observer->Statement(c.Loc, c.TokenStart);
  c.NoWayOn = false;
  switch (c.TokenCode) {
    case TOK_BEG:
    case '[':
      StatementList(c, LoopBase);
      break;
    case TOK_CAS:
      CaseStatement(c, LoopBase);
      break;
    case TOK_QUI:
      QuitStatement(c, LoopBase);
      break;
    case TOK_IF:
      IfStatement(c, LoopBase);
      break;
    case TOK_REP:
      RepeatStatement(c, LoopBase);
      break;
    case TOK_WHI:
      WhileStatement(c, LoopBase);
      break;
    case TOK_RET:
      ReturnStatement(c);
      break;
    case TOK_LOO:
      LoopStatement(c);
      break;
    case TOK_FOR:
      ForStatement(c, LoopBase);
      break;
    case TOK_EXI:
      ExitStatement(c);
      break;
    case TOK_EOF:
      return;  // the empty statement
    default:
      if (IsStatementEnder(c.TokenCode)) return;
      Assignment(c);
  }
  if (c.Observer != nullptr) [[unlikely]]
    TellStatement(c, first, from);
}

// ("beg" | "[") statement { ";" statement } ("end" | "]")
void StatementList(Context& c, int LoopBase) {
  const OpenList open(c);  // for the note when the source ends inside
  NextToken(c);
  bool noWayOn = false;
  std::int64_t unreachable = -1;  // the first statement after one with no way on
  for (;;) {
    if (c.TokenCode == TOK_ELS) Error(c, 52);
    if (c.TokenCode == TOK_OTH) Error(c, 53);
    if (noWayOn && unreachable < 0 && !IsStatementEnder(c.TokenCode)) unreachable = c.TokenStart;
    Statement(c, LoopBase);
    noWayOn = noWayOn || c.NoWayOn;
    if (c.TokenCode == ';') {
      NextToken(c);
      continue;
    }
    if (c.TokenCode == TOK_END || c.TokenCode == ']') {
      if (unreachable >= 0 && c.Observer != nullptr)
        c.Observer->Unreachable(unreachable, c.PrevTokenStart);
      NextToken(c);
      c.NoWayOn = noWayOn;
      return;
    }
    if (c.TokenCode == TOK_EOF) Error(c, 62);
    Error(c, 41);
  }
}

// "if" condition "the" statement [ "els" statement ]
void IfStatement(Context& c, int LoopBase) {
  std::int64_t at = c.TokenStart;
  NextToken(c);
  Expr(c);
  std::uint16_t falseJump = c.Loc;
  Emit(c, OP_JUMP_FALSE, 0, 0, FMT_LOC, at);
  if (c.TokenCode != TOK_THE) Error(c, 22);
  NextToken(c);
  Statement(c, LoopBase);
  bool noWayOn = false;  // without an else-part, a false condition goes on
  if (c.TokenCode == TOK_ELS) {
    const bool thenPart = c.NoWayOn;
    std::uint16_t endJump = c.Loc;
    Emit(c, OP_JUMP, 0, 0, FMT_LOC, c.TokenStart);  // for the "els"
    FixUp(c, falseJump);  // a false condition lands on the else-part
    falseJump = endJump;
    NextToken(c);
    Statement(c, LoopBase);
    noWayOn = thenPart && c.NoWayOn;
  }
  FixUp(c, falseJump);
  c.NoWayOn = noWayOn;
}

// "whi" condition "do" statement
void WhileStatement(Context& c, int LoopBase) {
  std::int64_t at = c.TokenStart;
  NextToken(c);
  std::uint16_t top = c.Loc;
  Expr(c);
  std::uint16_t exitJump = c.Loc;
  Emit(c, OP_JUMP_FALSE, 0, 0, FMT_LOC, at);
  if (c.TokenCode != TOK_DO) Error(c, 23);
  NextToken(c);
  Statement(c, LoopBase);
  Emit(c, OP_JUMP, 0, static_cast<Word>(top), FMT_LOC, at);
  FixUp(c, exitJump);
  c.NoWayOn = false;  // the condition may be false at the first test
}

// "rep" statement { ";" statement } "unt" condition
void RepeatStatement(Context& c, int LoopBase) {
  std::uint16_t top = c.Loc;
  bool noWayOn = false;
  std::int64_t unreachable = -1;  // the first statement after one with no way on
  do {
    NextToken(c);
    if (noWayOn && unreachable < 0 && !IsStatementEnder(c.TokenCode)) unreachable = c.TokenStart;
    Statement(c, LoopBase);
    noWayOn = noWayOn || c.NoWayOn;
  } while (c.TokenCode == ';');
  if (c.TokenCode != TOK_UNT) Error(c, 28);
  if (unreachable >= 0 && c.Observer != nullptr)
    c.Observer->Unreachable(unreachable, c.PrevTokenStart);
  std::int64_t at = c.TokenStart;
  NextToken(c);
  Expr(c);
  Emit(c, OP_JUMP_FALSE, 0, static_cast<Word>(top), FMT_LOC, at);
  c.NoWayOn = noWayOn;  // the body runs once at least
}

// "ret" [ value ]: the values that enclosing "for" and "cas" hold are dropped.
void ReturnStatement(Context& c) {
  std::int64_t at = c.TokenStart;
  NextToken(c);
  for (int i = 0; i < c.HeldCount; ++i) Emit(c, OP_DROP, 0, 0, FMT_NONE, at);
  if (!IsStatementEnder(c.TokenCode)) {
    Expr(c);
    Emit(c, OP_STORE, 0, 0, FMT_LEVEL_WORD, at);
  }
  Emit(c, c.FramelessFlag ? OP_RETURN_FRAMELESS : OP_RETURN, 0, 0, FMT_NONE, at);
  c.NoWayOn = true;
}

// "exi" [ value ]
void ExitStatement(Context& c) {
  std::int64_t at = c.TokenStart;
  NextToken(c);
  if (!IsStatementEnder(c.TokenCode)) {
    Expr(c);
    Emit(c, OP_STORE, 0, 0, FMT_LEVEL_WORD, at);
  }
  Emit(c, OP_END, 0, 0, FMT_NONE, at);
  c.NoWayOn = true;
}

}  // namespace kova
