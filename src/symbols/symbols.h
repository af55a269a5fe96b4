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

// The slot of the newest entry of a name, or -1.
inline int FindSymbol(const Context& c, const char* text, int hash) {
  for (int p = c.SymBuckets[hash]; p != -1; p = c.SymLinks[p])
    if (std::memcmp(c.SymNames + p * kNameLength, text, kNameLength) == 0) return p;
  return -1;
}
// What the observer is told of an entry, and its two reports from here.
NameState StateOf(const Context& c, int slot);
void TellSymbolFound(Context& c);
// The current name (NameBuf) looked up: the result in SymKind (KIND_NONE
// when it is not declared), SymLevel, SymValue and SymIndex. Inline: every
// name of the program is looked up.
inline void Lookup(Context& c) {
  const int p = FindSymbol(c, c.NameBuf, c.NameHash);
  if (p < 0) {
    c.SymKind = KIND_NONE;
    return;
  }
  c.SymKind = c.SymKinds[p];
  c.SymValue = c.SymValues[p];
  c.SymLevel = c.SymLevels[p];
  c.SymIndex = p;
  if (c.Observer != nullptr) [[unlikely]] TellSymbolFound(c);
}

// A name as the lexer formed it, taken from NameBuf, so that it can be
// entered after the tokens that follow it (whose directives may read other
// names) have been read.
struct Name {
  char text[kNameLength];
  int hash;
  std::int64_t at;  // where the name stands, for the observers
};
Name CurrentName(const Context& c);

// Enters `name`; error 11 when the block has declared it already.
void Insert(Context& c, const Name& name, int kind, int level, Word value);
// Tells the observer, if any, that the entries from `from` up leave the
// table, the block that declared them having ended at `blockEnd`.
void TellSymbolsClosed(Context& c, int from, std::int64_t blockEnd);
// Drops the entries above `saved`, newest first.
void RemoveSymbols(Context& c, int saved);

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
