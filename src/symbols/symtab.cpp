// The symbol table: 1000 slots on 256 hash chains, newest entry first, so an
// inner declaration hides an outer one until its block's entries are removed.
// A slot's 16 name characters lie together, so a comparison is two words.
#include <cstring>

#include "frontend/frontend.h"
#include "symbols/symbols.h"

namespace kova {

static_assert(static_cast<int>(NameKind::kCharVariable) == KIND_CHARVAR &&
              static_cast<int>(NameKind::kIntegerVariable) == KIND_INTVAR &&
              static_cast<int>(NameKind::kConstant) == KIND_CONST &&
              static_cast<int>(NameKind::kProcedure) == KIND_PROC &&
              static_cast<int>(NameKind::kForward) == KIND_FPROC &&
              static_cast<int>(NameKind::kFrameless) == KIND_FRAMELESS &&
              static_cast<int>(NameKind::kIntrinsic) == KIND_INTRINSIC &&
              static_cast<int>(NameKind::kExternal) == KIND_EXTERNAL);

NameState StateOf(const Context& c, int slot) {
  std::string_view text(reinterpret_cast<const char*>(c.SymNames + slot * kNameLength), kNameLength);
  text = text.substr(0, text.find_last_not_of(' ') + 1);
  return NameState{slot, text, static_cast<NameKind>(c.SymKinds[slot]), c.SymLevels[slot],
                   c.SymValues[slot]};
}

// Only a name token is a use: other lookups read the table for the compiler.
void TellSymbolFound(Context& c) {
  if (c.TokenClass == TK_NAME) c.Observer->Used(StateOf(c, c.SymIndex), c.TokenStart);
}

void TellSymbolsClosed(Context& c, int from, std::int64_t blockEnd) {
  if (c.Observer == nullptr) return;
  for (int k = from; k < c.SymCount; ++k) c.Observer->Closed(StateOf(c, k), blockEnd, c.Loc);
}

void Insert(Context& c, const Name& name, int kind, int level, Word value) {
  // The duplicate test is no use of the older entry: no observer hears of it.
  const int older = FindSymbol(c, name.text, name.hash);
  if (older >= 0 && c.SymLevels[older] == c.Level) Error(c, 11);
  if (c.SymCount >= kMaxSymbols) Error(c, 3);
  int n = c.SymCount;
  std::memcpy(c.SymNames + n * kNameLength, name.text, kNameLength);
  c.SymKinds[n] = static_cast<std::uint8_t>(kind);
  c.SymLevels[n] = static_cast<std::uint8_t>(level);
  c.SymValues[n] = value;
  c.SymLinks[n] = c.SymBuckets[name.hash];
  c.SymBuckets[name.hash] = static_cast<Word>(n);
  c.SymCount = n + 1;
  if (c.Observer != nullptr) c.Observer->Declared(StateOf(c, n), name.at, c.Loc);
}

void RemoveSymbols(Context& c, int saved) {
  while (c.SymCount > saved) {
    int n = --c.SymCount;
    int h = 0;
    for (int i = 0; i < kNameLength; ++i) h += c.SymNames[n * kNameLength + i];
    c.SymBuckets[h & 255] = c.SymLinks[n];
  }
}

Name CurrentName(const Context& c) {
  Name name;
  std::memcpy(name.text, c.NameBuf, kNameLength);
  name.hash = c.NameHash;
  name.at = c.TokenStart;
  return name;
}

}  // namespace kova
