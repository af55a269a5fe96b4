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

// How a compilation runs, beside its source.
struct CompileOptions {
  // List the source on the console while it is read, as "/L" does.
  bool listing = false;
  // The reference switch: the slower reference forms that the fast ones must
  // equal byte for byte (Context::Reference says which), for checking a
  // surprising result. The console text and the code file are the same.
  bool reference = false;
};

// One run of the compiler from its command-line arguments (without the
// program's own name). Console text goes to `console`; files are real files.
// When the run fails, one line for people and editors goes to `errors`
// (standard error), beside the console report: see Diagnostics.
// `options.listing` lists as a "/L" among the arguments does.
int RunCompiler(std::span<const std::string_view> args, BlockIo& console,
                BlockIo* errors = nullptr, CompileOptions options = {});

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

// Compiles `source` as if it were the file NAME.KOV, with "/L" when
// `options.listing`. The code text is what the code file would hold
// afterwards (after an error: only the whole 1024-byte blocks written so
// far).
MemoryCompile CompileToMemory(std::string_view source, CompileOptions options = {});
// The same, and `observer` hears where each instruction comes from and what
// each name and routine is (compile_observer.h); it changes no byte of the
// result.
MemoryCompile CompileToMemory(std::string_view source, CompileObserver& observer,
                              CompileOptions options = {});

}  // namespace kova
