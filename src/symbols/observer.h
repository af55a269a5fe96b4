// An observer of the symbol table, for tools that need to know which
// declaration each use of a name found and what each block declared (the
// language server). The emission observer (emitter/observer.h) hears a
// declaration's name and place; this one follows the slots themselves: a
// slot's kind and value change after it is made, lookups name the slot they
// found, and a block's slots are reported before they are removed.
// Context::Symbols is null in a normal run; every call site only tests the
// pointer, so a compilation with or without an observer does the same work
// and writes the same console text and code file. An observer must not throw.
#pragma once

#include <cstdint>

namespace kova {

struct Context;

class SymbolObserver {
 public:
  virtual ~SymbolObserver() = default;
  // A name was entered at `slot`; the token that spelled it starts at
  // `nameOffset` in the source.
  virtual void Declared(const Context& c, int slot, std::int64_t nameOffset) = 0;
  // A lookup of the current token's name (it starts at c.TokenStart) found
  // `slot`. Lookups made to test a new name for a duplicate are not reported.
  virtual void Found(const Context& c, int slot) = 0;
  // A procedure or function definition entered its name at `slot` (a new
  // entry, or the forward declaration it completes); its reserved word starts
  // at `keywordOffset`, its name at c.TokenStart.
  virtual void ProcedureBegins(const Context& c, int slot, std::int64_t keywordOffset) = 0;
  // The definition's closing ";" (ending at `endOffset`) has been read; the
  // entries from `saved` up, its block's names, are about to be removed.
  virtual void ProcedureEnds(const Context& c, int slot, int saved, std::int64_t endOffset) = 0;
  // The run has ended, normally, at a compile error or at a run-time error;
  // the table holds the entries still declared then.
  virtual void Finished(const Context& c) = 0;
};

}  // namespace kova
