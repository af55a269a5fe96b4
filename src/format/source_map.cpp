// The look-ups of a source map that are more than an index.
#include "format/source_map.h"

namespace kova {

const SourceRoutine* SourceMap::RoutineAt(std::uint32_t location) const {
  const SourceRoutine* best = nullptr;
  for (const SourceRoutine& r : routines) {
    if (location < r.entry || location >= r.end) continue;
    // Ranges nest: the smallest one that holds the location is innermost.
    if (best == nullptr || r.end - r.entry < best->end - best->entry) best = &r;
  }
  return best;
}

}  // namespace kova
