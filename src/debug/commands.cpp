// The debugger's command language: names, prefixes and repeats, and the
// text of every answer.
#include "debug/commands.h"

#include "debug/frame_target.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "kic/console.h"
#include "kic/disassembler.h"
#include "kic/loader.h"
#include "kic/stop_report.h"

#include "format/format.h"

namespace kova::debug {
namespace {

struct Named {
  const char* name;
  const char* help;
};

// In the order `help` lists them; a unique prefix of a name serves.
constexpr Named kCommands[] = {
    {"break", "break LINE | FILE:LINE | ROUTINE | *ADDR [if EXPR]: stop there (b)"},
    {"tbreak", "tbreak LOCATION [if EXPR]: stop there once"},
    {"condition", "condition N [EXPR]: stop at breakpoint N only when EXPR is true; none: always"},
    {"dprintf", "dprintf LOCATION,\"TEXT %d\",EXPR...: write a line there and go on"},
    {"delete", "delete [N...]: remove breakpoints and watchpoints (d), all without N"},
    {"disable", "disable [N...]: keep them but do not stop there"},
    {"enable", "enable [N...]: stop there again"},
    {"ignore", "ignore N COUNT: pass over breakpoint N COUNT times"},
    {"info", "info breakpoints | watchpoints | registers | locals | args | globals | frame | display"},
    {"run", "run: start the program from its beginning (r)"},
    {"continue", "continue [N]: go on to the next stop, passing this breakpoint N-1 times (c)"},
    {"next", "next [N]: to the next line, over calls (n)"},
    {"step", "step [N]: to the next line, into calls (s)"},
    {"finish", "finish: out of the current routine"},
    {"until", "until: to a line past this one, loops run out (u)"},
    {"stepi", "stepi [N]: one instruction (si)"},
    {"nexti", "nexti [N]: one instruction, over calls (ni)"},
    {"kill", "kill: end the program"},
    {"backtrace", "backtrace: the active calls (bt)"},
    {"frame", "frame [N]: select frame N, or show the selected one (f)"},
    {"up", "up: select the frame of the caller"},
    {"down", "down: select the frame of the callee"},
    {"x", "x/NFU ADDR: N units (b byte, h or w word) as F (x hex, d signed, u unsigned, c char)"},
    {"watch", "watch NAME | ELEMENT | *ADDR: stop after the instruction that changes it"},
    {"rwatch", "rwatch NAME | ELEMENT | *ADDR: stop after the instruction that reads it"},
    {"awatch", "awatch NAME | ELEMENT | *ADDR: stop after the instruction that reads or writes it"},
    {"print", "print[/x|c|d|u] EXPR: its value as $N, a whole array by its name (p)"},
    {"display", "display[/F] [EXPR]: print EXPR at every stop; without it, print them all now"},
    {"undisplay", "undisplay [N...]: print them no more, all without N"},
    {"set", "set var NAME := EXPR: change a variable, an element A(I) or por(P)"},
    {"reverse-stepi", "reverse-stepi [N]: back one instruction (rsi)"},
    {"reverse-nexti", "reverse-nexti [N]: back one instruction, over calls (rni)"},
    {"reverse-step", "reverse-step: back to the start of the previous line (rs)"},
    {"reverse-next", "reverse-next: the same, over calls (rn)"},
    {"reverse-finish", "reverse-finish: back to the call of the current routine"},
    {"reverse-continue", "reverse-continue: back to the previous stop (rc)"},
    {"list", "list [LINE]: source lines around LINE or the current line (l)"},
    {"disassemble", "disassemble [START,END | START,+LENGTH]: the current routine's instructions, or those there, => the next"},
    {"help", "help: this list (h)"},
    {"quit", "quit: end the session (q)"},
};

// Looked at after full names but before prefixes, so a short form wins over ambiguity: "s" is step
// although "set" and "stepi" begin with it as well.
constexpr std::pair<const char*, const char*> kAliases[] = {
    {"b", "break"}, {"c", "continue"}, {"n", "next"}, {"s", "step"}, {"bt", "backtrace"},
    {"r", "run"},   {"q", "quit"},     {"l", "list"}, {"i", "info"}, {"f", "frame"},
    {"si", "stepi"}, {"ni", "nexti"},  {"u", "until"}, {"d", "delete"}, {"h", "help"},
    {"rsi", "reverse-stepi"}, {"rni", "reverse-nexti"}, {"rs", "reverse-step"},
    {"rn", "reverse-next"}, {"rc", "reverse-continue"}, {"where", "backtrace"},
    {"p", "print"}, {"inspect", "print"}, {"disa", "disable"},
};

// Returns a view into the given text and copies nothing, so the text must outlive it. A carriage
// return is dropped at the end only, which covers input lines ending in CR LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Hex4(std::uint32_t v) { return "0x" + kova::Hex(v, 4); }

// gdb's words for each kind: when one is set and at its stops; in the
// table of `info breakpoints`.
const char* WatchTitle(WatchKind kind) {
  switch (kind) {
    case WatchKind::kRead: return "Hardware read watchpoint";
    case WatchKind::kAccess: return "Hardware access (read/write) watchpoint";
    case WatchKind::kWrite: break;
  }
  return "Watchpoint";
}

const char* WatchType(WatchKind kind) {
  switch (kind) {
    case WatchKind::kRead: return "read watchpoint";
    case WatchKind::kAccess: return "acc watchpoint";
    case WatchKind::kWrite: break;
  }
  return "watchpoint";
}

// Accepts unsigned decimal that fills the whole text; a sign, a blank, trailing letters, an empty
// text or an overflow fail. After a failure value may still have changed: "12a" leaves 12 in it,
// so callers must not use it then.
bool Number(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

// Either pointer may be null: without source the program is handled by instructions, and without
// info the commands that need names refuse.
Commands::Commands(Debugger& debugger, const kic::ProgramSource* source,
                   std::function<void(std::string_view)> write, const DebugInfo* info)
    : d_(debugger), source_(source), write_(std::move(write)), info_(info) {}

// Builds the view of one frame that expressions are evaluated in and passes it to fn. The target
// lives only for this call, so fn must return plain results and nothing that refers to the scope.
// info_ is dereferenced, so callers check for names first.
template <typename Fn>
auto Commands::InFrame(std::size_t frame, Fn fn) const {
  FrameTarget target(d_, *info_, frame);
  const Scope scope{*info_, target.Location(), target};
  return fn(scope);
}

// Runs one input line and returns false when the session should end. Wrong input is answered with
// a message and true. An empty line runs repeat_ again, which motions and "list" set and "x"
// clears; other commands leave it, so after "step" and then "print N" an empty line steps again.
bool Commands::Execute(std::string_view raw) {
  std::string_view line = Trim(raw);
  std::string again;
  if (line.empty()) {
    if (repeat_.empty()) return true;
    // A copy, because the command may assign or clear repeat_ while line and arg still point into
    // the text being run.
    again = repeat_;
    line = again;
  }
  // The name ends at a blank or at "/" (x/4xw).
  std::size_t end = 0;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '/') ++end;
  const std::string word(line.substr(0, end));
  std::string_view rest = line.substr(end);
  std::string letters;
  if (!rest.empty() && rest.front() == '/') {
    std::size_t k = 1;
    while (k < rest.size() && rest[k] != ' ') ++k;
    // For "x/4xw 0x100" the word is "x", the letters are "4xw" and the argument is "0x100".
    letters = std::string(rest.substr(1, k - 1));
    rest = rest.substr(k);
  }
  const std::string_view arg = Trim(rest);

  std::string name;
  // Exact names come first, or "step" would be ambiguous with "stepi".
  for (const Named& c : kCommands)
    if (word == c.name) name = c.name;
  for (const auto& [alias, full] : kAliases)
    if (name.empty() && word == alias) name = full;
  if (name.empty()) {
    std::vector<std::string> matches;
    // A prefix counts only when it fits one name: "bre" is break, while "di" fits disable, display
    // and disassemble and is answered with that list.
    for (const Named& c : kCommands)
      if (std::string_view(c.name).starts_with(word)) matches.push_back(c.name);
    if (matches.size() == 1) {
      name = matches[0];
    } else if (matches.empty()) {
      Say("Undefined command: \"" + word + "\".  Try \"help\".\n");
      return true;
    } else {
      std::string list;
      for (const std::string& m : matches) list += (list.empty() ? "" : ", ") + m;
      Say("Ambiguous command \"" + word + "\": " + list + ".\n");
      return true;
    }
  }

  if (name == "quit") return false;
  if (name == "help") {
    Help();
  } else if (name == "print") {
    PrintCommand(letters, arg);
  } else if (name == "display") {
    DisplayCommand(letters, arg);
  } else if (name == "undisplay") {
    Undisplay(arg);
  } else if (name == "set") {
    SetVar(arg);
  } else if (name == "condition") {
    Condition(arg);
  } else if (name == "dprintf") {
    Dprintf(arg);
  } else if (name == "break" || name == "tbreak") {
    Break(arg, name == "tbreak");
  } else if (name == "delete" || name == "disable" || name == "enable" || name == "ignore") {
    Numbers(arg, name.c_str());
  } else if (name == "info") {
    // An argument may be cut short to any prefix. The topics all begin with different letters, so
    // one letter is enough, and the order of the tests does not matter. An empty argument matches
    // none of them.
    auto is = [&](std::string_view what) { return !arg.empty() && what.starts_with(arg); };
    if (is("breakpoints")) InfoBreakpoints();
    else if (is("watchpoints")) InfoBreakpoints(true);
    else if (is("registers")) InfoRegisters();
    else if (is("locals") || is("args") || is("globals")) InfoNames(std::string(1, arg[0]));
    else if (is("frame")) InfoFrame();
    else if (is("display")) InfoDisplay();
    else Say("\"info\" takes breakpoints, watchpoints, registers, locals, args, globals, frame or display.\n");
  } else if (name == "x") {
    Examine(letters, arg);
    // An empty line after "x" does nothing, rather than repeating an older motion.
    repeat_.clear();
  } else if (name == "watch" || name == "rwatch" || name == "awatch") {
    Watch(arg, name == "watch" ? WatchKind::kWrite : name == "rwatch" ? WatchKind::kRead : WatchKind::kAccess);
  } else if (name == "backtrace") {
    Backtrace();
  } else if (name == "frame" || name == "up" || name == "down") {
    if (!d_.Started()) {
      Say("No stack.\n");
    } else {
      const std::size_t count = d_.Frames().size();
      // Starting from the selected frame lets "frame" without a number show it again.
      std::uint64_t n = frame_;
      if (name == "frame" && !arg.empty() && !Number(arg, n)) {
        Say("Invalid frame number \"" + std::string(arg) + "\".\n");
        return true;
      }
      if (name == "up") n = frame_ + 1;
      if (name == "down") {
        // Tested before the subtraction, since n is unsigned and 0 - 1 would wrap to a huge
        // number.
        if (frame_ == 0) {
          Say("Bottom (innermost) frame selected; you cannot go down.\n");
          return true;
        }
        n = frame_ - 1;
      }
      // Also catches "up" from the outermost frame, where n has become equal to count.
      if (n >= count) {
        Say(name == "up" ? "Initial frame selected; you cannot go up.\n" : "No frame at level " +
                                                                             std::string(arg) + ".\n");
        return true;
      }
      SelectFrame(n);
    }
  } else if (name == "list") {
    List(arg);
    // Stored without its argument, so that an empty line goes on with the next lines instead of
    // showing the same ones again.
    repeat_ = "list";
  } else if (name == "disassemble") {
    Disassemble(arg);
  } else if (name == "kill") {
    if (!d_.Started()) {
      Say("The program is not being run.\n");
    } else {
      d_.Kill();
      Say("[program killed]\n");
    }
  } else {
    // The names left over at this point are the ones that move the program, forwards or backwards.
    Motion(name, arg);
    // The full name is stored with its count, so "s 3" is repeated as "step 3". "run" is not kept:
    // an empty line would otherwise restart the program.
    repeat_ = name == "run" ? "" : name + (arg.empty() ? "" : " " + std::string(arg));
  }
  // ending_ is set by Motion when a signal other than SIGINT arrived.
  return !ending_;
}

void Commands::Help() {
  std::string text = "Commands (a unique prefix serves; an empty line repeats a step):\n";
  for (const Named& c : kCommands) text += "  " + std::string(c.help) + "\n";
  Say(text);
}

// Takes decimal or 0x hexadecimal up to 0xFFFF: "0x10" and "16" are the same address, while "0x"
// alone and "65536" are refused. value is assigned only on success.
bool Commands::Address(std::string_view text, std::uint16_t& value) const {
  std::uint64_t v = 0;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), v, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.size() == 2) return false;
  } else if (!Number(text, v)) {
    return false;
  }
  if (v > 0xFFFF) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

