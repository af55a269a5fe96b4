// What a debugger needs to know of a compiled program: its routines with
// their code ranges and frames, and every declared name with the code range
// in which it is visible. Plain values only, so that the machine's side can
// hold them without the compiler; driver/debug_info_collector.h makes them.
//
// A variable's word lies at (frame base of its level) + its offset, as the
// compiled code finds it through the display: the main program runs at level
// 0 (its frame holds the result word at offset 0, variables from 2), and a
// routine declared at level L runs its block at level L + 2. An array
// variable holds the address of its first row vector (of the elements when
// it has one dimension).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::debug {

enum class SymbolKind : std::uint8_t {
  kIntVar,     // "int": a word; array elements are words
  kCharVar,    // "cha" or "add": a word; array elements are bytes
  kConstant,   // "def"
  kProcedure,  // "pro", or "fpr" not defined (yet)
  kFunction,   // "fun", or "ffu"
  kIntrinsic,  // "cod": a run-time library routine by number, 0 to 63
  kExternal,   // "ext": a routine by any 16-bit number
};

const char* KindName(SymbolKind kind);

inline bool IsVariable(SymbolKind kind) {
  return kind == SymbolKind::kIntVar || kind == SymbolKind::kCharVar;
}

struct Symbol {
  std::string name;      // as the compiler compares it: capitals, 16 at most
  std::string spelling;  // as its declaration writes it
  SymbolKind kind = SymbolKind::kIntVar;
  int level = 0;  // of the block that declared it (externals: always 0)
  // Variables: the frame offset; constants: the value; procedures and
  // functions: the entry; intrinsics and externals: the routine's number.
  std::int16_t value = 0;
  bool parameter = false;
  // The dimensions of a declared array, outermost first; empty otherwise.
  // (Any variable may be subscripted: it then holds an address.)
  std::vector<std::uint16_t> dims;
  int block = -1;  // the routine whose block declared it, -1 for the main program
  // The code locations [from, to) where the name is visible: from its
  // declaration to the end of its block (a later declaration of the same
  // name inside may hide it).
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  std::int64_t sourceOffset = -1;  // where its name stands in the declaration
  int order = 0;                   // declaration order: the newer one hides
};

struct Parameter {
  std::string name;  // as written
  std::int16_t offset = 0;
};

struct Routine {
  std::string name;  // as the definition writes it
  std::string key;   // as the compiler compares it
  bool function = false;
  int level = 0;  // of the block that declares it; its own block runs at level + 2
  std::uint16_t entry = 0;
  std::uint16_t end = 0;  // [entry, end): its code, nested routines included
  bool frame = true;      // false: called without a frame, no variables of its own
  std::vector<Parameter> parameters;  // the first words of its frame, in order
  int parent = -1;        // the routine around it, -1 for the main program
  std::int64_t sourceOffset = -1;
  int BodyLevel() const { return level + 2; }
};

struct NamesAtLocation {
  int routine = -1;  // the innermost routine there, -1 for the main program
  std::vector<const Symbol*> arguments;  // its parameters, in order
  std::vector<const Symbol*> locals;     // the rest of its block's names
  std::vector<const Symbol*> outer;      // names of the routines around it
  std::vector<const Symbol*> globals;    // the main program's block
};

// A name as the compiler folds it: small letters made capitals, the first 16
// characters kept.
std::string FoldName(std::string_view name);

struct DebugInfo {
  std::vector<Routine> routines;  // in the order their definitions begin
  std::vector<Symbol> symbols;    // in declaration order
  std::uint16_t codeEnd = 0;

  // The declaration that `name` finds at `location`, as the compiler's
  // lookup would have found it there; nullptr when none.
  const Symbol* Visible(std::string_view name, std::uint16_t location) const;
  // The innermost routine whose code holds `location`, or -1.
  int RoutineAt(std::uint16_t location) const;
  // Every name visible at `location`, hidden ones left out, each group in
  // declaration order.
  NamesAtLocation NamesAt(std::uint16_t location) const;
};

}  // namespace kova::debug
