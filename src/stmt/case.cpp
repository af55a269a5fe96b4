// "cas" [selector] "of" arm { ";" arm } ("oth" | "els") statement
// Every chain of jumps to one place keeps a single open location: later arms'
// end jumps go to the first arm's, later values' match jumps to the first's.
#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"
#include "stmt/stmt.h"

namespace kova {

namespace {

// value { "," value } ":" statement; leaves the open test of its last value
// in `openTest`.
void CaseArm(Context& c, int LoopBase, int testOpcode, std::uint16_t& openTest) {
  NextToken(c);
  // A value's test and match jump stand for the value.
  std::int64_t at = c.TokenStart;
  const std::int64_t from = at;  // for the observer
  Expr(c);
  openTest = c.Loc;
  Emit(c, testOpcode, 0, 0, FMT_LOC, at);
  if (c.TokenCode == ',') {
    std::uint16_t firstMatch = c.Loc;
    do {
      NextToken(c);
      // The first match jump holds its own location until it is fixed up.
      Emit(c, OP_JUMP, 0, static_cast<Word>(firstMatch), FMT_LOC, at);
      FixUp(c, openTest);
      at = c.TokenStart;
      Expr(c);
      openTest = c.Loc;
      Emit(c, testOpcode, 0, 0, FMT_LOC, at);
    } while (c.TokenCode == ',');
    FixUp(c, firstMatch);
  }
  if (c.TokenCode != ':') Error(c, 49);
  NextToken(c);
  Statement(c, LoopBase);
  if (c.Observer != nullptr) [[unlikely]]
    c.Observer->ConstructRead(Construct::kCaseArm, from, c.PrevTokenStart);
}

}  // namespace

void CaseStatement(Context& c, int LoopBase) {
  std::int64_t at = c.TokenStart;
  NextToken(c);
  if (c.TokenCode == TOK_OF) {
    CaseArms(c, LoopBase, OP_JUMP_FALSE, at);
    return;
  }
  Expr(c);
  if (c.TokenCode != TOK_OF) Error(c, 48);
  ++c.HeldCount;
  CaseArms(c, LoopBase, OP_CASE_TEST, at);
  Emit(c, OP_DROP, 0, 0, FMT_NONE, at);
  --c.HeldCount;
}

// The arms' end jumps stand for "cas" at `at`.
void CaseArms(Context& c, int LoopBase, int testOpcode, std::int64_t at) {
  std::uint16_t openTest = 0;
  CaseArm(c, LoopBase, testOpcode, openTest);
  bool noWayOn = c.NoWayOn;  // of every arm so far
  std::uint16_t firstEnd = c.Loc;
  Emit(c, OP_JUMP, 0, 0, FMT_LOC, at);
  FixUp(c, openTest);
  while (c.TokenCode == ';') {
    CaseArm(c, LoopBase, testOpcode, openTest);
    noWayOn = noWayOn && c.NoWayOn;
    Emit(c, OP_JUMP, 0, static_cast<Word>(firstEnd), FMT_LOC, at);
    FixUp(c, openTest);
  }
  if (c.TokenCode != TOK_OTH && c.TokenCode != TOK_ELS) Error(c, 29);
  const std::int64_t other = c.TokenStart;  // for the observer
  NextToken(c);
  Statement(c, LoopBase);
  if (c.Observer != nullptr) [[unlikely]]
    c.Observer->ConstructRead(Construct::kCaseArm, other, c.PrevTokenStart);
  FixUp(c, firstEnd);
  c.NoWayOn = noWayOn && c.NoWayOn;
}

}  // namespace kova