const SourceRoutine* Commands::RoutineOf(std::uint32_t pc) const {
  return source_ ? source_->map.RoutineAt(pc) : nullptr;
}

// Gives "PATH:LINE", or an empty string when there is no source or the code has no known place;
// callers leave the location out in that case.
std::string Commands::Where(std::uint32_t pc) const {
  const SourcePlace place = d_.PlaceAt(pc);
  if (!source_ || !place.Known()) return "";
  return source_->path + ":" + std::to_string(place.line);
}

void Commands::Break(std::string_view whole, bool temporary) {
  // "LOCATION if EXPR": the condition is everything after the word.
  std::string_view arg = whole, condition;
  // A condition without a location, as in "break if N = 3", means the current position, which
  // Locate chooses for an empty argument.
  if (whole == "if" || whole.starts_with("if ")) {
    arg = {};
    condition = Trim(whole.substr(2));
  } else if (const std::size_t k = whole.find(" if "); k != std::string_view::npos) {
    // The first " if " parts the two: "12 if N = 3" gives location "12" and condition "N = 3".
    arg = Trim(whole.substr(0, k));
    condition = Trim(whole.substr(k + 4));
  }
  // Asked before anything is placed, so that a refused condition does not leave an unconditional
  // breakpoint behind.
  if (!condition.empty() && !NamesKnown(false)) return;
  std::vector<std::uint16_t> at;
  if (!Locate(arg, at)) return;
  const int number = d_.BreakAt(at, std::string(arg), temporary);
  if (!condition.empty()) SetBreakCondition(number, std::string(condition));
  // The message names the first address only; a line with code in several places adds their count.
  std::string text = std::string(temporary ? "Temporary breakpoint " : "Breakpoint ") +
                     std::to_string(number) + " at " + Hex4(at[0]);
  const SourcePlace place = d_.PlaceAt(at[0]);
  if (source_ && place.Known())
    text += ": file " + source_->path + ", line " + std::to_string(place.line);
  if (at.size() > 1) text += " (" + std::to_string(at.size()) + " locations)";
  Say(text + ".\n");
}

// Turns a location into code addresses. On success at holds at least one, which callers rely on
// when they use at[0]; on failure the reason has already been written.
bool Commands::Locate(std::string_view arg, std::vector<std::uint16_t>& at) {
  if (arg.empty()) {
    if (!d_.Started()) {
      Say("No default breakpoint location now.\n");
      return false;
    }
    const auto frames = d_.Frames();
    // The position of the selected frame, which need not be the innermost one.
    at = {static_cast<std::uint16_t>(frames[frame_].pc)};
  } else if (arg.front() == '*') {
    std::uint16_t a = 0;
    if (!Address(Trim(arg.substr(1)), a)) {
      Say("Invalid address \"" + std::string(arg.substr(1)) + "\".\n");
      return false;
    }
    at = {a};
  } else {
    std::string_view lineText = arg;
    // The last colon parts file and line, so a path that itself contains a colon still works.
    if (const std::size_t colon = arg.rfind(':'); colon != std::string_view::npos) {
      const std::string file(arg.substr(0, colon));
      // The file may be given as the full path or by its last component. Without a slash,
      // find_last_of gives npos, and adding 1 makes it 0: the whole path.
      const std::string base = source_ ? source_->path.substr(source_->path.find_last_of('/') + 1) : "";
      if (!source_ || (file != source_->path && file != base)) {
        Say("No source file named " + file + ".\n");
        return false;
      }
      lineText = arg.substr(colon + 1);
    }
    std::uint64_t line = 0;
    // A number is tried before a routine name.
    if (Number(lineText, line)) {
      if (!source_) {
        Say("No line " + std::string(lineText) + ": the program has no source lines.\n");
        return false;
      }
      // The bound keeps the conversion to int in range for very large numbers; such a line simply
      // has no code.
      at = d_.LineAddresses(static_cast<int>(std::min<std::uint64_t>(line, 1u << 30)));
      if (at.empty()) {
        Say("Line " + std::string(lineText) + " has no code.\n");
        return false;
      }
    } else if (const auto entry = d_.RoutineEntry(arg)) {
      at = {*entry};
    } else {
      Say("Function \"" + std::string(arg) + "\" not defined.\n");
      return false;
    }
  }
  return true;
}

