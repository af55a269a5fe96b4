// The debugger's command language: names, prefixes and repeats, and the
// text of every answer.
#include "debug/commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <vector>

#include "format/format.h"

namespace kova::debug {
namespace {

struct Named {
  const char* name;
  const char* help;
};

// In the order `help` lists them; a unique prefix of a name serves.
constexpr Named kCommands[] = {
    {"break", "break LINE | FILE:LINE | ROUTINE | *ADDR: stop there (b)"},
    {"tbreak", "tbreak LOCATION: stop there once"},
    {"delete", "delete [N...]: remove breakpoints and watchpoints (d), all without N"},
    {"disable", "disable [N...]: keep them but do not stop there"},
    {"enable", "enable [N...]: stop there again"},
    {"ignore", "ignore N COUNT: pass over breakpoint N COUNT times"},
    {"info", "info breakpoints | registers"},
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
    {"watch", "watch *ADDR: stop when the word at ADDR changes"},
    {"reverse-stepi", "reverse-stepi [N]: back one instruction (rsi)"},
    {"reverse-nexti", "reverse-nexti [N]: back one instruction, over calls (rni)"},
    {"reverse-step", "reverse-step: back to the start of the previous line (rs)"},
    {"reverse-next", "reverse-next: the same, over calls (rn)"},
    {"reverse-finish", "reverse-finish: back to the call of the current routine"},
    {"reverse-continue", "reverse-continue: back to the previous stop (rc)"},
    {"list", "list [LINE]: source lines around LINE or the current line (l)"},
    {"help", "help: this list (h)"},
    {"quit", "quit: end the session (q)"},
};

constexpr std::pair<const char*, const char*> kAliases[] = {
    {"b", "break"}, {"c", "continue"}, {"n", "next"}, {"s", "step"}, {"bt", "backtrace"},
    {"r", "run"},   {"q", "quit"},     {"l", "list"}, {"i", "info"}, {"f", "frame"},
    {"si", "stepi"}, {"ni", "nexti"},  {"u", "until"}, {"d", "delete"}, {"h", "help"},
    {"rsi", "reverse-stepi"}, {"rni", "reverse-nexti"}, {"rs", "reverse-step"},
    {"rn", "reverse-next"}, {"rc", "reverse-continue"}, {"where", "backtrace"},
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Hex4(std::uint32_t v) { return "0x" + kova::Hex(v, 4); }

bool Number(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

Commands::Commands(Debugger& debugger, const kic::ProgramSource* source,
                   std::function<void(std::string_view)> write)
    : d_(debugger), source_(source), write_(std::move(write)) {}

bool Commands::Execute(std::string_view raw) {
  std::string_view line = Trim(raw);
  std::string again;
  if (line.empty()) {
    if (repeat_.empty()) return true;
    again = repeat_;
    line = again;
  }
  // The name ends at a blank or at "/" (x/4xw).
  std::size_t end = 0;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '/') ++end;
  const std::string word(line.substr(0, end));
  std::string_view rest = line.substr(end);
  std::string spec;
  if (!rest.empty() && rest.front() == '/') {
    std::size_t k = 1;
    while (k < rest.size() && rest[k] != ' ') ++k;
    spec = std::string(rest.substr(1, k - 1));
    rest = rest.substr(k);
  }
  const std::string_view arg = Trim(rest);

  std::string name;
  for (const Named& c : kCommands)
    if (word == c.name) name = c.name;
  for (const auto& [alias, full] : kAliases)
    if (name.empty() && word == alias) name = full;
  if (name.empty()) {
    std::vector<std::string> matches;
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
  } else if (name == "break" || name == "tbreak") {
    Break(arg, name == "tbreak");
  } else if (name == "delete" || name == "disable" || name == "enable" || name == "ignore") {
    Numbers(arg, name.c_str());
  } else if (name == "info") {
    if (!arg.empty() && std::string_view("breakpoints").starts_with(arg)) InfoBreakpoints();
    else if (!arg.empty() && std::string_view("registers").starts_with(arg)) InfoRegisters();
    else Say("\"info\" takes breakpoints or registers.\n");
  } else if (name == "x") {
    Examine(spec, arg);
    repeat_.clear();
  } else if (name == "watch") {
    Watch(arg);
  } else if (name == "backtrace") {
    Backtrace();
  } else if (name == "frame" || name == "up" || name == "down") {
    if (!d_.Started()) {
      Say("No stack.\n");
    } else {
      const std::size_t count = d_.Frames().size();
      std::uint64_t n = frame_;
      if (name == "frame" && !arg.empty() && !Number(arg, n)) {
        Say("Invalid frame number \"" + std::string(arg) + "\".\n");
        return true;
      }
      if (name == "up") n = frame_ + 1;
      if (name == "down") {
        if (frame_ == 0) {
          Say("Bottom (innermost) frame selected; you cannot go down.\n");
          return true;
        }
        n = frame_ - 1;
      }
      if (n >= count) {
        Say(name == "up" ? "Initial frame selected; you cannot go up.\n" : "No frame at level " +
                                                                             std::string(arg) + ".\n");
        return true;
      }
      SelectFrame(n);
    }
  } else if (name == "list") {
    List(arg);
    repeat_ = "list";
  } else if (name == "kill") {
    if (!d_.Started()) {
      Say("The program is not being run.\n");
    } else {
      d_.Kill();
      Say("[program killed]\n");
    }
  } else {
    Motion(name, arg);
    repeat_ = name == "run" ? "" : name + (arg.empty() ? "" : " " + std::string(arg));
  }
  return true;
}

void Commands::Help() {
  std::string text = "Commands (a unique prefix serves; an empty line repeats a step):\n";
  for (const Named& c : kCommands) text += "  " + std::string(c.help) + "\n";
  Say(text);
}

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

std::string Commands::Where(std::uint32_t pc) const {
  const SourcePlace place = d_.PlaceAt(pc);
  if (!source_ || !place.Known()) return "";
  return source_->path + ":" + std::to_string(place.line);
}

void Commands::Break(std::string_view arg, bool temporary) {
  std::vector<std::uint16_t> at;
  std::string what(arg);
  if (arg.empty()) {
    if (!d_.Started()) {
      Say("No default breakpoint location now.\n");
      return;
    }
    const auto frames = d_.Frames();
    at = {static_cast<std::uint16_t>(frames[frame_].pc)};
  } else if (arg.front() == '*') {
    std::uint16_t a = 0;
    if (!Address(Trim(arg.substr(1)), a)) {
      Say("Invalid address \"" + std::string(arg.substr(1)) + "\".\n");
      return;
    }
    at = {a};
  } else {
    std::string_view lineText = arg;
    if (const std::size_t colon = arg.rfind(':'); colon != std::string_view::npos) {
      const std::string file(arg.substr(0, colon));
      const std::string base = source_ ? source_->path.substr(source_->path.find_last_of('/') + 1) : "";
      if (!source_ || (file != source_->path && file != base)) {
        Say("No source file named " + file + ".\n");
        return;
      }
      lineText = arg.substr(colon + 1);
    }
    std::uint64_t line = 0;
    if (Number(lineText, line)) {
      if (!source_) {
        Say("No line " + std::string(lineText) + ": the program has no source lines.\n");
        return;
      }
      at = d_.LineAddresses(static_cast<int>(std::min<std::uint64_t>(line, 1u << 30)));
      if (at.empty()) {
        Say("Line " + std::string(lineText) + " has no code.\n");
        return;
      }
    } else if (const auto entry = d_.RoutineEntry(arg)) {
      at = {*entry};
    } else {
      Say("Function \"" + std::string(arg) + "\" not defined.\n");
      return;
    }
  }
  const int number = d_.BreakAt(at, what, temporary);
  std::string text = std::string(temporary ? "Temporary breakpoint " : "Breakpoint ") +
                     std::to_string(number) + " at " + Hex4(at[0]);
  const SourcePlace place = d_.PlaceAt(at[0]);
  if (source_ && place.Known())
    text += ": file " + source_->path + ", line " + std::to_string(place.line);
  if (at.size() > 1) text += " (" + std::to_string(at.size()) + " locations)";
  Say(text + ".\n");
}

void Commands::Numbers(std::string_view args, const char* command) {
  const std::string name = command;
  std::vector<int> numbers;
  std::string_view rest = args;
  while (!(rest = Trim(rest)).empty()) {
    std::size_t k = rest.find(' ');
    if (k == std::string_view::npos) k = rest.size();
    std::uint64_t n = 0;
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
    for (const Breakpoint& b : d_.Breakpoints()) numbers.push_back(b.number);
    for (const Watchpoint& w : d_.Watchpoints()) numbers.push_back(w.number);
  }
  for (const int n : numbers) {
    const bool found = name == "delete" ? d_.Delete(n) : d_.Enable(n, name == "enable");
    if (!found) Say("No breakpoint number " + std::to_string(n) + ".\n");
  }
}

void Commands::InfoBreakpoints() {
  if (d_.Breakpoints().empty() && d_.Watchpoints().empty()) {
    Say("No breakpoints or watchpoints.\n");
    return;
  }
  std::vector<std::string> rows;
  auto row = [](int number, const char* type, bool temporary, bool enabled, const std::string& address,
                const std::string& what) {
    char head[64];
    std::snprintf(head, sizeof head, "%-7d %-14s %-4s %-3s %-7s ", number, type,
                  temporary ? "del" : "keep", enabled ? "y" : "n", address.c_str());
    std::string text = head + what;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  // In the order of their numbers, breakpoints and watchpoints together.
  std::string text = "Num     Type           Disp Enb Address What\n";
  const auto& bs = d_.Breakpoints();
  const auto& ws = d_.Watchpoints();
  std::size_t i = 0, j = 0;
  while (i < bs.size() || j < ws.size()) {
    if (j == ws.size() || (i < bs.size() && bs[i].number < ws[j].number)) {
      const Breakpoint& b = bs[i++];
      const SourceRoutine* r = RoutineOf(b.addresses[0]);
      std::string what = r ? "in " + r->name : "";
      if (const std::string where = Where(b.addresses[0]); !where.empty())
        what += (what.empty() ? "at " : " at ") + where;
      text += row(b.number, "breakpoint", b.temporary, b.enabled, Hex4(b.addresses[0]), what);
      if (b.hits > 0)
        text += "\tbreakpoint already hit " + std::to_string(b.hits) +
                (b.hits == 1 ? " time\n" : " times\n");
      if (b.ignore > 0) text += "\tWill ignore next " + std::to_string(b.ignore) + " crossings of breakpoint.\n";
    } else {
      const Watchpoint& w = ws[j++];
      text += row(w.number, "watchpoint", false, w.enabled, "", "*" + Hex4(w.address));
      if (w.hits > 0)
        text += "\tbreakpoint already hit " + std::to_string(w.hits) +
                (w.hits == 1 ? " time\n" : " times\n");
    }
  }
  Say(text);
}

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
  line("sp", std::to_string(r.sp), r.sp ? "top " + std::to_string(static_cast<std::int16_t>(m.StackWord(0))) : "empty");
  line("top", Hex4(r.top), "");
  line("args_end", Hex4(r.argsEnd), "");
  line("depth", std::to_string(r.depth), "");
  line("steps", std::to_string(d_.Now()), "");
  for (std::size_t k = 0; k < display.size(); ++k) {
    if (display[k] == 0 && k != 0) continue;
    const std::string name = "display[" + std::to_string(k) + "]";
    line(name.c_str(), Hex4(display[k]), "");
  }
  Say(text);
}

void Commands::Examine(std::string_view spec, std::string_view arg) {
  if (!d_.Started()) {
    Say("The program is not being run.\n");
    return;
  }
  std::uint64_t count = 1;
  char format = 'x', unit = 'w';
  std::size_t k = 0;
  while (k < spec.size() && std::isdigit(static_cast<unsigned char>(spec[k]))) ++k;
  if (k > 0 && !Number(spec.substr(0, k), count)) count = 1;
  for (; k < spec.size(); ++k) {
    const char c = spec[k];
    if (c == 'b' || c == 'h' || c == 'w') unit = c;
    else if (c == 'x' || c == 'd' || c == 'u' || c == 'c') format = c;
    else {
      Say(std::string("Invalid format letter \"") + c + "\".\n");
      return;
    }
  }
  if (format == 'c') unit = 'b';
  std::string_view where = arg;
  if (!where.empty() && where.front() == '*') where = Trim(where.substr(1));
  std::uint16_t address = 0;
  if (!Address(where, address)) {
    Say("Argument required (an address: 0x hex or decimal).\n");
    return;
  }
  count = std::min<std::uint64_t>(count, 0x10000);
  const bool bytes = unit == 'b';
  const std::uint64_t perLine = bytes ? 8 : 4;
  const kic::Machine& m = d_.Machine();
  std::string text;
  for (std::uint64_t n = 0; n < count; ++n) {
    const std::uint16_t at = static_cast<std::uint16_t>(address + n * (bytes ? 1 : 2));
    if (n % perLine == 0) text += (n ? "\n" : "") + Hex4(at) + ":";
    const std::uint16_t v = bytes ? m.ReadByte(at) : m.ReadWord(at);
    std::string value;
    switch (format) {
      case 'x': value = "0x" + kova::Hex(v, bytes ? 2 : 4); break;
      case 'd': value = std::to_string(bytes ? static_cast<std::int8_t>(v) : static_cast<std::int16_t>(v)); break;
      case 'u': value = std::to_string(v); break;
      case 'c':
        value = std::to_string(v) + (v >= 32 && v < 127 ? std::string(" '") + static_cast<char>(v) + "'" : "");
        break;
    }
    text += "\t" + value;
  }
  Say(text + "\n");
}

void Commands::Watch(std::string_view arg) {
  std::uint16_t address = 0;
  if (arg.empty() || arg.front() != '*' || !Address(Trim(arg.substr(1)), address)) {
    Say("Only \"watch *ADDR\" is known yet (a word at an address).\n");
    return;
  }
  const int number = d_.Watch(address, true);
  Say("Watchpoint " + std::to_string(number) + ": *" + Hex4(address) + "\n");
}

std::string Commands::FrameText(std::size_t frame, bool withPc) const {
  const auto frames = d_.Frames();
  const Frame& f = frames[frame];
  // Without a source nothing names the code: its location has to.
  if (!source_) return Hex4(f.pc) + " in ?? ()";
  std::string text = withPc ? Hex4(f.pc) + " in " : "";
  text += f.routine ? f.routine->name + " ()" : "main program";
  if (const std::string where = Where(f.pc); !where.empty()) text += " at " + where;
  return text;
}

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
    first = std::max<int>(1, static_cast<int>(std::min<std::uint64_t>(n, 1u << 30)) - 5);
  } else if (listed_ > 0) {
    first = listed_ + 1;
  } else {
    const int at = d_.Started() ? d_.PlaceAt(d_.Frames()[frame_].pc).line : 1;
    first = std::max(1, at - 5);
  }
  if (first > lines) {
    Say("Line number " + std::to_string(first) + " out of range; \"" + source_->path + "\" has " +
        std::to_string(lines) + " lines.\n");
    return;
  }
  std::string text;
  const int last = std::min(lines, first + 9);
  for (int k = first; k <= last; ++k) text += std::to_string(k) + "\t" + std::string(source_->map.Line(k)) + "\n";
  listed_ = last;
  Say(text);
}

void Commands::Motion(const std::string& name, std::string_view arg) {
  std::uint64_t count = 1;
  if (!arg.empty() && (!Number(arg, count) || count == 0)) {
    Say("\"" + name + "\" takes a positive count, not \"" + std::string(arg) + "\".\n");
    return;
  }
  if (name == "run") {
    d_.Start();
    lastHit_ = 0;
  } else if (!d_.Started()) {
    Say("The program is not being run.\n");
    return;
  }
  const bool reverse = name.starts_with("reverse-");
  if (!reverse && d_.Ended() && name != "run") {
    Say("The program is not being run.\n");
    return;
  }
  const std::size_t depthBefore = d_.Machine().CurrentRegisters().depth;
  const SourceRoutine* routineBefore = RoutineOf(d_.Machine().CurrentRegisters().pc);
  if (name == "finish" || name == "reverse-finish") {
    if (depthBefore == 0) {
      Say("\"" + name + "\" not meaningful in the outermost frame.\n");
      return;
    }
    Say(std::string(reverse ? "Run back to call of" : "Run till exit from") + " #0  " + FrameText(0, false) +
        "\n");
  }
  Stop stop;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (name == "run" || name == "continue") {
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
  Report(stop, depthBefore, routineBefore);
}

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
      case kic::Outcome::kExited:
        text += "[program exited with code " + std::to_string(r.exitValue & 0xFF) + "]\n";
        break;
      default: {
        const char* what = r.outcome == kic::Outcome::kFault       ? "run-time error"
                           : r.outcome == kic::Outcome::kStepLimit ? "stopped"
                           : r.outcome == kic::Outcome::kOutputFailed ? "run-time error"
                                                                     : "interrupted";
        const std::string plain = std::string("kic: ") + what + " at " + r.message;
        if (source_) {
          const std::string traceback =
              kic::Traceback(*source_, what + (r.reason.empty() ? "" : ": " + r.reason), plain,
                             r.location, {});
          text += traceback.substr(0, traceback.find('\n') + 1);
        } else {
          text += plain + "\n";
        }
        text += LineText(d_.Machine().CurrentRegisters().pc);
      }
    }
    Say(text);
    return;
  }
  const std::uint32_t pc = d_.Machine().CurrentRegisters().pc;
  const bool midLine = !d_.IsLineStart(pc) || !source_;
  switch (stop.reason) {
    case StopReason::kNone: return;
    case StopReason::kBreakpoint:
      text += "\nBreakpoint " + std::to_string(stop.number) + ", " + FrameText(0, false) + "\n";
      break;
    case StopReason::kWatchpoint: {
      const auto& ws = d_.Watchpoints();
      const auto w = std::find_if(ws.begin(), ws.end(), [&](const Watchpoint& x) { return x.number == stop.number; });
      text += "\nWatchpoint " + std::to_string(stop.number) + ": *" +
              Hex4(w != ws.end() ? w->address : 0) + "\n\nOld value = " +
              std::to_string(static_cast<std::int16_t>(stop.oldValue)) +
              "\nNew value = " + std::to_string(static_cast<std::int16_t>(stop.newValue)) + "\n";
      text += FrameText(0, midLine) + "\n";
      break;
    }
    case StopReason::kHistoryStart:
      text += "\nNo more reverse-execution history.\n" + FrameText(0, midLine) + "\n";
      break;
    case StopReason::kStep:
      if (d_.Machine().CurrentRegisters().depth != depthBefore || RoutineOf(pc) != routineBefore)
        text += FrameText(0, midLine) + "\n";
      break;
    case StopReason::kEnded: break;
  }
  if (midLine && source_ && d_.PlaceAt(pc).Known()) text += Hex4(pc) + "\t";
  text += LineText(pc);
  Say(text);
}

}  // namespace kova::debug
