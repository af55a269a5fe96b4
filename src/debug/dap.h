// `kic dap`: the debugger for an editor, speaking the Debug Adapter Protocol
// on standard input and output (Content-Length framing, lsp/framing.h). The
// program's input comes from the launch's "input" file, its output goes out
// as "output" events; notes go to standard error. Only protocol messages
// are ever written to standard output.
//
// A forward motion (continue, next, stepIn, stepOut) goes in slices of
// kSliceSteps instructions, and the input is looked at between slices, so
// that "pause" (or "disconnect") is taken while the program runs. A single
// instruction step and the backward motions (stepBack, reverseContinue),
// which the core carries out in one call, are answered when they end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "debug/kic_debug.h"
#include "format/source_map.h"
#include "kic/console.h"
#include "kic/image.h"
#include "kic/source_lines.h"
#include "lsp/framing.h"

namespace kova::debug {

inline constexpr std::uint64_t kSliceSteps = std::uint64_t{1} << 16;

// What a launch brings: the loaded code, its source and names when found,
// and where the program's input comes from.
struct DapProgram {
  kic::Image image;
  std::optional<kic::ProgramSource> source;
  std::optional<kova::BuiltDebugInfo> built;  // trusted: compiled to the very code
  int inputFd = -1;                           // -1: `input` below
  std::string input;
  ~DapProgram();
};

struct DapLaunch {
  std::string program, source, input;
};

// Finds and loads what a launch names; nullptr with `error` when it cannot.
// `notes` gets what the user should read (no source found ...).
using DapLoader = std::function<std::unique_ptr<DapProgram>(const DapLaunch& launch,
                                                           std::string& error, std::string& notes)>;

// The loader of `kic dap`: files as `kic debug` finds them.
DapLoader FileLoader(kova::SourceMapper mapper, DebugInfoBuilder names,
                     kova::SourceCompiler compiler = nullptr);

class DapSession {
 public:
  explicit DapSession(DapLoader loader);
  ~DapSession();
  DapSession(const DapSession&) = delete;
  DapSession& operator=(const DapSession&) = delete;

  // One message or framing error in; the bodies to send appended to `out`.
  // False once the session is to end (after `out` is sent).
  bool Handle(const lsp::MessageReader::Item& item, std::vector<std::string>& out);
  // True while a "continue" runs: the loop calls RunSlice until it is not.
  bool Running() const;
  void RunSlice(std::vector<std::string>& out);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// `kic dap` (args follow the word "dap": none are taken). Returns 0 when the
// client disconnects or its input ends, 74 when standard output fails.
int DapMain(std::span<const std::string_view> args, kic::Console& console,
            std::string& diagnostics, kova::SourceMapper mapper, DebugInfoBuilder names,
            kova::SourceCompiler compiler = nullptr);

}  // namespace kova::debug
