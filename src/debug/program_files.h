// What the debugger's faces read: the code file as `kic run` reads it, the
// source beside it and the names it gives, and the program's own input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/debug_info_collector.h"
#include "format/source_map.h"
#include "kic/image.h"
#include "kic/source_lines.h"

namespace kova::debug {

// Compiles a source in memory for its names (kova::BuildDebugInfo); handed
// in from the program, as the source mapper is, so that the debugger's
// library does not link the compiler.
using DebugInfoBuilder = kova::BuiltDebugInfo (*)(std::string_view source);

struct DebugProgram {
  std::string path;  // the code file's name as it was read
  kic::Image image;
  std::optional<kic::ProgramSource> source;   // trusted lines, or none
  std::optional<kova::BuiltDebugInfo> built;  // trusted names, or none
};

// Loads the code file `path` as `kic run` does, then finds its source
// (`sourceFile`, or NAME.KOV beside it) and its names, each trusted only when
// it compiles to the very code loaded. A KOVA source in place of the code
// file is compiled in memory with `compiler`, as `kic run` compiles it, and
// is its own source; without a compiler every program file is read as code.
// 0, or kic's exit status with its message in `diagnostics`; a note there,
// too, when the debugging is by instructions or without names. The mapper,
// the names and the compiler come from kic's program, as this library does
// not link the compiler.
int LoadDebugProgram(std::string path, const std::string& sourceFile, kova::SourceMapper mapper,
                     DebugInfoBuilder names, kova::SourceCompiler compiler,
                     DebugProgram& program, std::string& diagnostics);

// The program's input file: a regular file or a pipe, opened without
// waiting for a pipe's writer; -1 with `why` otherwise.
int OpenProgramInput(const std::string& path, std::string& why);

}  // namespace kova::debug
