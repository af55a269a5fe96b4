// The compiler's entry points: one run of `kova` from its arguments, and the
// same run over in-memory files for tests and tools.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "devices/devices.h"
#include "compile_observer.h"

namespace kova {

// Exit statuses besides the run-time error numbers 1, 2 and 3.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusCompileError = 4;

// One run of the compiler from its command-line arguments (without the
// program's own name). Console text goes to `console`; files are real files.
// When the run fails, one line for people and editors goes to `errors`
// (standard error), beside the console report: see Diagnostics.
// `referenceLexer` reads the source through the reference reader and lexer,
// which must give the same bytes, only slower.
int RunCompiler(std::span<const std::string_view> args, BlockIo& console,
                BlockIo* errors = nullptr, bool referenceLexer = false);

// The report of a run that could not get the memory to start: the banner
// and run-time error 2 on `console`, a line on `errors`. Allocates nothing;
// gives the exit status.
int NoMemoryForTheRun(BlockIo& console, BlockIo* errors);

struct MemoryCompile {
  int status = 0;
  std::string console;      // every byte written to the console
  std::string code;         // every byte written to the code file
  std::string diagnostics;  // the line for standard error, if the run failed
};

// Compiles `source` as if it were the file NAME.KOV, with "/L" when `listing`.
// The code text is what the code file would hold afterwards (after an error:
// only the whole 1024-byte blocks written so far). `referenceLexer` as for
// RunCompiler.
MemoryCompile CompileToMemory(std::string_view source, bool listing = false,
                              bool referenceLexer = false);
// The same, and `observer` hears where each instruction comes from and what
// each name and routine is (compile_observer.h); it changes no byte of the
// result.
MemoryCompile CompileToMemory(std::string_view source, CompileObserver& observer,
                              bool listing = false, bool referenceLexer = false);

}  // namespace kova
