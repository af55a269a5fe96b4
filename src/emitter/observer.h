// What the compiler can tell about the code while it writes it, for tools
// that point at the source: debuggers, tracers, an editor's language server.
//
// An observer only listens. The compiler calls it beside its work and never
// reads anything back, so with it or without it the code file and the
// console are the same bytes. Offsets are byte offsets into the source; turn
// them into lines and columns with frontend/position.h.
//
// Attach one with CompileToMemory (driver/driver.h), or set Context::Observer
// before a compilation.
#pragma once

#include <cstdint>
#include <string_view>

namespace kova {

inline constexpr std::int64_t kNoOrigin = -1;

// A procedure ("pro") or function ("fun") whose definition was compiled.
struct RoutineInfo {
  std::string_view name;   // as the symbol table holds it: capitals, 16 at most
  std::int64_t nameOffset;  // where its name stands in the definition
  bool function;
  int level;                // the level of the block it was declared in
  // Its code, nested procedures included: [entry, end). A forward
  // declaration's stub, a jump to the entry, lies elsewhere.
  std::uint16_t entry;
  std::uint16_t end;
};

// A name entered into the symbol table.
struct DeclarationInfo {
  std::string_view name;  // capitals, 16 at most
  std::int64_t offset;    // where the name stands in its declaration
  int kind;               // KIND_ of symbols/symbols.h
  int level;
  std::int16_t value;     // frame offset, constant, entry or routine number
};

class EmitObserver {
 public:
  virtual ~EmitObserver() = default;
  // The instruction at `loc` stands for the token at `origin`: an operator's
  // instruction for the operator, a load or store for the variable's name, a
  // call for the called name, a constant for its number, a statement's jumps
  // for its reserved word. A location written again (a jump that was taken
  // back) is reported again; the last report counts.
  virtual void Instruction(std::uint16_t loc, std::int64_t origin) {
    (void)loc;
    (void)origin;
  }
  // After the routine's block: its whole code is known.
  virtual void Routine(const RoutineInfo& routine) { (void)routine; }
  virtual void Declared(const DeclarationInfo& declaration) { (void)declaration; }
};

}  // namespace kova