// Serves delete, disable, enable and ignore. The whole list is read before anything is changed, so
// one bad argument leaves every breakpoint as it was.
void Commands::Numbers(std::string_view args, const char* command) {
  const std::string name = command;
  std::vector<int> numbers;
  std::string_view rest = args;
  while (!(rest = Trim(rest)).empty()) {
    std::size_t k = rest.find(' ');
    if (k == std::string_view::npos) k = rest.size();
    std::uint64_t n = 0;
    // The bound makes the conversion to int below lossless.
    if (!Number(rest.substr(0, k), n) || n > 1u << 30) {
      Say("Convenience variables and other arguments are not known here: \"" +
          std::string(rest.substr(0, k)) + "\".\n");
      return;
    }
    numbers.push_back(static_cast<int>(n));
    rest = rest.substr(k);
  }
  if (name == "ignore") {
    if (numbers.size() != 2) {
      Say("Argument required (a breakpoint number and a count).\n");
      return;
    }
    if (!d_.Ignore(numbers[0], static_cast<std::uint32_t>(numbers[1]))) {
      Say("No breakpoint number " + std::to_string(numbers[0]) + ".\n");
      return;
    }
    if (numbers[1] == 0)
      Say("Will stop next time breakpoint " + std::to_string(numbers[0]) + " is reached.\n");
    else
      Say("Will ignore next " + std::to_string(numbers[1]) + " crossings of breakpoint " +
          std::to_string(numbers[0]) + ".\n");
    return;
  }
  if (numbers.empty()) {
    if (name == "delete") {
      d_.DeleteAll();
      return;
    }
    // Without numbers, disable and enable apply to all. The numbers are collected first and the
    // changes made afterwards, not while walking the debugger's own lists.
    for (const Breakpoint& b : d_.Breakpoints()) numbers.push_back(b.number);
    for (const Watchpoint& w : d_.Watchpoints()) numbers.push_back(w.number);
  }
  for (const int n : numbers) {
    // An unknown number is reported and the rest are still handled.
    const bool found = name == "delete" ? d_.Delete(n) : d_.Enable(n, name == "enable");
    if (!found) Say("No breakpoint number " + std::to_string(n) + ".\n");
  }
}

