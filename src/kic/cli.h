// The `kic` command: its arguments in, an exit status out.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "format/source_map.h"
#include "kic/console.h"
#include "kic/machine.h"

namespace kic {

// Exit statuses of `kic` itself. A program that ends by its return gives 0
// and one that ends by "exi" gives the low byte of its result word, so these
// can only be told from such a value by the message on standard error.
inline constexpr int kExitUsage = 64;      // EX_USAGE: bad command line
inline constexpr int kExitBadFile = 65;    // EX_DATAERR: malformed or unfinished code file
inline constexpr int kExitNoInput = 66;    // EX_NOINPUT: the code file cannot be read
inline constexpr int kExitFault = 70;      // run-time error of the program
inline constexpr int kExitStepLimit = 71;  // --max-steps ran out
inline constexpr int kExitIoError = 74;    // EX_IOERR: standard output cannot be written

// `run [--max-steps N] FILE`, `dis FILE`, `--help` or `--version`. The
// program's (or the listing's) text goes to `console`; messages, one line
// each, are appended to `diagnostics`. An interrupted run returns 128 + the
// signal's number; the process is then to end by that signal
// (interrupt_signal, kic/console.h). With a `mapper` (the compiler's
// kova::MapSource), run-time errors and `dis -S` point at the source's lines
// (kic/source_lines.h); without one they name code locations only.
int Main(std::span<const std::string_view> args, Console& console,
         std::string& diagnostics, kova::SourceMapper mapper = nullptr);

// The exit status for the end of a run.
int ExitStatus(const RunResult& result);

}  // namespace kic
