// The debugger's commands as text: one command line in, its answer out, in
// the forms common debuggers use (break, next, bt, x/4xw ...). No terminal
// and no files: `kic debug` reads the lines and the playground may too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "debug/debugger.h"
#include "kic/source_lines.h"

namespace kova::debug {

class Commands {
 public:
  // `source` may be null: then instructions only. `write` takes each answer
  // as it is made.
  Commands(Debugger& debugger, const kic::ProgramSource* source,
           std::function<void(std::string_view)> write);

  // Carries out one command line; an empty line repeats the last motion or
  // listing. False once the session is to end (quit).
  bool Execute(std::string_view line);

 private:
  void Say(const std::string& text) { write_(text); }
  void Help();
  void Break(std::string_view arg, bool temporary);
  void Numbers(std::string_view args, const char* command);
  void InfoBreakpoints();
  void InfoRegisters();
  void Examine(std::string_view spec, std::string_view arg);
  void Watch(std::string_view arg);
  void Backtrace();
  void SelectFrame(std::size_t frame);
  void List(std::string_view arg);
  void Motion(const std::string& command, std::string_view arg);
  void Report(const Stop& stop, std::size_t depthBefore, const SourceRoutine* routineBefore);
  std::string FrameText(std::size_t frame, bool withPc) const;
  std::string LineText(std::uint32_t pc) const;
  std::string Where(std::uint32_t pc) const;
  bool Address(std::string_view text, std::uint16_t& value) const;
  const SourceRoutine* RoutineOf(std::uint32_t pc) const;

  Debugger& d_;
  const kic::ProgramSource* source_;
  std::function<void(std::string_view)> write_;
  std::string repeat_;  // the command an empty line repeats
  std::size_t frame_ = 0;  // the selected frame
  int lastHit_ = 0;        // the breakpoint of the last stop
  int listed_ = 0;         // the last line `list` showed
};

}  // namespace kova::debug
