// The symbol table: 1000 slots on 256 hash chains, newest entry first, so an
// inner declaration hides an outer one until its block's entries are removed.
// A slot's 16 name characters lie together, so a comparison is two words.
#include <cstring>

#include "frontend/frontend.h"
#include "symbols/observer.h"
#include "symbols/symbols.h"

namespace kova {

void TellSymbolFound(Context& c) { c.Symbols->Found(c, c.SymIndex); }

void Insert(Context& c, int kind, int level, Word value, std::int64_t at) {
  SearchSymbols(c);
  if (c.SymKind != KIND_NONE && c.SymLevel == c.Level) Error(c, 11);
  if (c.SymCount >= kMaxSymbols) Error(c, 3);
  int n = c.SymCount;
  std::memcpy(c.SymNames + n * kNameLength, c.NameBuf, kNameLength);
  c.SymKinds[n] = static_cast<std::uint8_t>(kind);
  c.SymLevels[n] = static_cast<std::uint8_t>(level);
  c.SymValues[n] = value;
  c.SymLinks[n] = c.SymBuckets[c.NameHash];
  c.SymBuckets[c.NameHash] = static_cast<Word>(n);
  c.SymCount = n + 1;
  if (c.Observer != nullptr) {
    std::string_view name(c.NameBuf, kNameLength);
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    c.Observer->Declared(DeclarationInfo{name, at, kind, level, value});
  }
  if (c.Symbols != nullptr) c.Symbols->Declared(c, n, at);
}

void RemoveSymbols(Context& c, int saved) {
  while (c.SymCount > saved) {
    int n = --c.SymCount;
    int h = 0;
    for (int i = 0; i < kNameLength; ++i) h += c.SymNames[n * kNameLength + i];
    c.SymBuckets[h & 255] = c.SymLinks[n];
  }
}

KeptName KeepName(const Context& c) {
  KeptName name;
  std::memcpy(name.text, c.NameBuf, kNameLength);
  name.hash = c.NameHash;
  name.at = c.TokenStart;
  return name;
}

void RestoreName(Context& c, const KeptName& name) {
  std::memcpy(c.NameBuf, name.text, kNameLength);
  c.NameHash = name.hash;
}

}  // namespace kova

namespace kova {

void InsertKept(Context& c, const KeptName& name, int kind, int level, Word value) {
  KeptName current = KeepName(c);
  RestoreName(c, name);
  Insert(c, kind, level, value, name.at);
  RestoreName(c, current);
}

}  // namespace kova