// One table serves both forms of the command. For "info watchpoints" an empty list takes the place
// of the breakpoints, so the merge below needs no second version.
void Commands::InfoBreakpoints(bool watchpoints) {
  if (watchpoints && d_.Watchpoints().empty()) {
    Say("No watchpoints.\n");
    return;
  }
  if (d_.Breakpoints().empty() && d_.Watchpoints().empty()) {
    Say("No breakpoints or watchpoints.\n");
    return;
  }
  const std::vector<Breakpoint> none;
  const auto& bs = watchpoints ? none : d_.Breakpoints();
  const auto& ws = d_.Watchpoints();
  // The type column is as wide as its longest entry, at least 14, as gdb
  // makes it.
  int width = 14;
  // "read watchpoint" has 15 characters and widens the column by one; the other types fit in 14.
  // The heading is padded from the same width, so it stays over its columns.
  for (const Watchpoint& w : ws) width = std::max(width, static_cast<int>(std::strlen(WatchType(w.kind))));
  auto row = [width](int number, const char* type, bool temporary, bool enabled, const std::string& address,
                     const std::string& what) {
    char head[96];
    std::snprintf(head, sizeof head, "%-7d %-*s %-4s %-3s %-7s ", number, width, type,
                  temporary ? "del" : "keep", enabled ? "y" : "n", address.c_str());
    std::string text = head + what;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  // In the order of their numbers, breakpoints and watchpoints together.
  std::string text = "Num     Type" + std::string(static_cast<std::size_t>(width) - 3, ' ') +
                     "Disp Enb Address What\n";
  std::size_t i = 0, j = 0;
  // Merges two lists that are each in ascending order of number: breakpoints 1 and 4 with
  // watchpoint 2 are shown as 1, 2, 4.
  while (i < bs.size() || j < ws.size()) {
    if (j == ws.size() || (i < bs.size() && bs[i].number < ws[j].number)) {
      const Breakpoint& b = bs[i++];
      const SourceRoutine* r = RoutineOf(b.addresses[0]);
      std::string what = r ? "in " + r->name : "";
      if (const std::string where = Where(b.addresses[0]); !where.empty())
        what += (what.empty() ? "at " : " at ") + where;
      // A dprintf is an ordinary breakpoint to the debugger; only its entry in logPoints_ tells it
      // apart. Its format is shown with the escapes as they were typed.
      const bool log = logPoints_.count(b.number) != 0;
      text += row(b.number, log ? "dprintf" : "breakpoint", b.temporary, b.enabled,
                  Hex4(b.addresses[0]), what);
      if (log) {
        text += "        printf \"" + logPoints_.at(b.number).format + "\"";
        for (const std::string& e : logPoints_.at(b.number).expressions) text += "," + e;
        text += "\n";
      } else if (const auto c = conditions_.find(b.number); c != conditions_.end()) {
        text += "\tstop only if " + c->second + "\n";
      }
      if (b.hits > 0)
        text += "\tbreakpoint already hit " + std::to_string(b.hits) +
                (b.hits == 1 ? " time\n" : " times\n");
      if (b.ignore > 0) text += "\tWill ignore next " + std::to_string(b.ignore) + " crossings of breakpoint.\n";
    } else {
      const Watchpoint& w = ws[j++];
      // A watchpoint set by name or element shows the text it was set with; one set on an address
      // has no entry here.
      const auto named = watchNames_.find(w.number);
      text += row(w.number, WatchType(w.kind), false, w.enabled, "",
                  named != watchNames_.end() ? named->second : "*" + Hex4(w.address));
      if (w.hits > 0)
        text += "\tbreakpoint already hit " + std::to_string(w.hits) +
                (w.hits == 1 ? " time\n" : " times\n");
    }
  }
  Say(text);
}

// pc and the display belong to the selected frame. sp, top, args_end and depth are the machine's
// present registers, whichever frame is selected.
void Commands::InfoRegisters() {
  if (!d_.Started()) {
    Say("The program has no registers now.\n");
    return;
  }
  const kic::Machine& m = d_.Machine();
  const auto& r = m.CurrentRegisters();
  const auto display = d_.DisplayOf(frame_);
  const auto frames = d_.Frames();
  char buffer[96];
  std::string text;
  auto line = [&](const char* name, const std::string& value, const std::string& note) {
    std::snprintf(buffer, sizeof buffer, "%-15s%-15s%s", name, value.c_str(), note.c_str());
    std::string l = buffer;
    while (!l.empty() && l.back() == ' ') l.pop_back();
    text += l + "\n";
  };
  line("pc", Hex4(frames[frame_].pc), frame_ == 0 ? "" : "(the call of frame " + std::to_string(frame_) + ")");
  // The top word is read only when the stack holds one.
  line("sp", std::to_string(r.sp), r.sp ? "top " + std::to_string(static_cast<std::int16_t>(m.StackWord(0))) : "empty");
  line("top", Hex4(r.top), "");
  line("args_end", Hex4(r.argsEnd), "");
  line("depth", std::to_string(r.depth), "");
  line("steps", std::to_string(d_.Now()), "");
  for (std::size_t k = 0; k < display.size(); ++k) {
    // Entries holding zero are left out, except level 0, which is listed whatever it holds.
    if (display[k] == 0 && k != 0) continue;
    const std::string name = "display[" + std::to_string(k) + "]";
    line(name.c_str(), Hex4(display[k]), "");
  }
  Say(text);
}

// The letters are an optional count followed by format and unit letters in any order, the last of
// each kind winning. "4xb" means four bytes in hexadecimal; without letters one word is shown in
// hexadecimal.
void Commands::Examine(std::string_view letters, std::string_view arg) {
  if (!d_.Started()) {
    Say("The program is not being run.\n");
    return;
  }
  std::uint64_t count = 1;
  char format = 'x', unit = 'w';
  std::size_t k = 0;
  while (k < letters.size() && std::isdigit(static_cast<unsigned char>(letters[k]))) ++k;
  // A count too large for 64 bits falls back to 1.
  if (k > 0 && !Number(letters.substr(0, k), count)) count = 1;
  for (; k < letters.size(); ++k) {
    const char c = letters[k];
    if (c == 'b' || c == 'h' || c == 'w') unit = c;
    else if (c == 'x' || c == 'd' || c == 'u' || c == 'c') format = c;
    else {
      Say(std::string("Invalid format letter \"") + c + "\".\n");
      return;
    }
  }
  // Characters are shown byte by byte, even when h or w was given.
  if (format == 'c') unit = 'b';
  std::string_view where = arg;
  if (!where.empty() && where.front() == '*') where = Trim(where.substr(1));
  std::uint16_t address = 0;
  if (!Address(where, address)) {
    Say("Argument required (an address: 0x hex or decimal).\n");
    return;
  }
  // Bounds the output at 65536 units however large the count is.
  count = std::min<std::uint64_t>(count, 0x10000);
  const bool bytes = unit == 'b';
  const std::uint64_t perLine = bytes ? 8 : 4;
  const kic::Machine& m = d_.Machine();
  std::string text;
  for (std::uint64_t n = 0; n < count; ++n) {
    // The address wraps at 64K: the word after the one at 0xFFFE is read from 0.
    const std::uint16_t at = static_cast<std::uint16_t>(address + n * (bytes ? 1 : 2));
    if (n % perLine == 0) text += (n ? "\n" : "") + Hex4(at) + ":";
    const std::uint16_t v = bytes ? m.ReadByte(at) : m.ReadWord(at);
    std::string value;
    switch (format) {
      case 'x': value = "0x" + kova::Hex(v, bytes ? 2 : 4); break;
      // The value is narrowed to its own size before printing, so a byte 0xFF shows as -1 and not
      // 255.
      case 'd': value = std::to_string(bytes ? static_cast<std::int8_t>(v) : static_cast<std::int16_t>(v)); break;
      case 'u': value = std::to_string(v); break;
      case 'c':
        // Only printable ASCII is quoted after the number: 65 shows as 65 'A', while 10 shows as
        // the number alone.
        value = std::to_string(v) + (v >= 32 && v < 127 ? std::string(" '") + static_cast<char>(v) + "'" : "");
        break;
    }
    text += "\t" + value;
  }
  Say(text + "\n");
}

void Commands::Watch(std::string_view arg, WatchKind kind) {
  std::uint16_t address = 0;
  // Anything not beginning with "*" is a name or an element, and needs the debug information. The
  // address form below works without it.
  if (!arg.empty() && arg.front() != '*') {
    WatchName(arg, kind);
    return;
  }
  if (arg.empty() || !Address(Trim(arg.substr(1)), address)) {
    Say("Argument required (a name, an element, or *ADDR: a word at an address).\n");
    return;
  }
  // An address says nothing of a type, so a whole word is watched.
  const int number = d_.Watch(address, true, kind);
  Say(std::string(WatchTitle(kind)) + " " + std::to_string(number) + ": *" + Hex4(address) + "\n");
}

std::string Commands::FrameText(std::size_t frame, bool withPc) const {
  // The list is held in a local because f refers into it. frame must be below its size.
  const auto frames = d_.Frames();
  const Frame& f = frames[frame];
  // Without a source nothing names the code: its location has to.
  if (!source_) return Hex4(f.pc) + " in ?? ()";
  std::string text = withPc ? Hex4(f.pc) + " in " : "";
  text += f.routine ? f.routine->name + " " + Arguments(frame) : "main program";
  if (const std::string where = Where(f.pc); !where.empty()) text += " at " + where;
  return text;
}

// Ends with a newline in both forms, so callers append it last.
std::string Commands::LineText(std::uint32_t pc) const {
  const SourcePlace place = d_.PlaceAt(pc);
  if (source_ && place.Known())
    return std::to_string(place.line) + "\t" + std::string(source_->map.Line(place.line)) + "\n";
  // Without lines: the instruction as the listing names it.
  const kova::Instruction in =
      kova::DecodeAt(d_.Machine().Memory().data(), pc, d_.Machine().CodeEnd());
  return "=> " + Hex4(pc) + ":\t" + (in.info ? in.info->name : "?") + "\n";
}

void Commands::Backtrace() {
  if (!d_.Started()) {
    Say("No stack.\n");
    return;
  }
  const auto frames = d_.Frames();
  std::string text;
  for (std::size_t k = 0; k < frames.size(); ++k)
    text += "#" + std::to_string(k) + "  " + FrameText(k, k > 0) + "\n";
  Say(text);
}

// The caller has checked that frame exists. The choice stays in force for print, display, info,
// list and disassemble until the next reported stop puts it back to 0.
void Commands::SelectFrame(std::size_t frame) {
  frame_ = frame;
  const auto frames = d_.Frames();
  Say("#" + std::to_string(frame) + "  " + FrameText(frame, frame > 0) + "\n" +
      LineText(frames[frame].pc));
}

void Commands::List(std::string_view arg) {
  if (!source_) {
    Say("No source lines: the program is debugged by instructions.\n");
    return;
  }
  const int lines = static_cast<int>(source_->map.lines.size());
  int first = 0;
  std::uint64_t n = 0;
  if (!arg.empty()) {
    if (!Number(arg, n)) {
      Say("\"list\" takes a line number.\n");
      return;
    }
    // Ten lines with the wanted one near the middle: "list 20" shows 15 to 24. Near the beginning
    // the start is held at 1.
    first = std::max<int>(1, static_cast<int>(std::min<std::uint64_t>(n, 1u << 30)) - 5);
  } else if (listed_ > 0) {
    // Goes on after the last line shown. Report sets listed_ back to 0, so the first "list" after
    // a stop centres on the current line again.
    first = listed_ + 1;
  } else {
    const int at = d_.Started() ? d_.PlaceAt(d_.Frames()[frame_].pc).line : 1;
    first = std::max(1, at - 5);
  }
  if (first > lines) {
    Say("Line number " + std::to_string(first) + " out of range; \"" + source_->path + "\" has " +
        std::to_string(lines) + " lines.\n");
    // listed_ is unchanged, so repeating "list" at the end of the source gives this message again
    // and does not start over.
    return;
  }
  std::string text;
  const int last = std::min(lines, first + 9);
  for (int k = first; k <= last; ++k) text += std::to_string(k) + "\t" + std::string(source_->map.Line(k)) + "\n";
  listed_ = last;
  Say(text);
}

// Checks that the motion is possible, lets the debugger make it, deals with a signal that came
// meanwhile and hands the stop to Report.
void Commands::Motion(const std::string& name, std::string_view arg) {
  interrupted_ = false;
  std::uint64_t count = 1;
  // The count is checked before "run" starts the program, so a wrong argument moves nothing.
  if (!arg.empty() && (!Number(arg, count) || count == 0)) {
    Say("\"" + name + "\" takes a positive count, not \"" + std::string(arg) + "\".\n");
    return;
  }
  if (name == "run") {
    d_.Start();
    // No breakpoint has been hit in the new run, so a later "continue N" has none to pass over
    // yet.
    lastHit_ = 0;
  } else if (!d_.Started()) {
    Say("The program is not being run.\n");
    return;
  }
  const bool reverse = name.starts_with("reverse-");
  // A program that has ended can still go backwards or be started again, but not forwards.
  if (!reverse && d_.Ended() && name != "run") {
    Say("The program is not being run.\n");
    return;
  }
  // Taken after a possible start and before the motion. Report compares them with the state at the
  // stop, to decide whether the frame has to be named again.
  const std::size_t depthBefore = d_.Machine().CurrentRegisters().depth;
  const SourceRoutine* routineBefore = RoutineOf(d_.Machine().CurrentRegisters().pc);
  if (name == "finish" || name == "reverse-finish") {
    // At depth 0 there is no call to leave or to go back to.
    if (depthBefore == 0) {
      Say("\"" + name + "\" not meaningful in the outermost frame.\n");
      return;
    }
    // Written before the motion, so it stands ahead of what the program prints on the way.
    Say(std::string(reverse ? "Run back to call of" : "Run till exit from") + " #0  " + FrameText(0, false) +
        "\n");
  }
  Stop stop;
  // Conditions are also asked while going backwards. They read this flag, so that a dprintf
  // writes, and an error in a condition is noted, only on the way forwards.
  forward_ = !reverse;
  conditionError_.clear();
  // Line motions are made one at a time, and the loop ends early when one stops for another reason
  // than having stepped. Instruction motions are given the whole count in a single call and leave
  // the loop at once.
  for (std::uint64_t k = 0; k < count; ++k) {
    if (name == "run" || name == "continue") {
      // "continue 3" at a breakpoint passes it twice and stops at the third arrival. If the last
      // stop was not at a breakpoint, the count has no effect.
      if (name == "continue" && count > 1 && lastHit_ != 0) {
        d_.Ignore(lastHit_, static_cast<std::uint32_t>(std::min<std::uint64_t>(count - 1, 0xFFFFFFFF)));
        Say("Will ignore next " + std::to_string(count - 1) + " crossings of breakpoint " +
            std::to_string(lastHit_) + ".  Continuing.\n");
      }
      stop = d_.Continue();
      break;
    }
    if (name == "next") stop = d_.NextLine();
    else if (name == "step") stop = d_.StepLine();
    else if (name == "stepi") { stop = d_.StepInstruction(count); break; }
    else if (name == "nexti") { stop = d_.NextInstruction(count); break; }
    else if (name == "finish") { stop = d_.Finish(); break; }
    else if (name == "until") stop = d_.Until();
    else if (name == "reverse-stepi") { stop = d_.ReverseStepInstruction(count); break; }
    else if (name == "reverse-nexti") { stop = d_.ReverseNextInstruction(count); break; }
    else if (name == "reverse-step") stop = d_.ReverseStepLine();
    else if (name == "reverse-next") stop = d_.ReverseNextLine();
    else if (name == "reverse-finish") { stop = d_.ReverseFinish(); break; }
    else if (name == "reverse-continue") { stop = d_.ReverseContinue(); break; }
    if (stop.reason != StopReason::kStep) break;
  }
  forward_ = false;
  // Ctrl-C: the machine stopped before its next instruction and took that
  // for the end of the run; the state is whole, so the run is taken up again
  // at the very step it reached and the session goes on from there. Another
  // signal (SIGTERM) ends the session as it would end `kic run`.
  if (kic::InterruptSignal.load() == SIGINT) {
    kic::InterruptSignal.store(0);
    // Going to the step already reached revives the state as a live one. The stop becomes a plain
    // step, and interrupted_ makes Report tell of the signal.
    if (d_.Ended() && d_.GoTo(d_.Now())) {
      stop = Stop{};
      stop.reason = StopReason::kStep;
    }
    interrupted_ = true;
  } else if (kic::InterruptSignal.load() != 0) {
    ending_ = true;
  }
  Report(stop, depthBefore, routineBefore);
}

// Writes what the user sees after a motion, and resets what belongs to the former stop: the
// innermost frame is selected, the listing position is forgotten, and lastHit_ keeps the
// breakpoint number that "continue N" needs.
void Commands::Report(const Stop& stop, std::size_t depthBefore, const SourceRoutine* routineBefore) {
  frame_ = 0;
  listed_ = 0;
  lastHit_ = stop.reason == StopReason::kBreakpoint ? stop.number : 0;
  std::string text;
  if (d_.TakeHistoryDropped())
    text += "Warning: the oldest history is gone (its bound was reached); it now begins at step " +
            std::to_string(d_.HistoryStart()) + ".\n";
  if (stop.reason == StopReason::kEnded) {
    const kic::RunResult& r = stop.result;
    switch (r.outcome) {
      case kic::Outcome::kReturned: text += "[program exited normally]\n"; break;
      // Only the low byte counts: an exit value of 256 is a normal end, and 257 is code 1.
      case kic::Outcome::kExited:
        // As the status kic run ends with: 0 is a normal end.
        if ((r.exitValue & 0xFF) == 0) text += "[program exited normally]\n";
        else text += "[program exited with code " + std::to_string(r.exitValue & 0xFF) + "]\n";
        break;
      default: {
        // A fault after the output failed is told as the fault it is (kic
        // run reports the failed output in its place).
        kic::RunResult shown = r;
        if (shown.outcome == kic::Outcome::kOutputFailed) shown.outcome = kic::Outcome::kFault;
        text += kic::StopLine(shown, source_) + LineText(d_.Machine().CurrentRegisters().pc);
      }
    }
    Say(text);
    // An ended program returns here, so no frame line and no displays follow its end.
    return;
  }
  const std::uint32_t pc = d_.Machine().CurrentRegisters().pc;
  // When the stop is not at the beginning of a line, or no lines are known, the address is shown
  // too, since the line alone would not tell where the program stands.
  const bool midLine = !d_.IsLineStart(pc) || !source_;
  text += conditionError_;
  conditionError_.clear();
  // An interruption takes the place of the recorded reason. Without one, kNone leaves the motion
  // unreported.
  switch (interrupted_ ? StopReason::kNone : stop.reason) {
    case StopReason::kNone:
      if (!interrupted_) return;
      text += "\nProgram received signal SIGINT, Interrupt.\n" + FrameText(0, midLine) + "\n";
      break;
    case StopReason::kBreakpoint:
      text += std::string(stop.temporary ? "\nTemporary breakpoint " : "\nBreakpoint ") +
              std::to_string(stop.number) + ", " + FrameText(0, false) + "\n";
      break;
    case StopReason::kWatchpoint: {
      const auto& ws = d_.Watchpoints();
      const auto w = std::find_if(ws.begin(), ws.end(), [&](const Watchpoint& x) { return x.number == stop.number; });
      const auto named = watchNames_.find(stop.number);
      // If the watchpoint is no longer in the list, the stop is told as a plain write watchpoint.
      const WatchKind kind = w != ws.end() ? w->kind : WatchKind::kWrite;
      auto value = [](std::uint16_t v) { return std::to_string(static_cast<std::int16_t>(v)); };
      text += "\n" + std::string(WatchTitle(kind)) + " " + std::to_string(stop.number) + ": " +
              (named != watchNames_.end() ? named->second : "*" + Hex4(w != ws.end() ? w->address : 0)) +
              "\n\n";
      // A read, or an access that left the value as it was, shows the
      // value; a change both values.
      if (kind != WatchKind::kWrite && (stop.read || stop.oldValue == stop.newValue))
        text += "Value = " + value(stop.newValue) + "\n";
      else
        text += "Old value = " + value(stop.oldValue) + "\nNew value = " + value(stop.newValue) + "\n";
      text += FrameText(0, midLine) + "\n";
      break;
    }
    case StopReason::kHistoryStart:
      text += "\nNo more reverse-execution history.\n" + FrameText(0, midLine) + "\n";
      break;
    case StopReason::kStep:
      // A step that stays in the same routine at the same depth shows only its line; the frame is
      // named when either has changed.
      if (d_.Machine().CurrentRegisters().depth != depthBefore || RoutineOf(pc) != routineBefore)
        text += FrameText(0, midLine) + "\n";
      break;
    case StopReason::kEnded: break;
  }
  if (midLine && source_ && d_.PlaceAt(pc).Known()) text += Hex4(pc) + "\t";
  text += LineText(pc);
  Say(text);
  // Comes after the stop's own text, with frame_ already 0, so the expressions are evaluated in
  // the innermost frame.
  ShowDisplays();
}

// --- Names.

bool Commands::NamesKnown(bool running) {
  // Writes the reason itself when it returns false, so callers just return. With running false
  // only the names are asked for, so that conditions and displays can be set up before the program
  // starts.
  if (info_ == nullptr) {
    Say(source_ ? "No names are known: the source's names could not be read.\n"
                : "No names are known: the program is debugged by instructions.\n");
    return false;
  }
  if (running && !d_.Started()) {
    Say("The program is not being run.\n");
    return false;
  }
  return true;
}

// Gives a frame's arguments as "(A=3, B=-1)", or "()" while names or a running program are
// lacking. An argument that cannot be evaluated shows its error between angle brackets and does
// not spoil the rest.
std::string Commands::Arguments(std::size_t frame) const {
  if (info_ == nullptr || !d_.Started()) return "()";
  return InFrame(frame, [&](const Scope& scope) {
    std::string text;
    for (const Symbol* a : info_->NamesAt(scope.location).arguments) {
      const Printed p = Print(a->spelling, scope);
      text += (text.empty() ? "" : ", ") + a->spelling + "=" + (p.ok ? p.text : "<" + p.text + ">");
    }
    return "(" + text + ")";
  });
}

void Commands::PrintCommand(std::string_view letters, std::string_view arg) {
  Format format = Format::kNatural;
  if (!letters.empty()) {
    const std::optional<Format> f = letters.size() == 1 ? FormatLetter(letters[0]) : std::nullopt;
    if (!f) {
      Say("Undefined output format \"" + std::string(letters) + "\".\n");
      return;
    }
    format = *f;
  }
  if (arg.empty()) {
    Say("Argument required (an expression to print).\n");
    return;
  }
  if (!NamesKnown(false)) return;
  // Constants have a value before the run, so print is not refused outright here.
  if (!d_.Started()) {
    PrintUnstarted(arg, format);
    return;
  }
  const Printed p = InFrame(frame_, [&](const Scope& scope) { return Print(arg, scope, format); });
  if (!p.ok) {
    Say(p.text + "\n");
    return;
  }
  // The number rises only for a value that was printed; failed expressions use none up.
  Say("$" + std::to_string(++values_) + " = " + p.text + "\n");
}

void Commands::DisplayCommand(std::string_view letters, std::string_view arg) {
  if (arg.empty()) {
    ShowDisplays();
    return;
  }
  // Checked when the display is made, because ShowDisplays dereferences the result of FormatLetter
  // without a test.
  if (!letters.empty() && (letters.size() != 1 || !FormatLetter(letters[0]))) {
    Say("Undefined output format \"" + std::string(letters) + "\".\n");
    return;
  }
  if (!NamesKnown(false)) return;
  displays_.push_back({nextDisplay_++, std::string(arg), std::string(letters)});
  if (d_.Started()) {
    // Shows the new expression alone: the older ones are moved aside while ShowDisplays runs, then
    // put back with the new one at the end, so the order of creation is kept.
    const Display only = displays_.back();
    displays_.pop_back();
    std::vector<Display> all;
    all.swap(displays_);
    displays_.push_back(only);
    ShowDisplays();
    all.push_back(only);
    displays_.swap(all);
  }
}

// Says nothing when there is nothing to show or the program is not alive. An expression that
// fails, for example because its name is not visible here, prints its error between angle brackets
// and stays for later stops.
void Commands::ShowDisplays() {
  if (displays_.empty() || info_ == nullptr || !d_.Started() || d_.Ended()) return;
  std::string text;
  for (const Display& shown : displays_) {
    const Format format = shown.letters.empty() ? Format::kNatural : *FormatLetter(shown.letters[0]);
    const Printed p =
        InFrame(frame_, [&](const Scope& scope) { return Print(shown.expression, scope, format); });
    text += std::to_string(shown.number) + ": " + (shown.letters.empty() ? "" : "/" + shown.letters + " ") +
            shown.expression + " = " + (p.ok ? p.text : "<" + p.text + ">") + "\n";
  }
  Say(text);
}

void Commands::Undisplay(std::string_view arg) {
  if (Trim(arg).empty()) {
    displays_.clear();
    return;
  }
  std::string_view rest = arg;
  while (!(rest = Trim(rest)).empty()) {
    std::size_t k = rest.find(' ');
    if (k == std::string_view::npos) k = rest.size();
    std::uint64_t n = 0;
    // Number runs first and fills n, so the comparison sees a value only when the text was a
    // number.
    const auto it = std::find_if(displays_.begin(), displays_.end(), [&](const Display& x) {
      return Number(rest.substr(0, k), n) && static_cast<std::uint64_t>(x.number) == n;
    });
    if (it == displays_.end()) Say("No display number " + std::string(rest.substr(0, k)) + ".\n");
    else displays_.erase(it);
    rest = rest.substr(k);
  }
}

void Commands::InfoDisplay() {
  if (displays_.empty()) {
    Say("There are no auto-display expressions now.\n");
    return;
  }
  std::string text = "Auto-display expressions now in effect:\nNum Enb Expression\n";
  for (const Display& shown : displays_) {
    char head[32];
    // The "y" is fixed text, as displays can only be made and removed. The field is eight
    // characters wide, matching "Num Enb ".
    std::snprintf(head, sizeof head, "%-3d y   ", shown.number);
    text += head + (shown.letters.empty() ? "" : "/" + shown.letters + " ") + shown.expression + "\n";
  }
  Say(text);
}

void Commands::SetVar(std::string_view arg) {
  std::string_view what = arg;
  for (const std::string_view word : {std::string_view("variable "), std::string_view("var ")})
    if (what.starts_with(word)) {
      what = Trim(what.substr(word.size()));
      break;
    }
  // Equal sizes mean that neither word was found, since removing one makes the text shorter. "var
  // X := 3" leaves "X := 3" for Assign.
  if (what.size() == arg.size()) {
    Say("\"set\" takes var NAME := EXPR.\n");
    return;
  }
  if (!NamesKnown()) return;
  const Evaluation e = InFrame(frame_, [&](const Scope& scope) { return Assign(what, scope); });
  // A successful assignment is silent.
  if (!e.ok) Say(e.error + "\n");
}

// which is the first letter of the topic: "a" for arguments, "l" for locals, anything else for
// globals.
void Commands::InfoNames(const std::string& which) {
  if (!NamesKnown()) return;
  const std::string text = InFrame(frame_, [&](const Scope& scope) {
    const NamesAtLocation names = info_->NamesAt(scope.location);
    const auto& group = which == "a" ? names.arguments : which == "l" ? names.locals : names.globals;
    std::string lines;
    for (const Symbol* s : group) {
      // The name lists may hold other symbols than variables. If nothing is left after this test,
      // the answer is that there are none.
      if (!IsVariable(s->kind)) continue;
      const Printed p = Print(s->spelling, scope);
      lines += s->spelling + " = " + (p.ok ? p.text : "<" + p.text + ">") + "\n";
    }
    return lines;
  });
  if (!text.empty()) Say(text);
  else Say(which == "a" ? "No arguments.\n" : which == "l" ? "No locals.\n" : "No globals.\n");
}

void Commands::InfoFrame() {
  if (!d_.Started()) {
    Say("No stack.\n");
    return;
  }
  const auto frames = d_.Frames();
  const Frame& f = frames[frame_];
  std::string text = "Stack level " + std::to_string(frame_) + ", frame at " + Hex4(f.base) + ":\n";
  text += " pc = " + Hex4(f.pc) + " in " + (f.routine ? f.routine->name : "main program");
  if (const std::string where = Where(f.pc); !where.empty()) text += " (" + where + ")";
  // The outermost frame has no caller, so neither a saved pc nor a calling frame is shown for it.
  if (frame_ + 1 < frames.size()) text += "; saved pc = " + Hex4(f.returnPc);
  text += "\n";
  if (frame_ + 1 < frames.size()) {
    text += " called by frame at " + Hex4(frames[frame_ + 1].base);
    if (frame_ > 0) text += ", caller of frame at " + Hex4(frames[frame_ - 1].base);
    text += "\n";
    text += f.frameless ? " no frame of its own (a frameless call)\n"
                        : " its frame at display level " + std::to_string(f.level) + "\n";
    if (info_ != nullptr) text += " arguments " + Arguments(frame_) + "\n";
  } else if (frame_ > 0) {
    text += " caller of frame at " + Hex4(frames[frame_ - 1].base) + "\n";
  }
  Say(text);
}

void Commands::WatchName(std::string_view arg, WatchKind kind) {
  if (!NamesKnown()) return;
  struct Found {
    Evaluation address;
    bool byte = false;
  };
  const Found found = InFrame(frame_, [&](const Scope& scope) {
    Found f;
    // The "@" in front asks the evaluator for the address of what follows.
    f.address = Evaluate("@" + std::string(arg), scope);
    // An element of a char variable is a byte; anything else a word.
    std::size_t k = 0;
    while (k < arg.size() && (std::isalnum(static_cast<unsigned char>(arg[k])) || arg[k] == '_')) ++k;
    // Only the leading identifier is looked up, "A" for "A(I)", to learn the kind of the variable.
    const Symbol* s = info_->Visible(arg.substr(0, k), scope.location);
    f.byte = s != nullptr && s->kind == SymbolKind::kCharVar && arg.find('(') != std::string_view::npos;
    return f;
  });
  if (!found.address.ok) {
    Say(found.address.error + "\n");
    return;
  }
  const int number = d_.Watch(static_cast<std::uint16_t>(found.address.value), !found.byte, kind);
  // Kept so that stops and "info watchpoints" show the text as it was given and not the bare
  // address.
  watchNames_[number] = std::string(arg);
  Say(std::string(WatchTitle(kind)) + " " + std::to_string(number) + ": " + std::string(arg) + "\n");
}

void Commands::SetBreakCondition(int number, const std::string& expression) {
  // The text is kept for "info breakpoints"; the debugger gets a function. That function captures
  // this object, so it must not be called after the object is gone.
  conditions_[number] = expression;
  // The condition is asked at each arrival, going forwards and backwards,
  // in the innermost frame as it stands there.
  d_.SetCondition(number, [this, number, expression]() {
    // Frame 0 and not frame_, which still holds the user's selection from before the motion.
    const Evaluation e = InFrame(0, [&](const Scope& scope) { return Evaluate(expression, scope); });
    if (!e.ok) {
      if (forward_)
        conditionError_ = "Error in testing condition for breakpoint " + std::to_string(number) + ":\n" +
                          e.error + "\n";
      // A condition that cannot be evaluated stops the program, so the user learns of it. Report
      // puts the noted message before the stop.
      return true;
    }
    return e.value != 0;
  });
}

void Commands::Condition(std::string_view arg) {
  std::size_t k = arg.find(' ');
  if (k == std::string_view::npos) k = arg.size();
  std::uint64_t n = 0;
  if (!Number(arg.substr(0, k), n) || n > 1u << 30) {
    Say("Argument required (a breakpoint number).\n");
    return;
  }
  const int number = static_cast<int>(n);
  const auto& bs = d_.Breakpoints();
  // A dprintf does its writing inside its condition, so giving it another one would silence it. It
  // is therefore treated as if there were no such breakpoint.
  if (std::none_of(bs.begin(), bs.end(), [&](const Breakpoint& b) { return b.number == number; }) ||
      logPoints_.count(number) != 0) {
    Say("No breakpoint number " + std::to_string(number) + ".\n");
    return;
  }
  const std::string_view expression = Trim(arg.substr(k));
  if (expression.empty()) {
    // An empty expression removes the condition from the debugger and its text from the table, so
    // the two stay in agreement.
    d_.SetCondition(number, nullptr);
    conditions_.erase(number);
    Say("Breakpoint " + std::to_string(number) + " now unconditional.\n");
    return;
  }
  if (!NamesKnown(false)) return;
  // The expression is not evaluated here; an error in it shows at the first arrival.
  SetBreakCondition(number, std::string(expression));
}

void Commands::Dprintf(std::string_view arg) {
  // LOCATION,"TEXT",EXPR,...: the commas that part the expressions stand
  // outside parentheses (A(1, 2) is one).
  const std::size_t comma = arg.find(',');
  std::string_view rest = comma == std::string_view::npos ? std::string_view() : Trim(arg.substr(comma + 1));
  if (rest.empty() || rest.front() != '"') {
    Say("Format string required: dprintf LOCATION,\"TEXT\",EXPR...\n");
    return;
  }
  // The text, the expressions and their number are all checked before the breakpoint is set, so a
  // refused command leaves nothing behind.
  LogPoint log;
  std::size_t k = 1;
  std::string text;  // the format with its escapes undone
  for (; k < rest.size() && rest[k] != '"'; ++k) {
    // An escaped quote does not end the format. text receives the character that is meant, while
    // log.format keeps the backslash for "info breakpoints".
    if (rest[k] == '\\' && k + 1 < rest.size()) {
      ++k;
      text += rest[k] == 'n' ? '\n' : rest[k] == 't' ? '\t' : rest[k];
      log.format += std::string("\\") + rest[k];
    } else {
      text += rest[k];
      log.format += rest[k];
    }
  }
  if (k == rest.size()) {
    Say("Bad format string: it has no closing quote.\n");
    return;
  }
  rest = Trim(rest.substr(k + 1));
  while (!rest.empty()) {
    if (rest.front() != ',') {
      Say("Bad format string: a comma must follow it.\n");
      return;
    }
    rest = rest.substr(1);
    int depth = 0;
    std::size_t end = 0;
    // A comma ends an expression only at depth 0: "A(1, 2),N" gives "A(1, 2)" and "N".
    for (; end < rest.size() && !(rest[end] == ',' && depth == 0); ++end) {
      if (rest[end] == '(') ++depth;
      if (rest[end] == ')') --depth;
    }
    log.expressions.emplace_back(Trim(rest.substr(0, end)));
    rest = rest.substr(end);
  }
  std::size_t wanted = 0;
  // Counts the values the format takes: "%d of %d%%" wants two. The character after each "%" is
  // skipped, so the second half of "%%" is not read as a new beginning.
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (text[j] != '%') continue;
    if (j + 1 < text.size() && std::string_view("diuxc").find(text[j + 1]) != std::string_view::npos) ++wanted;
    else if (j + 1 >= text.size() || text[j + 1] != '%') {
      Say("Bad format string: %d, %i, %u, %x, %c and %% are known.\n");
      return;
    }
    ++j;
  }
  // With equal numbers the writing function can take the next expression for each conversion
  // without a range check.
  if (wanted != log.expressions.size()) {
    Say("Bad format string: it takes " + std::to_string(wanted) + " values, " +
        std::to_string(log.expressions.size()) + " given.\n");
    return;
  }
  if (!NamesKnown(false)) return;
  std::vector<std::uint16_t> at;
  if (!Locate(Trim(arg.substr(0, comma)), at)) return;
  const int number = d_.BreakAt(at, std::string(Trim(arg.substr(0, comma))));
  // It never stops: at each arrival going forwards it writes its line.
  d_.SetCondition(number, [this, text, expressions = log.expressions]() {
    // Going backwards passes the place without writing the line again.
    if (!forward_) return false;
    std::string line;
    std::size_t next = 0;
    for (std::size_t j = 0; j < text.size(); ++j) {
      if (text[j] != '%') {
        line += text[j];
        continue;
      }
      // The format was checked when it was set, so a character follows every "%".
      const char c = text[++j];
      if (c == '%') {
        line += '%';
        continue;
      }
      const Evaluation e =
          InFrame(0, [&](const Scope& scope) { return Evaluate(expressions[next++], scope); });
      // A value that fails puts its error into the line, and the remaining values are still
      // written.
      if (!e.ok) line += "<" + e.error + ">";
      else if (c == 'c') line += static_cast<char>(e.value & 0xFF);
      else if (c == 'x') line += FormatValue(e.value, Format::kHex).substr(1);
      else line += FormatValue(e.value, c == 'u' ? Format::kUnsigned : Format::kDecimal);
    }
    d_.FlushOutput();  // the program's output so far comes first
    Say(line);
    // Answering false at every arrival is what keeps this breakpoint from stopping the program.
    return false;
  });
  // The function above holds its own copy of the expressions, so the record can be moved into the
  // table.
  logPoints_[number] = std::move(log);
  std::string said = "Dprintf " + std::to_string(number) + " at " + Hex4(at[0]);
  const SourcePlace place = d_.PlaceAt(at[0]);
  if (source_ && place.Known()) said += ": file " + source_->path + ", line " + std::to_string(place.line);
  Say(said + ".\n");
}

