// Procedure definitions and forward declarations. A definition compiles its
// block two levels deeper and then forgets every name that block declared.
#include "emitter/emitter.h"
#include "frontend/frontend.h"
#include "symbols/symbols.h"

namespace kova {

// ("pro" | "fun") ["int"] name header-text ";" block ";"
void ProcDecl(Context& c, BlockState& b) {
  bool function = c.TokenCode == TOK_FUN;
  const std::int64_t keywordOffset = c.TokenStart;
  NextToken(c);
  if (c.TokenCode == TOK_INT) NextToken(c);
  if (c.TokenClass != TK_NAME) Error(c, 45);
  const Name name = CurrentName(c);
  Lookup(c);
  int slot;
  bool keepFrame;
  if (c.SymKind == KIND_FPROC) {
    if (c.SymLevel != c.Level) Error(c, 65);
    FixUp(c, static_cast<std::uint16_t>(c.SymValue));
    c.SymValues[c.SymIndex] = static_cast<Word>(c.Loc);
    c.SymKinds[c.SymIndex] = KIND_PROC;
    // Code locations are unsigned: a stub past 32 KB is still in its group.
    if (static_cast<std::uint16_t>(c.SymValue) >= b.GroupStart) --b.ForwardCount;
    // Calls through the stub were compiled with a frame.
    c.FramelessFlag = false;
    slot = c.SymIndex;
    keepFrame = true;
  } else {
    slot = c.SymCount;
    Insert(c, name, KIND_PROC, c.Level, static_cast<Word>(c.Loc));
    c.FramelessFlag = true;
    keepFrame = false;
  }
  std::uint16_t entry = c.Loc;
  if (c.Observer != nullptr)
    c.Observer->RoutineBegins(
        RoutineStart{StateOf(c, slot), function, keywordOffset, name.at, c.Level, entry});
  int savedLevel = c.Level;
  c.Level += 2;
  if (c.Level > kMaxLevel) Error(c, 5);
  // The rest of the header is not read: it runs to ";" on the same line.
  while (c.CurChar != ';' && c.CurChar != 13) NextChar(c);
  if (c.CurChar != ';') Error(c, 41);
  NextChar(c);
  NextToken(c);
  int saved = c.SymCount;
  Block(c, slot, keepFrame);
  const std::uint16_t end = c.Loc;
  if (c.TokenCode != ';') Error(c, 41);
  if (c.Observer != nullptr) {
    const std::int64_t endOffset = c.TokenStart + 1;
    TellSymbolsClosed(c, saved, endOffset);
    c.Observer->RoutineEnds(
        RoutineEnd{StateOf(c, slot), function, name.at, endOffset, savedLevel, entry, end});
  }
  NextToken(c);
  RemoveSymbols(c, saved);
  c.Level = savedLevel;
}

// ("fpr" | "ffu") ["int"] name [params] { [","] name [params] } ";"
void FwdDecl(Context& c, BlockState& b) {
  NextToken(c);
  if (c.TokenCode == TOK_INT) NextToken(c);
  if (c.TokenClass != TK_NAME) Error(c, 45);
  while (c.TokenClass == TK_NAME) {
    const Name name = CurrentName(c);
    NextToken(c);
    Insert(c, name, KIND_FPROC, c.Level, static_cast<Word>(c.Loc));
    // The stub jumps to itself until the definition fixes it up.
    Emit(c, OP_JUMP, 0, c.Loc, FMT_LOC, name.at);
    ++b.ForwardCount;
    SkipParams(c);
    if (c.TokenCode == ',') NextToken(c);
  }
  if (c.TokenCode != ';') Error(c, 41);
  NextToken(c);
}

}  // namespace kova
