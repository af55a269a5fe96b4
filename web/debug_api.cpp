// The debugger's core for the page: a session on a source, compiled for its
// code, its lines and its names as `kic debug` finds them, and moved as
// `kic dap` moves, in slices (debug/sliced_motion.h), so that the script
// that drives it can take a pause between two slices. Each session is an
// object the script holds; each call leaves its answer (JSON text) and the
// program's new output in it, for the script to copy out.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debug/debug_info.h"
#include "debug/debugger.h"
#include "debug/expression.h"
#include "debug/frame_target.h"
#include "debug/sliced_motion.h"
#include "driver/debug_info_collector.h"
#include "driver/source_map.h"
#include "kic/loader.h"
#include "kic/source_lines.h"
#include "kic/stop_report.h"
#include "page_console.h"

namespace {

using kova::debug::Debugger;
using kova::debug::SlicedMotion;
using kova::debug::Stop;
using kova::debug::StopReason;
using kova::debug::Symbol;
using kova::web::PageConsole;

// Elements listed at most when an array is opened.
constexpr std::size_t kMaxChildren = 1000;

// A JSON string. Bytes outside ASCII are taken one by one as Latin-1, so that
// whatever a message quotes of the source stays valid text.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string_view Bytes(const char* data, int length) {
  return {data, static_cast<std::size_t>(length < 0 ? 0 : length)};
}

enum Move { kContinue = 0, kStep = 1, kNext = 2, kFinish = 3, kStepBack = 4 };

}  // namespace

namespace kova::web {

class Session {
 public:
  Session(std::string_view source, std::string input, std::uint64_t maxSteps)
      : console_(std::move(input)) {
    built_ = kova::BuildDebugInfo(source);
    kova::SourceMap map = kova::MapSource(source);
    if (!built_.compiled || !map.compiled || map.code != built_.code) {
      return;  // the page compiled it first, and shows why
    }
    kic::LoadResult loaded = kic::Load(built_.code);
    if (!loaded.ok) return;
    image_ = std::move(loaded.image);
    source_ = kic::ProgramSource{"NAME.KOV", std::move(map)};
    Debugger::Options options;
    options.maxSteps = maxSteps;
    d_ = std::make_unique<Debugger>(image_, console_, &source_.map, options);
    d_->Start();
  }

  bool Ok() const { return d_ != nullptr; }
  std::string reply;   // the last call's answer
  std::string output;  // the program's output since the call before

