// Debug information from a source: the source is compiled again in memory
// while an observer of the compilation writes down every declaration, routine and frame.
// The code file and console of that run are the same bytes as a normal
// run's; a debugger trusts the information only for the very same code.
#pragma once

#include <string>
#include <string_view>

#include "debug/debug_info.h"

namespace kova {

struct BuiltDebugInfo {
  bool compiled = false;    // the source compiled without an error
  std::string code;         // the code text it compiled to
  std::string diagnostics;  // the error line when it did not
  debug::DebugInfo info;    // meaningful only when compiled
};

BuiltDebugInfo BuildDebugInfo(std::string_view source);

}  // namespace kova
