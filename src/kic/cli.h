// The `kic` command: its arguments in, an exit status out.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "kic/console.h"
#include "kic/machine.h"

namespace kic {

// Exit statuses of `kic` itself. A program that ends by its return gives 0
// and one that ends by "exi" gives the low byte of its result word, so these
// can only be told from such a value by the message on standard error.
inline constexpr int kExitUsage = 64;      // bad command line
inline constexpr int kExitBadFile = 65;    // unreadable or malformed code file
inline constexpr int kExitFault = 70;      // run-time error of the program
inline constexpr int kExitStepLimit = 71;  // --max-steps ran out

// `run [--max-steps N] FILE`, `dis FILE`, `--help` or `--version`. The
// program's (or the listing's) text goes to `console`; messages, one line
// each, are appended to `diagnostics`.
int Main(std::span<const std::string_view> args, Console& console,
         std::string& diagnostics);

// The exit status for the end of a run.
int ExitStatus(const RunResult& result);

}  // namespace kic