  // The breakpoints, all of them anew: lines "LINE CONDITION" (the
  // condition may be empty). A line without code breaks at the next line
  // that has some, as `kic dap` sets it. Answers each one's line.
  void SetBreakpoints(std::string_view text) {
    for (const Wanted& w : wanted_)
      if (w.number != 0) d_->Delete(w.number);
    wanted_.clear();
    const int lineCount = static_cast<int>(source_.map.lines.size());
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      const std::string_view row = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      const std::size_t space = std::min(row.find(' '), row.size());
      Wanted w;
      const std::string_view digits = row.substr(0, space);
      const auto [end_, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), w.line);
      if (error != std::errc() || end_ != digits.data() + digits.size()) w.line = 0;
      if (space < row.size()) w.condition = std::string(row.substr(space + 1));
      std::vector<std::uint16_t> at;
      int line = w.line;
      for (; line >= 1 && line <= lineCount && at.empty(); ++line) at = d_->LineAddresses(line);
      if (!at.empty()) {
        w.actual = line - 1;
        w.number = d_->BreakAt(std::move(at), "NAME.KOV:" + std::to_string(w.actual));
      }
      wanted_.push_back(std::move(w));
    }
    for (const Wanted& w : wanted_)
      if (w.number != 0 && !w.condition.empty()) SetCondition(w);
    // After the program's own, so that where one stands at the motion's end
    // it is the one reported.
    if (motion_.temp != 0) motion_.Place(*d_);
    reply = "[";
    for (const Wanted& w : wanted_) {
      if (reply.size() > 1) reply += ",";
      reply +=
          "{\"line\":" + std::to_string(w.line) + ",\"actual\":" + std::to_string(w.actual) + "}";
    }
    reply += "]";
  }

  // Begins a forward motion, to be run by Slice; Step Back is done at once
  // and answers the stop.
  void Begin(int move) {
    EndMotion();
    switch (move) {
      case kStep:
        motion_ = SlicedMotion::Line(*d_, true);
        break;
      case kNext:
        motion_ = SlicedMotion::Line(*d_, false);
        break;
      case kFinish:
        motion_ = SlicedMotion::Out(*d_);
        break;
      case kStepBack: {
        forward_ = false;
        Stop stop = d_->ReverseNextLine();
        Report(stop, false);
        return;
      }
      default:
        break;
    }
    motion_.Place(*d_);
    running_ = true;
    reply = "{\"state\":\"running\"}";
  }

  // Up to `steps` instructions of the motion under way. 1: it goes on; 0:
  // it stopped, and the answer says where.
  int Slice(std::uint64_t steps) {
    output += console_.Take();
    if (!running_) return 0;
    forward_ = true;
    Stop stop = d_->StepInstruction(steps);
    forward_ = false;
    output += console_.Take();
    if (stop.reason == StopReason::kStep) return 1;
    running_ = false;
    if (motion_.Ends(stop)) stop.reason = StopReason::kStep;
    EndMotion();
    Report(stop, false);
    return 0;
  }

  // Stops the motion under way where it stands.
  void Pause() {
    running_ = false;
    EndMotion();
    Stop stop;
    stop.reason = StopReason::kStep;
    Report(stop, true);
  }

  // The stack, and the names of one of its frames with their values.
  void State(std::size_t frame) { reply = "{" + StateFields(frame) + "}"; }

  // The elements of an array of a frame (or of one of its rows, by the
  // subscripts chosen so far): [{"name", "value", "rows"}], rows set when
  // the element is itself a row that opens.
  void Children(std::size_t frame, std::string_view name, std::vector<std::uint16_t> subscripts) {
    reply = "[";
    const Symbol* s = nullptr;
    InFrame(frame, [&](const kova::debug::Scope& scope) {
      s = built_.info.Visible(name, scope.location);
      if (s == nullptr || subscripts.size() >= s->dims.size()) return;
      const std::size_t size = s->dims[subscripts.size()];
      for (std::size_t k = 0; k < size && k < kMaxChildren; ++k) {
        std::vector<std::uint16_t> at = subscripts;
        at.push_back(static_cast<std::uint16_t>(k));
        const bool row = at.size() < s->dims.size();
        int left = kova::debug::kMaxPrintedElements;
        const std::string value =
            row ? RowText(*s, at, scope, left) : Value(Subscripted(*s, at), scope);
        if (reply.size() > 1) reply += ",";
        reply += "{\"name\":" + Quote("(" + std::to_string(k) + ")") +
                 ",\"value\":" + Quote(value) + ",\"rows\":" + (row ? "true" : "false") + "}";
      }
      if (size > kMaxChildren) reply += ",{\"name\":\"...\",\"value\":\"\",\"rows\":false}";
    });
    reply += "]";
  }

  void TakeOutput() { output += console_.Take(); }

 private:
  struct Wanted {
    int line = 0;
    int actual = 0;  // where it is set; 0: nowhere (no code at or after it)
    std::string condition;
    int number = 0;  // the core's
  };

  template <typename Fn>
  void InFrame(std::size_t frame, Fn fn) {
    kova::debug::FrameTarget target(*d_, built_.info, frame);
    const kova::debug::Scope scope{built_.info, target.Location(), target};
    fn(scope);
  }

  // As `kic debug`'s condition: asked at each arrival, going forwards and
  // backwards, in the innermost frame; one that cannot be evaluated stops,
  // and says why.
  void SetCondition(const Wanted& w) {
    d_->SetCondition(w.number, [this, line = w.actual, expression = w.condition]() {
      bool holds = true;
      InFrame(0, [&](const kova::debug::Scope& scope) {
        const kova::debug::Evaluation e = kova::debug::Evaluate(expression, scope);
        if (!e.ok) {
          if (forward_)
            conditionError_ = "Error in testing the condition of the breakpoint at line " +
                              std::to_string(line) + ": " + e.error;
          return;
        }
        holds = e.value != 0;
      });
      return holds;
    });
  }

  void EndMotion() {
    if (motion_.temp != 0) d_->Delete(motion_.temp);
    motion_ = SlicedMotion{};
  }

  std::string Where(std::uint32_t pc) const {
    const std::string where = source_.Where(pc);
    if (!where.empty()) return where;
    char text[24];
    std::snprintf(text, sizeof text, "location %04X", static_cast<unsigned>(pc & 0xFFFF));
    return text;
  }

  void Report(const Stop& stop, bool paused) {
    output += console_.Take();
    std::string note = std::exchange(conditionError_, {});
    if (d_->TakeHistoryDropped())
      note += (note.empty() ? "" : "\n") +
              std::string("The oldest history is gone; it now begins at step ") +
              std::to_string(d_->HistoryStart()) + ".";
    if (stop.reason == StopReason::kHistoryStart)
      note += (note.empty() ? "" : "\n") + std::string("No more reverse-execution history.");
    std::string state = "stopped", status;
    if (stop.reason == StopReason::kEnded) {
      const kic::RunResult& r = stop.result;
      if (r.outcome == kic::Outcome::kReturned) {
        reply = "{\"state\":\"ended\",\"status\":\"ended\"}";
        return;
      }
      if (r.outcome == kic::Outcome::kExited) {
        reply = "{\"state\":\"ended\",\"status\":" +
                Quote("ended by exit with the value " + std::to_string(r.exitValue)) + "}";
        return;
      }
      // A fault or the step limit, told as a run tells it; the state there
      // stays to be looked at, and to go back from.
      state = "fault";
      status = kic::StopReport(r, &source_, d_->Machine().CallSites());
    } else {
      status = "stopped at " + Where(d_->Machine().CurrentRegisters().pc);
    }
    const char* reason = paused                                     ? "pause"
                         : stop.reason == StopReason::kBreakpoint   ? "breakpoint"
                         : stop.reason == StopReason::kHistoryStart ? "history start"
                         : stop.reason == StopReason::kEnded        ? "fault"
                                                                    : "step";
    reply = "{\"state\":" + Quote(state) + ",\"reason\":" + Quote(reason) +
            ",\"status\":" + Quote(status) + ",\"note\":" + Quote(note) + "," + StateFields(0) +
            "}";
  }

  // "frames": innermost first, each with its routine and place; "frame":
  // the one shown; "groups": its names by kind, then the ports.
  std::string StateFields(std::size_t frame) {
    const std::vector<kova::debug::Frame> frames = d_->Frames();
    if (frame >= frames.size()) frame = 0;
    std::string text = "\"frames\":[";
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const kova::debug::Frame& f = frames[k];
      std::string name = f.routine ? f.routine->name : "main program";
      const kova::SourcePlace place = d_->PlaceAt(f.pc);
      text += std::string(k ? "," : "") + "{\"name\":" + Quote(name) +
              ",\"place\":" + Quote(Where(f.pc)) + ",\"line\":" + std::to_string(place.line) +
              ",\"column\":" + std::to_string(place.column) + "}";
    }
    text += "],\"frame\":" + std::to_string(frame) + ",\"groups\":[";
    InFrame(frame, [&](const kova::debug::Scope& scope) {
      const kova::debug::NamesAtLocation names = built_.info.NamesAt(scope.location);
      const std::pair<const char*, const std::vector<const Symbol*>*> groups[] = {
          {"Parameters", &names.arguments},
          {"Locals", &names.locals},
          {"Enclosing", &names.outer},
          {"Globals", &names.globals}};
      bool first = true;
      for (const auto& [title, symbols] : groups) {
        std::string items;
        for (const Symbol* s : *symbols) {
          if (!kova::debug::IsVariable(s->kind)) continue;
          if (!items.empty()) items += ",";
          items += "{\"name\":" + Quote(s->spelling) +
                   ",\"value\":" + Quote(Value(s->spelling, scope)) +
                   ",\"rows\":" + (s->dims.empty() ? "false" : "true") + "}";
        }
        if (items.empty()) continue;
        text += std::string(first ? "" : ",") + "{\"name\":\"" + title + "\",\"items\":[" + items +
                "]}";
        first = false;
      }
      // The ports that held a value other than 0 at some stop of the
      // session, so that one the program clears stays in view.
      const std::vector<std::uint16_t>& ports = d_->Machine().Ports();
      for (std::size_t k = 0; k < ports.size(); ++k)
        if (ports[k] != 0) portsSeen_.insert(static_cast<std::uint16_t>(k));
      if (!portsSeen_.empty()) {
        text += std::string(first ? "" : ",") + "{\"name\":\"Ports\",\"items\":[";
        bool firstPort = true;
        for (const std::uint16_t port : portsSeen_) {
          text += std::string(firstPort ? "" : ",") + "{\"name\":\"port(" + std::to_string(port) +
                  ")\",\"value\":\"" +
                  std::to_string(static_cast<std::int16_t>(d_->Machine().Port(port))) +
                  "\",\"rows\":false}";
          firstPort = false;
        }
        text += "]}";
      }
    });
    return text + "]";
  }

  // What `print` shows, or the error in angle brackets as `info locals`
  // shows one.
  static std::string Value(const std::string& expression, const kova::debug::Scope& scope) {
    const kova::debug::Printed p = kova::debug::Print(expression, scope);
    return p.ok ? p.text : "<" + p.text + ">";
  }

  // NAME(i, j) for the subscripts given.
  static std::string Subscripted(const Symbol& s, const std::vector<std::uint16_t>& subscripts) {
    std::string text = s.spelling;
    for (std::size_t k = 0; k < subscripts.size(); ++k)
      text += (k == 0 ? "(" : ", ") + std::to_string(subscripts[k]);
    return subscripts.empty() ? text : text + ")";
  }

  // A row of an array as `print` shows the whole: "(e0, e1, ...)", rows of
  // rows nested, `left` elements at most and "..." for the rest.
  static std::string RowText(const Symbol& s, const std::vector<std::uint16_t>& subscripts,
                             const kova::debug::Scope& scope, int& left) {
    std::string text = "(";
    const std::size_t size = s.dims[subscripts.size()];
    for (std::size_t k = 0; k < size; ++k) {
      if (k > 0) text += ", ";
      if (left <= 0) {
        text += "...";
        break;
      }
      std::vector<std::uint16_t> at = subscripts;
      at.push_back(static_cast<std::uint16_t>(k));
      if (at.size() < s.dims.size()) {
        text += RowText(s, at, scope, left);
      } else {
        text += Value(Subscripted(s, at), scope);
        --left;
      }
    }
    return text + ")";
  }

  PageConsole console_;
  kova::BuiltDebugInfo built_;
  kic::Image image_;
  kic::ProgramSource source_;
  std::unique_ptr<Debugger> d_;
  std::vector<Wanted> wanted_;
  SlicedMotion motion_;
  bool running_ = false;
  bool forward_ = false;  // a condition's error is told going forwards only
  std::string conditionError_;
  std::set<std::uint16_t> portsSeen_;
};

}  // namespace kova::web

