// Lookups in the debug information: the compiler's name rules applied to the
// code range each declaration was visible in.
#include "debug/debug_info.h"

#include <algorithm>

namespace kova::debug {

// Resolves names and code locations by linear scans over the symbol and routine tables. NamesAt
// builds on the other two lookups: RoutineAt decides which block counts as local, and Visible
// drops hidden names. The pointers handed out point into the symbols vector, so they last only
// until it changes.
const char* KindName(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::kIntVar: return "integer";
    case SymbolKind::kCharVar: return "char";
    case SymbolKind::kConstant: return "constant";
    case SymbolKind::kProcedure: return "procedure";
    case SymbolKind::kFunction: return "function";
    case SymbolKind::kIntrinsic: return "code routine";
    case SymbolKind::kExternal: return "external routine";
  }
  return "?";
}

std::string FoldName(std::string_view name) {
  // Names alike in their first 16 characters fold to one key; a shorter name is kept whole.
  std::string folded(name.substr(0, 16));
  for (char& ch : folded)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return folded;
}

namespace {

bool Covers(const Symbol& s, std::uint16_t location) {
  return s.from <= location && location < s.to;
}

}  // namespace

const Symbol* DebugInfo::Visible(std::string_view name, std::uint16_t location) const {
  const std::string key = FoldName(name);
  const Symbol* found = nullptr;
  for (const Symbol& s : symbols) {
    if (s.name != key || !Covers(s, location)) continue;
    // Of two that both cover the place, the newer lies in the inner block.
    if (found == nullptr || s.order > found->order) found = &s;
  }
  return found;
}

int DebugInfo::RoutineAt(std::uint16_t location) const {
  int best = -1;
  for (std::size_t k = 0; k < routines.size(); ++k) {
    const Routine& r = routines[k];
    // With ranges [10, 50) and [20, 30), location 25 gives the inner routine, 30 the outer again.
    if (location < r.entry || location >= r.end) continue;
    // Ranges nest: the innermost is the narrowest.
    if (best < 0 || r.end - r.entry < routines[best].end - routines[best].entry)
      best = static_cast<int>(k);
  }
  return best;
}

NamesAtLocation DebugInfo::NamesAt(std::uint16_t location) const {
  NamesAtLocation names;
  names.routine = RoutineAt(location);
  for (const Symbol& s : symbols) {
    // Compared by address: a hidden symbol has the same name, but Visible returns the one hiding
    // it.
    if (!Covers(s, location) || Visible(s.name, location) != &s) continue;
    // Tested first, because in the main program names.routine is -1 too and globals would land
    // among the locals.
    if (s.block == -1) names.globals.push_back(&s);
    else if (s.block != names.routine) names.outer.push_back(&s);
    else if (s.parameter) names.arguments.push_back(&s);
    else names.locals.push_back(&s);
  }
  // For parameters the value is the frame offset, so offset 2 precedes 4 whatever the declaration
  // order.
  std::stable_sort(names.arguments.begin(), names.arguments.end(),
                   [](const Symbol* a, const Symbol* b) { return a->value < b->value; });
  return names;
}

}  // namespace kova::debug
