// The symbol table: 1000 slots on 256 hash chains, newest entry first, so an
// inner declaration hides an outer one until its block's entries are removed.
// A slot's 16 name characters lie together, so a comparison is two words.
#include <cstring>

#include "frontend/frontend.h"
#include "symbols/observer.h"
#include "symbols/symbols.h"

namespace kova {

void TellSymbolFound(Context& c) { c.Symbols->Found(c, c.SymIndex); }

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
  if (c.Observer != nullptr) {
    std::string_view text(name.text, kNameLength);
    text = text.substr(0, text.find_last_not_of(' ') + 1);
    c.Observer->Declared(DeclarationInfo{text, name.at, kind, level, value});
  }
  if (c.Symbols != nullptr) c.Symbols->Declared(c, n, name.at);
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