using kova::web::Session;

extern "C" {

// Whether the module has the debugger (the page's Debug button asks).
EMSCRIPTEN_KEEPALIVE int kova_debug_available() { return 1; }

// A session on a source that compiles, stopped before its first
// instruction; null when it cannot begin (the reply of none). `maxSteps`
// bounds the run as `kic run --max-steps` does; 0: no bound.
EMSCRIPTEN_KEEPALIVE Session* kova_debug_open(const char* source, int length, const char* input,
                                              int inputLength, double maxSteps) {
  auto session =
      std::make_unique<Session>(Bytes(source, length), std::string(Bytes(input, inputLength)),
                                maxSteps > 0 ? static_cast<std::uint64_t>(maxSteps) : 0);
  return session->Ok() ? session.release() : nullptr;
}

EMSCRIPTEN_KEEPALIVE void kova_debug_close(Session* s) { delete s; }

EMSCRIPTEN_KEEPALIVE void kova_debug_breakpoints(Session* s, const char* text, int length) {
  s->SetBreakpoints(Bytes(text, length));
}

EMSCRIPTEN_KEEPALIVE void kova_debug_begin(Session* s, int move) { s->Begin(move); }
EMSCRIPTEN_KEEPALIVE int kova_debug_slice(Session* s, double steps) {
  return s->Slice(steps >= 1 ? static_cast<std::uint64_t>(steps) : 1);
}
EMSCRIPTEN_KEEPALIVE void kova_debug_pause(Session* s) { s->Pause(); }
EMSCRIPTEN_KEEPALIVE void kova_debug_state(Session* s, int frame) {
  s->State(static_cast<std::size_t>(frame < 0 ? 0 : frame));
}

// The elements of array NAME in a frame, at the subscripts chosen so far
// (`count` of them at `subscripts`).
EMSCRIPTEN_KEEPALIVE void kova_debug_children(Session* s, int frame, const char* name, int length,
                                              const std::uint16_t* subscripts, int count) {
  s->Children(static_cast<std::size_t>(frame < 0 ? 0 : frame), Bytes(name, length),
              std::vector<std::uint16_t>(subscripts, subscripts + (count < 0 ? 0 : count)));
}

EMSCRIPTEN_KEEPALIVE const char* kova_debug_reply(Session* s) { return s->reply.data(); }
EMSCRIPTEN_KEEPALIVE int kova_debug_reply_size(Session* s) {
  return static_cast<int>(s->reply.size());
}

// The program's output since it was last taken; the next call takes it.
EMSCRIPTEN_KEEPALIVE const char* kova_debug_output(Session* s) {
  s->TakeOutput();
  return s->output.data();
}
EMSCRIPTEN_KEEPALIVE int kova_debug_output_size(Session* s) {
  return static_cast<int>(s->output.size());
}
EMSCRIPTEN_KEEPALIVE void kova_debug_output_taken(Session* s) { s->output.clear(); }

}  // extern "C"
