// Names and blocks: the symbol table, the block compiler, the declaration
// lists and the procedure definitions.
#pragma once

#include <cstring>

#include "context.h"

namespace kova {

inline constexpr int KIND_NONE = 0;
inline constexpr int KIND_CHARVAR = 1;
inline constexpr int KIND_INTVAR = 2;
inline constexpr int KIND_CONST = 3;
inline constexpr int KIND_PROC = 4;
inline constexpr int KIND_FPROC = 5;
inline constexpr int KIND_FRAMELESS = 6;
inline constexpr int KIND_INTRINSIC = 7;
inline constexpr int KIND_EXTERNAL = 8;

inline constexpr int kMaxLevel = 14;

// Lookup without telling a symbol observer: the duplicate test of a new
// name is not a use of the older entry. Inline, as Lookup: every name of the
// program is looked up.
inline void SearchSymbols(Context& c) {
  for (int p = c.SymBuckets[c.NameHash]; p != -1; p = c.SymLinks[p]) {
    if (std::memcmp(c.SymNames + p * kNameLength, c.NameBuf, kNameLength) == 0) {
      c.SymKind = c.SymKinds[p];
      c.SymValue = c.SymValues[p];
      c.SymLevel = c.SymLevels[p];
      c.SymIndex = p;
      return;
    }
  }
  c.SymKind = KIND_NONE;
}
void TellSymbolFound(Context& c);  // to the symbol observer
inline void Lookup(Context& c) {
  SearchSymbols(c);
  if (c.Symbols != nullptr && c.SymKind != KIND_NONE) [[unlikely]] TellSymbolFound(c);
}
// `at` is where the name stands, for the observer (emitter/observer.h).
void Insert(Context& c, int kind, int level, Word value, std::int64_t at);
// Drops the entries above `saved`, newest first.
void RemoveSymbols(Context& c, int saved);

// A name taken from NameBuf, to be entered after the tokens that follow it
// (whose directives may read other names) have been read.
struct KeptName {
  char text[kNameLength];
  int hash;
  std::int64_t at;  // where the name stands
};
KeptName KeepName(const Context& c);
void RestoreName(Context& c, const KeptName& name);

// The state of one activation of Block.
struct BlockState {
  std::uint16_t NextOffset = 0;
  std::uint16_t PendingBytes = 0;
  std::uint16_t JumpLoc = 0;
  std::uint16_t GroupStart = 0;
  int ForwardCount = 0;
};

void Block(Context& c, int procSlot, bool keepFrame);
void VarDecl(Context& c, BlockState& b, int kind);
void DefDecl(Context& c);
void CodeDecl(Context& c);
void ExtDecl(Context& c);
void SkipParams(Context& c);
void ProcDecl(Context& c, BlockState& b);
void FwdDecl(Context& c, BlockState& b);

}  // namespace kova

namespace kova {
// Enters a kept name, leaving the current token's name in NameBuf alone.
void InsertKept(Context& c, const KeptName& name, int kind, int level, Word value);
}  // namespace kova
