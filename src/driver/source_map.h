// A source compiled again in memory, with where each code location came
// from (format/source_map.h). The code file and the console of that run are
// the same bytes as a normal run's; only the map is extra.
#pragma once

#include <string_view>

#include "format/source_map.h"

namespace kova {

// Compiles `source` as NAME.KOV would be compiled and maps its code.
SourceMap MapSource(std::string_view source);

}  // namespace kova