// --- The code as kic dis lists it.

const kic::Image* Commands::CodeImage() {
  // Built once and kept. With a source, the image is loaded from the compiled code; if that does
  // not succeed, the running memory below is used, as it is without a source.
  if (image_ == nullptr && source_ != nullptr) {
    kic::LoadResult loaded = kic::Load(source_->map.code);
    if (loaded.ok) image_ = std::make_unique<kic::Image>(std::move(loaded.image));
  }
  if (image_ != nullptr) return image_.get();
  if (!d_.Started()) return nullptr;
  // No source: the running memory alone, every code byte taken as written;
  // which words hold code locations is not known, so their operands show
  // as numbers.
  image_ = std::make_unique<kic::Image>();
  // Only the end of the code and its marks are set here; Disassemble copies in the running bytes
  // before listing.
  image_->codeEnd = d_.Machine().CodeEnd();
  std::fill(image_->marks.begin(), image_->marks.begin() + image_->codeEnd, kic::kMarkWritten);
  return image_.get();
}

void Commands::Disassemble(std::string_view arg) {
  const bool running = d_.Started() && !d_.Ended();
  // 0x10000 lies past every 16-bit address, so without a running program no instruction gets the
  // "=>".
  std::uint32_t from = 0, to = 0, current = 0x10000;
  std::string title;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> skipped;  // nested routines' code
  if (arg.empty()) {
    if (!running) {
      Say("No frame selected.\n");
      return;
    }
    current = d_.Frames()[frame_].pc;
    const SourceRoutine* r = RoutineOf(current);
    if (!source_) {
      Say("No routine is known without the source: disassemble START,END.\n");
      return;
    }
    // The main program has no routine of its own: it is taken as the whole code with the routines
    // cut out below.
    from = r ? r->entry : 0;
    to = r ? r->end : d_.Machine().CodeEnd();
    // The code of nested routines can lie inside the range of the outer one, and would otherwise
    // be listed as part of it. Empty ranges are not collected.
    for (const SourceRoutine& inner : source_->map.routines)
      if (&inner != r && inner.entry >= from && inner.end <= to && inner.end > inner.entry)
        skipped.emplace_back(inner.entry, inner.end);
    title = r ? "for function " + r->name : "for the main program";
  } else {
    const std::size_t comma = arg.find(',');
    std::uint16_t start = 0, end = 0;
    std::string_view second = comma == std::string_view::npos ? std::string_view() : Trim(arg.substr(comma + 1));
    // "0x100,+16" is the range 0x100 to 0x110, the end itself not included.
    const bool length = !second.empty() && second.front() == '+';
    if (length) second = Trim(second.substr(1));
    if (comma == std::string_view::npos || !Address(Trim(arg.substr(0, comma)), start) ||
        !Address(second, end)) {
      Say("\"disassemble\" takes START,END or START,+LENGTH (0x hex or decimal).\n");
      return;
    }
    from = start;
    // Added in 32 bits, so a range that reaches past 0xFFFF does not wrap round to a small end.
    to = length ? from + end : end;
    if (running) current = d_.Frames()[frame_].pc;
    title = "from " + Hex4(from) + " to " + Hex4(to);
  }
  const kic::Image* base = CodeImage();
  if (base == nullptr) {
    Say("The program is not being run.\n");
    return;
  }
  // The running memory is listed when there is one: code the program wrote
  // shows as it now stands.
  kic::Image image = *base;
  if (d_.Started())
    std::copy(d_.Machine().Memory().begin(), d_.Machine().Memory().begin() + image.codeEnd,
              image.memory.begin());
  // The whole code is listed as text first, and the lines wanted are then picked out by the
  // address each begins with.
  const std::string listing = kic::Disassemble(image, source_ ? &source_->map : nullptr);

  auto located = [](std::string_view line, std::uint32_t& at) {
    // An instruction line begins with four hexadecimal digits and a blank: "01F4 " gives 500.
    // Labels and source lines fail this test and become notes.
    if (line.size() < 6 || line[4] != ' ') return false;
    at = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = line[k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      // Setting bit 0x20 turns a capital letter into a small one, so "F" and "f" both give 15.
      at = at * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                          : (c | 0x20) - 'a' + 10);
    }
    return true;
  };
  auto wanted = [&](std::uint32_t at) {
    // from is included and to is not, and the skipped ranges follow the same rule.
    if (at < from || at >= to) return false;
    return std::none_of(skipped.begin(), skipped.end(),
                        [&](const auto& range) { return at >= range.first && at < range.second; });
  };
  std::string text = "Dump of assembler code " + title + ":\n";
  std::vector<std::string> notes;  // the label and source lines before the next instruction
  bool previous = false;           // the instruction before was listed
  std::size_t k = 0;
  while (k < listing.size()) {
    std::size_t e = listing.find('\n', k);
    if (e == std::string::npos) e = listing.size();
    const std::string_view line(listing.data() + k, e - k);
    k = e + 1;
    std::uint32_t at = 0;
    if (!located(line, at)) {
      // Held back until it is known whether the next instruction is wanted; the notes go with it
      // or are dropped with it.
      if (!line.empty()) notes.emplace_back(line);
      continue;
    }
    if (wanted(at)) {
      // Where the listing is taken up in the middle of a line's code, that
      // line is named as it would be had the listing begun there.
      const bool named = std::any_of(notes.begin(), notes.end(), [](const std::string& n) { return n[0] == ';'; });
      const SourcePlace place = d_.PlaceAt(at);
      if (!previous && !named && source_ && place.Known())
        notes.push_back("; " + std::to_string(place.line) + ": " + std::string(source_->map.Line(place.line)));
      for (const std::string& n : notes) text += n + "\n";
      text += (at == current ? "=> " : "   ") + std::string(line) + "\n";
    }
    // Tells the next instruction whether the listing runs on or is taken up again after a gap.
    previous = wanted(at);
    notes.clear();
  }
  Say(text + "End of assembler dump.\n");
}

