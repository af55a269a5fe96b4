// A block: declarations and procedure groups, each group's code jumped over,
// the rest of the frame reserved, then the statement and the return.
#include <cassert>

#include "emitter/emitter.h"
#include "frontend/frontend.h"
#include "stmt/stmt.h"
#include "symbols/symbols.h"

namespace kova {

namespace {

bool IsDeclarationWord(const Context& c) {
  switch (c.TokenCode) {
    case TOK_INT: case TOK_ADD: case TOK_CHA: case TOK_COD: case TOK_EXT: case TOK_DEF:
      return true;
    default:
      return false;
  }
}

bool IsProcedureWord(const Context& c) {
  switch (c.TokenCode) {
    case TOK_PRO: case TOK_FUN: case TOK_FPR: case TOK_FFU:
      return true;
    default:
      return false;
  }
}

void Declaration(Context& c, BlockState& b) {
  switch (c.TokenCode) {
    case TOK_INT: return VarDecl(c, b, KIND_INTVAR);
    case TOK_ADD:
    case TOK_CHA: return VarDecl(c, b, KIND_CHARVAR);
    case TOK_COD: return CodeDecl(c);
    case TOK_EXT: return ExtDecl(c);
    case TOK_DEF: return DefDecl(c);
    default: return;
  }
}

}  // namespace

void Block(Context& c, int procSlot, bool keepFrame) {
  BlockState b;
  b.NextOffset = c.Level == 0 ? 2 : 0;
  b.PendingBytes = b.NextOffset;
  // Calls compiled with a frame before this block decides its own are
  // recorded here, so that the procedure keeps the frame they expect.
  if (!keepFrame) c.OpenProcs.push_back(OpenProc{procSlot, false});

  for (;;) {
    while (IsDeclarationWord(c)) Declaration(c, b);
    b.JumpLoc = c.Loc;
    Emit(c, OP_JUMP, 0, 0, FMT_LOC, c.TokenStart);
    b.ForwardCount = 0;
    b.GroupStart = c.Loc;
    while (IsProcedureWord(c)) {
      if (c.TokenCode == TOK_PRO || c.TokenCode == TOK_FUN) ProcDecl(c, b);
      else FwdDecl(c, b);
    }
    if (c.Loc == static_cast<std::uint16_t>(b.JumpLoc + 3)) {
      c.Loc = b.JumpLoc;  // no procedure code: the next instruction overwrites the jump
    } else {
      FixUp(c, b.JumpLoc);
    }
    if (!IsDeclarationWord(c)) break;
  }

  bool calledWithFrame = false;
  if (!keepFrame) {
    calledWithFrame = c.OpenProcs.back().calledWithFrame;
    c.OpenProcs.pop_back();
  }
  if (b.NextOffset != 0 || keepFrame || calledWithFrame) c.FramelessFlag = false;
  if (b.PendingBytes != 0)
    Emit(c, OP_RESERVE, 0, static_cast<Word>(b.PendingBytes), FMT_WORD, c.TokenStart);
  if (c.FramelessFlag) c.SymKinds[procSlot] = KIND_FRAMELESS;

  assert(c.HeldCount == 0);
  Statement(c, c.HeldCount);
  if (c.Observer != nullptr) c.Observer->BodyEnds(c.PrevTokenStart, !c.NoWayOn);
  // The return stands for the statement's last token ("end", as a rule).
  Emit(c, c.FramelessFlag ? OP_RETURN_FRAMELESS : OP_RETURN, 0, 0, FMT_NONE, c.PrevTokenStart);
  if (c.QuitCount != 0) Error(c, 60);
  if (b.ForwardCount != 0) Error(c, 66);
}

}  // namespace kova
