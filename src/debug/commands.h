// The debugger's commands as text: one command line in, its answer out, in
// the forms common debuggers use (break, next, bt, x/4xw ...). No terminal
// and no files: `kic debug` reads the lines and the playground may too.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug/debug_info.h"
#include "debug/debugger.h"
#include "debug/expression.h"
#include "kic/image.h"
#include "kic/source_lines.h"

namespace kova::debug {

class Commands {
 public:
  // `source` may be null: then instructions only. `write` takes each answer
  // as it is made. `info` (may be null: no names) must describe the very
  // code being debugged.
  Commands(Debugger& debugger, const kic::ProgramSource* source,
           std::function<void(std::string_view)> write, const DebugInfo* info = nullptr);

  // Carries out one command line; an empty line repeats the last motion or
  // listing. False once the session is to end (quit).
  bool Execute(std::string_view line);

 private:
  void Say(const std::string& text) { write_(text); }
  void Help();
  void Break(std::string_view arg, bool temporary);
  void Numbers(std::string_view args, const char* command);
  // `watchpoints`: those alone, as `info watchpoints` shows them.
  void InfoBreakpoints(bool watchpoints = false);
  void InfoRegisters();
  void Examine(std::string_view letters, std::string_view arg);
  void Watch(std::string_view arg, WatchKind kind);
  void Backtrace();
  void SelectFrame(std::size_t frame);
  void List(std::string_view arg);
  void Disassemble(std::string_view arg);
  // The code as the file loaded it, with the loader's marks; null when
  // nothing describes it (no source and no program running).
  const kic::Image* CodeImage();
  void Motion(const std::string& command, std::string_view arg);
  void Report(const Stop& stop, std::size_t depthBefore, const SourceRoutine* routineBefore);
  std::string FrameText(std::size_t frame, bool withPc) const;
  std::string LineText(std::uint32_t pc) const;
  std::string Where(std::uint32_t pc) const;
  bool Address(std::string_view text, std::uint16_t& value) const;
  const SourceRoutine* RoutineOf(std::uint32_t pc) const;

  // --- Names, through the debug information.
  // Says why not when names cannot be used (none known, or no program
  // running when `running`).
  bool NamesKnown(bool running = true);
  bool Locate(std::string_view arg, std::vector<std::uint16_t>& at);
  // `fn` sees the program as frame `frame` does.
  template <typename Fn>
  auto InFrame(std::size_t frame, Fn fn) const;
  void PrintCommand(std::string_view letters, std::string_view arg);
  void PrintUnstarted(std::string_view arg, Format format);
  void DisplayCommand(std::string_view letters, std::string_view arg);
  void Undisplay(std::string_view arg);
  void ShowDisplays();
  void SetVar(std::string_view arg);
  void InfoNames(const std::string& which);
  void InfoFrame();
  void InfoDisplay();
  void WatchName(std::string_view arg, WatchKind kind);
  void Condition(std::string_view arg);
  void SetBreakCondition(int number, const std::string& expression);
  void Dprintf(std::string_view arg);
  std::string Arguments(std::size_t frame) const;


  Debugger& d_;
  const kic::ProgramSource* source_;
  std::function<void(std::string_view)> write_;
  std::string repeat_;  // the command an empty line repeats
  std::size_t frame_ = 0;  // the selected frame
  int lastHit_ = 0;        // the breakpoint of the last stop
  int listed_ = 0;         // the last line `list` showed

  struct Display {
    int number;
    std::string expression;
    std::string letters;  // "x" for display/x
  };
  struct LogPoint {
    std::string format;
    std::vector<std::string> expressions;
  };
  const DebugInfo* info_;
  int values_ = 0;  // the last $N printed
  std::vector<Display> displays_;
  int nextDisplay_ = 1;
  std::map<int, std::string> watchNames_;   // watchpoint -> the name it watches
  std::map<int, std::string> conditions_;   // breakpoint -> its condition's text
  std::map<int, LogPoint> logPoints_;        // dprintf breakpoints
  std::string conditionError_;  // a condition that could not be evaluated, for the stop
  bool interrupted_ = false;    // the last motion was stopped by SIGINT
  bool forward_ = false;        // a forward motion runs: log points print
  bool ending_ = false;         // a signal other than SIGINT ends the session
  std::unique_ptr<kic::Image> image_;  // loaded from the source map's code once asked for
};

}  // namespace kova::debug
