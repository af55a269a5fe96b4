// `kic debug PROG.KIC [--source FILE] [--input FILE] [--max-steps N]`: the
// debugger at a terminal or on a script. Its commands come from standard
// input, one a line; the program's input from --input FILE (none without
// it); the program's output and the debugger's answers go to standard
// output as they are made. kic's command line hands it its arguments
// (kic/cli.h), so that the machine's library does not depend on this one.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "debug/program_files.h"
#include "format/source_map.h"
#include "kic/console.h"

namespace kova::debug {

// `args` follow the word "debug". Answers and the program's output go to
// `console`; messages to `diagnostics`, written out at once when the
// session begins. Returns kic's exit status: 0, or 64/65/66 as `kic run`
// for a bad command line or code file. `names` compiles the source again for
// its names (kic's program hands it over, as it hands over `mapper`: the
// machine's library does not link the compiler); without it, or when its
// code is not the loaded code, no names are known.
int DebugMain(std::span<const std::string_view> args, kic::Console& console,
              std::string& diagnostics, kova::SourceMapper mapper,
              DebugInfoBuilder names = nullptr, kova::SourceCompiler compiler = nullptr);

}  // namespace kova::debug
