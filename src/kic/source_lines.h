// The source behind a code file, for messages and listings that point at
// lines of the program. kic compiles the source again in memory with a
// mapper it is handed (the machine's library does not link the compiler) and
// trusts the map only when that code is the loaded code file, byte for byte.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format/source_map.h"
#include "kic/image.h"

namespace kic {

struct ProgramSource {
  std::string path;  // as found or given, for "PATH:LINE:COL"
  kova::SourceMap map;

  // "PATH:LINE:COL" of the instruction at `location`, or "" when unknown.
  std::string Where(std::uint32_t location) const;
};

// Why a file was not read: the system's error number (ENOENT lets a search
// go on to the next name) and the reason for a note.
struct ReadFailure {
  int error = 0;
  std::string why;
};

// The whole text of a source file, read by the rule of the code file: a
// regular file or a pipe only, opened without waiting for a pipe's writer,
// at most 64 MiB, given up on an interrupt or when memory runs out; nothing,
// with `failure` set, otherwise.
std::optional<std::string> ReadSourceText(const std::string& path, ReadFailure& failure);
// The same from `fd`, already open and of the kind `info` tells, read from
// where it stands.
std::optional<std::string> ReadTextFrom(int fd, const struct stat& info, ReadFailure& failure);

// The source of the code file at `codePath`, which was loaded as `loaded`:
// `given` when it is not empty, otherwise NAME.KOV, then NAME.kov beside it
// (NAME: the code file's name up to the first period of its last component).
// The source and the code file are read as the code file is loaded: a
// regular file or a pipe only, at most 64 MiB, given up on an interrupt or
// when memory runs out.
// Nothing when no source is found, when it cannot be read, or when the code
// it compiles to differs from the code file's bytes (or from `loaded`, should
// the file have changed since; code read from standard input, `!reread`, is
// checked against `loaded` alone); the last two write a note to `diagnostics`.
std::optional<ProgramSource> FindSource(const std::string& codePath, bool reread,
                                        const Image& loaded,
                                        const std::string& given, kova::SourceMapper mapper,
                                        std::string& diagnostics);

// The source that was itself the program file (`kic run PROG.KOV`), mapped
// from the very text that was compiled; trusted when it maps to `code`, the
// code text that compilation gave, byte for byte (a note otherwise).
std::optional<ProgramSource> MapOwnSource(const std::string& path, std::string_view text,
                                          std::string_view code, kova::SourceMapper mapper,
                                          std::string& diagnostics);

// How a run that stopped short is reported with its source: "PATH:L:C: WHAT"
// (WHAT is "run-time error: REASON", "stopped: REASON" or "interrupted"),
// or `plain` (the line without a source, "kic: ... at location XXXX ...")
// when the instruction has no place; then one line per active call,
// innermost first: "  in Fib, called at PATH:L:C", ending with "  in the main
// program". Identical lines in a row are one, with their count:
// "  in Down, called at PATH:L:C (16383 times)". Of more than 21 lines left
// the innermost and outermost 10 are shown, the calls between them counted
// in one line. `location` is the instruction where the run stopped;
// `callSites` the location of the call instruction of each active call,
// innermost first.
std::string Traceback(const ProgramSource& source, std::string_view what, std::string_view plain,
                      std::uint32_t location, std::span<const std::uint32_t> callSites);

}  // namespace kic
