// Where a program's code came from: for each code location the line and
// column of the token it stands for, the source's lines, and the procedures
// and functions with their code ranges. The compiler makes it while it
// compiles a source again in memory (driver/source_map.h); kic reads it for
// source lines in faults, traces and listings. None of it is in the code
// file, which stays as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// A line and a column (bytes from 1); line 0 when nothing is known.
struct SourcePlace {
  int line = 0;
  int column = 0;
  bool Known() const { return line > 0; }
  friend bool operator==(const SourcePlace&, const SourcePlace&) = default;
};

struct SourceRoutine {
  std::string name;   // as the source writes it
  bool function = false;
  SourcePlace place;  // of its name in the definition
  // Its code, the routines nested in it included: [entry, end).
  std::uint16_t entry = 0;
  std::uint16_t end = 0;
};

struct SourceMap {
  std::string code;                     // the code text the source compiles to
  bool compiled = false;                // the compilation ended without an error
  std::vector<std::string> lines;       // lines[k]: line k + 1, without its end
  std::vector<SourcePlace> places;      // indexed by code location
  std::vector<SourceRoutine> routines;  // in the order their definitions end

  SourcePlace At(std::uint32_t location) const {
    return location < places.size() ? places[location] : SourcePlace{};
  }
  // The text of line `line` (from 1), or empty.
  std::string_view Line(int line) const {
    return line >= 1 && line <= static_cast<int>(lines.size()) ? lines[line - 1]
                                                               : std::string_view();
  }
  // The innermost routine whose code holds `location`; nullptr in the main
  // program's own code.
  const SourceRoutine* RoutineAt(std::uint32_t location) const;
};

// Compiles a source in memory and maps it. A function of this type comes
// from the compiler's library; the machine's library only receives one.
using SourceMapper = SourceMap (*)(std::string_view source);

// A source compiled in memory as `kova` compiles the file `name`, for a
// program run from its source with no code file written.
struct CompiledSource {
  bool compiled = false;   // the compilation ended without an error
  std::string code;        // the code text it compiled to
  std::string report;      // the console report, byte for byte
  std::string diagnostic;  // kova's line for standard error, naming `name`; empty when compiled
};

// A function of this type comes from the compiler's library too.
using SourceCompiler = CompiledSource (*)(std::string_view source, std::string_view name);

}  // namespace kova
