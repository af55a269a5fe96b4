// The `kic` command: its arguments in, an exit status out.
#pragma once

#include <sysexits.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "format/source_map.h"
#include "kic/console.h"
#include "kic/loader.h"
#include "kic/machine.h"
#include "kic/source_lines.h"

namespace kic {

// Exit statuses of `kic` itself, from sysexits. A program that ends by its
// return gives 0 and one that ends by "exi" gives the low byte of its result
// word, so these can only be told from such a value by the message on
// standard error.
inline constexpr int kExitUsage = EX_USAGE;         // 64: bad command line
inline constexpr int kExitBadFile = EX_DATAERR;     // 65: malformed or unfinished code file, a source that does not compile
inline constexpr int kExitNoInput = EX_NOINPUT;     // 66: the code file cannot be read
inline constexpr int kExitFault = EX_SOFTWARE;      // 70: run-time error of the program
inline constexpr int kExitOsError = EX_OSERR;       // 71: standard descriptors cannot be opened
inline constexpr int kExitCantCreate = EX_CANTCREAT;  // 73: the --trace file cannot be created
inline constexpr int kExitIoError = EX_IOERR;       // 74: standard output or the trace cannot be written
inline constexpr int kExitStepLimit = EX_TEMPFAIL;  // 75: --max-steps ran out

// `run [--max-steps N] FILE`, `dis [-S] FILE`, `-h`/`--help` or
// `-v`/`-V`/`--version`, options anywhere (getopt_long, so not reentrant).
// The program's (or the listing's) text goes to `console`; messages, one line
// each, are appended to `diagnostics`. An interrupted run returns 128 + the
// signal's number; the process is then to end by that signal
// (InterruptSignal, kic/console.h). With a `mapper` (the compiler's
// kova::MapSource), run-time errors and `dis -S` point at the source's lines
// (kic/source_lines.h); without one they name code locations only. With a
// `compiler`, FILE may be a KOVA source, compiled in memory (ReadProgramFile).
//
// `debug ...` (the word first) goes to `debug` with the arguments after it,
// when a debugger is linked in: the debugger's library is on top of this
// one (debug/kic_debug.h). `dap ...` goes to `dap` alike (debug/dap.h).
using DebugCommand = int (*)(std::span<const std::string_view> args, Console& console,
                             std::string& diagnostics, kova::SourceMapper mapper);
// `run --check` has `checker` make the run's checker (debug/checked_run.h)
// from the program's trusted source and its text (empty: to be read again
// from source.path); `also` is to be told of each instruction as well.
// Nothing, with a note in `diagnostics`, when it cannot check.
using CheckerMaker = std::unique_ptr<StepObserver> (*)(const Image& image,
                                                       const ProgramSource& source,
                                                       std::string_view text, StepObserver* also,
                                                       std::string& diagnostics);
int Main(std::span<const std::string_view> args, Console& console,
         std::string& diagnostics, kova::SourceMapper mapper = nullptr,
         DebugCommand debug = nullptr, DebugCommand dap = nullptr,
         kova::SourceCompiler compiler = nullptr, CheckerMaker checker = nullptr);

// A program file: code text, or a KOVA source compiled in memory.
struct ProgramFile {
  LoadResult loaded;
  // A source: its text and the code text it compiled to, so that it is its
  // own source for the lines of messages and listings.
  bool source = false;
  std::string text;
  std::string code;
};

// Opens and reads a program file as `kic run` does: "-" is standard input;
// a missing PROG or prog.kic is tried as PROG.KIC or prog.KIC; only a
// regular file or a pipe is read, a regular file under a shared lock and
// again when it changed meanwhile. Code text is loaded. A KOVA source is
// compiled in memory by `compiler`, and no code file is written: a file
// named NAME.KOV or NAME.kov, or a regular file whose first character other
// than a line break cannot begin code text (a hex digit, ";", "^", "*", "$"
// or the byte 26; a file of line breaks alone is code, unfinished).
// Standard input, and a pipe not so named, are code. A source that does not
// compile gives status 65 with kova's console report and line, or, when
// only its first character made it a source, a message saying what kic
// expected. Without a compiler every file is code. 0, or kic's exit status
// with its message in `diagnostics`; `path` becomes the name that was read.
int ReadProgramFile(std::string& path, ProgramFile& file, kova::SourceCompiler compiler,
                    std::string& diagnostics);

// The exit status for the end of a run.
int ExitStatus(const RunResult& result);

}  // namespace kic