// Before the run no frame exists: what needs none (constants, numbers)
// is answered from the debug information, and anything that would read the
// program's memory is refused as not yet there.
void Commands::PrintUnstarted(std::string_view arg, Format format) {
  // Answers each access with a dummy value and notes that it happened, so the ordinary evaluator
  // can be used before there is any memory to read.
  class NotRunning final : public Target {
   public:
    bool touched = false;
    std::uint8_t ReadByte(std::uint16_t) override { return Touch(), 0; }
    void WriteByte(std::uint16_t, std::uint8_t) override { Touch(); }
    std::int16_t ReadPort(std::uint16_t) override { return Touch(), 0; }
    void WritePort(std::uint16_t, std::int16_t) override { Touch(); }
    std::optional<std::uint16_t> FrameBase(int) override { return Touch(), std::nullopt; }

   private:
    void Touch() { touched = true; }
  };
  NotRunning target;
  // The main program's statement sees every global name.
  const std::uint16_t location = static_cast<std::uint16_t>(info_->codeEnd > 0 ? info_->codeEnd - 1 : 0);
  const Scope scope{*info_, location, target};
  const Printed p = Print(arg, scope, format);
  // Tested before the result: once something was touched, both the value and any error rest on
  // dummy answers.
  if (target.touched) {
    Say("The program is not being run.\n");
    return;
  }
  if (!p.ok) {
    Say(p.text + "\n");
    return;
  }
  // Shares its counter with PrintCommand, so the numbers run on once the program has started.
  Say("$" + std::to_string(++values_) + " = " + p.text + "\n");
}

}  // namespace kova::debug
