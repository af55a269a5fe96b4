// `kic dap`: requests in, responses and events out, over the debugger core.
#include "debug/dap.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "debug/debug_info.h"
#include "debug/debugger.h"
#include "debug/expression.h"
#include "debug/frame_target.h"
#include "debug/program_files.h"
#include "debug/sliced_motion.h"
#include "kic/cli.h"
#include "kic/disassembler.h"
#include "kic/stop_report.h"
#include "lsp/message_loop.h"

namespace kova::debug {

using json = nlohmann::json;

// A negative inputFd means that no input file was opened. The program owns the descriptor
// FileLoader puts here, while ProgramConsole only reads from it, so this is the one place that
// closes it.
DapProgram::~DapProgram() {
  if (inputFd >= 0) ::close(inputFd);
}

namespace {

// Compared with the nesting of the raw text before it is parsed, so a message nested deeper is
// turned away without a JSON value being built for it.
constexpr int kMaxNesting = 64;
// The debugged program is one thread: "threads" lists this id alone, and the stopped events name
// the same one.
constexpr int kThreadId = 1;
// Children listed at once when the client asks for all of an array.
constexpr std::size_t kMaxChildren = 1000;

// The program may write bytes that are not valid UTF-8, and dump's default handler throws on them.
// With `replace` they go out as the replacement character, so such output cannot cost a message.
// The indent of -1 keeps the JSON on one line.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Cuts at the last slash of either kind and folds to upper case, so "C:\src\foo.k" and
// "/home/Foo.K" both give "FOO.K". SetBreakpoints compares files this way, by name and not by
// directory. The cast to unsigned char matters, as toupper is undefined for negative values.
std::string BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The program's console: input from the launch's file (or text), output
// gathered for the next "output" event.
class ProgramConsole final : public kic::Console {
 public:
  // The program is held by reference and must outlive the console.
  explicit ProgramConsole(DapProgram& program) : program_(program) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (program_.inputFd >= 0) {
      // A read broken off by a signal is tried again. Any other error gives 0, the same answer as
      // the end of the file, so the program sees its input end.
      for (;;) {
        const ssize_t n = ::read(program_.inputFd, buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return 0;
      }
    }
    // read_ never passes the size of the text, so the subtraction cannot wrap. Once the text is
    // used up n is 0, which is the end of input.
    const std::size_t n = std::min(capacity, program_.input.size() - read_);
    std::memcpy(buffer, program_.input.data() + read_, n);
    read_ += n;
    return n;
  }
  void Write(std::string_view bytes) override { written_.append(bytes); }
  // Leaves the buffer empty, so the same bytes are never handed out twice.
  std::string Take() { return std::exchange(written_, {}); }

 private:
  DapProgram& program_;
  std::size_t read_ = 0;
  std::string written_;
};

// A request that cannot be carried out: its message goes back in the
// error response.
struct Refusal {
  std::string message;
};

// "N" (the Nth hit and every one after), "==N", ">N", ">=N", "<N", "<=N",
// "%N" (every Nth); nullopt when it is none of them.
std::optional<std::function<bool(std::uint64_t)>> HitTest(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string op;
  // Takes the whole run of operator characters before comparing it, so ">= 3" gives op ">=" and n
  // 3, while a run such as "=>" matches none of the forms below and ends in nullopt.
  while (!text.empty() && std::string_view("=<>%").find(text.front()) != std::string_view::npos) {
    op += text.front();
    text.remove_prefix(1);
  }
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The number must reach to the end of the text: "3x", an empty text, a sign and a value beyond
  // 64 bits are refused here.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The returned test owns its copy of n, so it does not depend on the text it was read from. A
  // bare "3" holds for arrivals 3, 4, 5 and so on.
  if (op.empty() || op == ">=") return [n](std::uint64_t h) { return h >= n; };
  if (op == "==" || op == "=") return [n](std::uint64_t h) { return h == n; };
  if (op == ">") return [n](std::uint64_t h) { return h > n; };
  if (op == "<") return [n](std::uint64_t h) { return h < n; };
  if (op == "<=") return [n](std::uint64_t h) { return h <= n; };
  // The test for n > 0 keeps h % n from dividing by zero; "%0" falls through to nullopt.
  if (op == "%" && n > 0) return [n](std::uint64_t h) { return h % n == 0; };
  return std::nullopt;
}


// Memory references and instruction addresses: "0x" and four hex digits
// inside the machine's memory, more digits past it, "-0x..." before it (a
// form no client takes for an address, so such placeholders are not placed).
std::string AddressText(std::int64_t address) {
  // Large enough for the longest form: "-0x", sixteen digits and the terminator make 20
  // characters.
  char text[24];
  // Four digits are a minimum and not a limit: 18 gives "0x0012", 65536 gives "0x10000" and -5
  // gives "-0x0005". The sign is written apart because %llX prints unsigned values only.
  if (address < 0)
    std::snprintf(text, sizeof text, "-0x%04llX", static_cast<unsigned long long>(-address));
  else
    std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(address));
  return text;
}

// "0x1F" (hex) or "31" (decimal), up to 32 bits; nullopt for anything else.
std::optional<std::int64_t> ParseAddress(std::string_view text) {
  int base = 10;
  // The prefix counts only when something follows it. A bare "0x" stays decimal and then fails at
  // the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars takes no sign for an unsigned value, so the "-0x0005" that AddressText makes for
  // places before memory does not come back as an address. The callers that need a 16-bit address
  // test for 0xFFFF themselves.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFFFFFFu)
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((size + 2) / 3 * 4);
  for (std::size_t k = 0; k < size; k += 3) {
    // Three bytes are packed into 24 bits, highest first, and cut into four groups of six. Missing
    // bytes count as zero and their characters become '='. The single byte 0x41 gives n =
    // 0x410000, whose first two groups are both 16, hence "QQ==".
    const std::uint32_t n = static_cast<std::uint32_t>(bytes[k]) << 16 |
                            (k + 1 < size ? static_cast<std::uint32_t>(bytes[k + 1]) << 8 : 0) |
                            (k + 2 < size ? bytes[k + 2] : 0);
    text += kBase64[n >> 18 & 63];
    text += kBase64[n >> 12 & 63];
    text += k + 1 < size ? kBase64[n >> 6 & 63] : '=';
    text += k + 2 < size ? kBase64[n & 63] : '=';
  }
  return text;
}

// Padded base64 as the protocol sends it; nullopt for any other text.
std::optional<std::vector<std::uint8_t>> FromBase64(std::string_view text) {
  // An empty text passes this test and gives an empty vector, which is not the same as the nullopt
  // of a refusal.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t k = 0; k < text.size(); k += 4) {
    std::uint32_t n = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[k + j];
      // strchr would find the terminating zero of the table for a NUL character and give it the
      // index 64, so NUL is kept away from it.
      const char* at = c == '\0' ? nullptr : std::strchr(kBase64, c);
      // Padding is taken only as the third or fourth character of the last group. Anywhere else
      // '=' is not in the table and is refused below. The shift keeps the earlier bits in place as
      // if a zero digit had been read.
      if (c == '=' && k + 4 == text.size() && j >= 2) {
        ++pad;
        n <<= 6;
        continue;
      }
      // A digit after padding, as in "QQ=Q", is refused as well as a character outside the
      // alphabet.
      if (at == nullptr || pad > 0) return std::nullopt;
      n = n << 6 | static_cast<std::uint32_t>(at - kBase64);
    }
    bytes.push_back(static_cast<std::uint8_t>(n >> 16));
    // One '=' leaves two bytes in the group and two leave one. "QQ==" therefore gives the byte
    // 0x41 alone.
    if (pad < 2) bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) bytes.push_back(static_cast<std::uint8_t>(n));
  }
  return bytes;
}

// NAME or NAME(...) and nothing after: what "@" can take the address of. A
// longer expression would give "@" only its first operand.
bool IsReference(std::string_view text) {
  std::size_t k = 0;
  while (k < text.size() && text[k] == ' ') ++k;
  const std::size_t start = k;
  while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_')) ++k;
  if (k == start || std::isdigit(static_cast<unsigned char>(text[start]))) return false;
  while (k < text.size() && text[k] == ' ') ++k;
  if (k == text.size()) return true;
  if (text[k] != '(') return false;
  // Finds the parenthesis that closes the first one. In "A(B(1), 2)" the depth goes 1, 2, 1, 0, so
  // the search ends at the last character and not at the inner one.
  int depth = 0;
  for (; k < text.size(); ++k) {
    if (text[k] == '(') ++depth;
    if (text[k] == ')' && --depth == 0) break;
  }
  // The loop ran out without the depth coming back to 0: the parenthesis is never closed.
  if (k == text.size()) return false;
  // Only spaces may follow, so "A(1)" passes and "A(1) + 2" does not.
  for (++k; k < text.size(); ++k)
    if (text[k] != ' ') return false;
  return true;
}

}  // namespace

// Gives back a closure with its own copies of the three functions, which the session calls when a
// launch request comes. A null result goes with a text in `error`; on success, what the load had
// to say is added to `notes` instead.
DapLoader FileLoader(kova::SourceMapper mapper, DebugInfoBuilder names,
                     kova::SourceCompiler compiler) {
  return [mapper, names, compiler](const DapLaunch& launch, std::string& error,
                         std::string& notes) -> std::unique_ptr<DapProgram> {
    if (launch.program == "-") {
      error = "the adapter's standard input is the protocol; name the code file";
      return nullptr;
    }
    auto result = std::make_unique<DapProgram>();
    DebugProgram loaded;
    std::string messages;
    if (LoadDebugProgram(launch.program, launch.source, mapper, names, compiler, loaded,
                         messages) != 0) {
      // One message, without kic's prefix: the response carries it.
      if (messages.rfind("kic: ", 0) == 0) messages.erase(0, 5);
      while (!messages.empty() && messages.back() == '\n') messages.pop_back();
      error = messages;
      return nullptr;
    }
    // The load succeeded, so whatever was said is no error; Launch shows it on the client's
    // console.
    notes += messages;
    result->image = std::move(loaded.image);
    result->source = std::move(loaded.source);
    result->built = std::move(loaded.built);
    if (!launch.input.empty()) {
      std::string why;
      // On failure the half-made program is dropped with `result`; the negative descriptor tells
      // its destructor that there is nothing to close.
      result->inputFd = OpenProgramInput(launch.input, why);
      if (result->inputFd < 0) {
        error = "cannot read " + launch.input + ": " + why;
        return nullptr;
      }
    }
    return result;
  };
}

// The session behind DapSession. Handle takes requests and RunSlice moves a running program on;
// both put their messages in the caller's vector. The client's breakpoints are kept as lists of
// Wanted, from which the core's are made again after a change, so core numbers come and go while
// client ids stay. running_ decides which requests are taken, and containers_ gives meaning to
// variable references until the next stop.
class DapSession::Impl {
 public:
  explicit Impl(DapLoader loader) : loader_(std::move(loader)) {}

  // False means that the session is over and the caller should stop reading. A message that cannot
  // be understood is answered with an error and the session goes on.
  bool Handle(const lsp::MessageReader::Item& item, std::vector<std::string>& out) {
    // Points into the caller's vector and is good for this call only, so both entry points set it
    // before anything is sent.
    out_ = &out;
    if (item.kind == lsp::MessageReader::Kind::kError) {
      Diagnose("framing: " + item.text);
      Malformed("malformed message: " + item.text);
      return true;
    }
    if (lsp::NestingDepth(item.text) > kMaxNesting) {
      Malformed("malformed message: nested too deep");
      return true;
    }
    // With exceptions turned off a bad text comes back as a discarded value, which is tested next.
    json message = json::parse(item.text, nullptr, false);
    if (message.is_discarded()) {
      Malformed("malformed message: not JSON");
      return true;
    }
    // Each key is tested with contains before it is read, because operator[] on a value that is
    // not const would add a missing key as null.
    if (!message.is_object() || !message.contains("type") || message["type"] != "request" ||
        !message.contains("command") || !message["command"].is_string() || !message.contains("seq") ||
        !message["seq"].is_number_integer()) {
      Malformed("malformed message: not a request");
      return true;
    }
    // Set before the arguments are looked at, so that a refusal of them already names the right
    // request and command.
    requestSeq_ = message["seq"].get<std::int64_t>();
    command_ = message["command"].get<std::string>();
    // Stands in for absent arguments, so that the handlers can ask for keys without first testing
    // whether there is an object at all.
    static const json kEmpty = json::object();
    const json* arguments = &kEmpty;
    if (message.contains("arguments")) {
      if (!message["arguments"].is_object()) {
        Fail("the arguments must be an object");
        return true;
      }
      arguments = &message["arguments"];
    }
    // Handlers refuse by throwing. Refusal carries a text of their own, while json::exception
    // comes from `at` on a missing key or `get` on a value of the wrong type. Either way the
    // request gets an error response and the session goes on.
    try {
      Dispatch(*arguments);
    } catch (const Refusal& refusal) {
      Fail(refusal.message);
    } catch (const json::exception& e) {
      Fail(std::string("bad arguments: ") + e.what());
    } catch (const std::bad_alloc&) {
      Fail("out of memory");
    }
    return !ending_;
  }

  bool Running() const { return running_; }

  // One slice of the forward motion under way: continue, or a next, stepIn
  // or stepOut, whose end is a breakpoint of the adapter's own (motion_).
  void RunSlice(std::vector<std::string>& out) {
    out_ = &out;
    // Called with no motion under way it does nothing, so the caller may have seen an older answer
    // from Running.
    if (!running_) return;
    // Kept up through BreakpointHere as well, since that asks the same conditions: Arrived counts
    // arrivals and prints log messages only while this is set.
    forward_ = true;
    // Runs at most kSliceSteps steps. kStep then means that the slice was used up without a stop,
    // not that a step the client asked for is done.
    Stop stop = d_->StepInstruction(kSliceSteps);
    // A watchpoint whose condition or hit count says no must not hide a breakpoint at the same
    // place, so that is looked for here. With none found the stop becomes kStep and the motion
    // goes on.
    if (stop.reason == StopReason::kWatchpoint && !DataStopStands(stop)) stop = BreakpointHere();
    forward_ = false;
    const bool interrupted = TakeInterrupt();
    const bool done = motion_.temp != 0 && stop.reason == StopReason::kBreakpoint && stop.number == motion_.temp;
    const bool goesOn = stop.reason == StopReason::kStep;
    // Nothing ended the motion: send what the program wrote and leave running_ set, so that the
    // next call takes the next slice.
    if (goesOn && !pauseAsked_ && !interrupted) {
      Flush();
      return;
    }
    // Cleared before the report, and the motion's temporary breakpoint is taken out with it, so
    // that the program is at rest once the client hears of the stop.
    running_ = false;
    EndMotion();
    const bool paused = pauseAsked_ || interrupted || goesOn;
    pauseAsked_ = false;
    // The motion's own breakpoint belongs to no client breakpoint, so it is reported as the end of
    // a step. This goes before a pause that came in during the same slice, and the pause is used
    // up.
    if (done) {
      stop.reason = StopReason::kStep;
      return Report(stop, "");
    }
    Report(stop, paused ? "pause" : "");
  }

 private:
  // --- Answers.
  json Base(const char* type) { return json{{"seq", ++seq_}, {"type", type}}; }
  void Send(json message) { out_->push_back(Dump(message)); }
  // Without a body the key is left out altogether and not sent as null.
  void Respond(json body = nullptr) {
    json r = Base("response");
    r["request_seq"] = requestSeq_;
    r["success"] = true;
    r["command"] = command_;
    if (!body.is_null()) r["body"] = std::move(body);
    Send(std::move(r));
  }
  void Fail(const std::string& message) {
    json r = Base("response");
    r["request_seq"] = requestSeq_;
    r["success"] = false;
    r["command"] = command_;
    r["message"] = message;
    // The text goes out twice: as the short `message` and as the structured error. showUser is
    // false, so the client need not put up a dialog for it.
    r["body"] = json{{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}};
    Send(std::move(r));
  }
  // A message that is no request has no seq to answer: the response names
  // request 0.
  void Malformed(const std::string& message) {
    requestSeq_ = 0;
    command_ = "";
    Fail(message);
  }
  void Event(const char* name, json body = nullptr) {
    json e = Base("event");
    e["event"] = name;
    if (!body.is_null()) e["body"] = std::move(body);
    Send(std::move(e));
  }
  // Empty text sends no event, which spares the callers a test.
  void Output(const std::string& text, const char* category) {
    if (!text.empty()) Event("output", {{"category", category}, {"output", text}});
  }
  // Goes to standard error because DapMain uses standard output for the protocol, where a stray
  // line would break the framing. A failed write is ignored.
  static void Diagnose(const std::string& text) {
    const std::string line = "kic dap: " + text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
  }
  // The program's output written so far, as an event.
  void Flush() {
    // Before a launch there is neither a core nor a console. The core is flushed first, so that
    // output it still holds goes into the same event.
    if (!d_) return;
    d_->FlushOutput();
    Output(console_->Take(), "stdout");
  }

  // --- Requests.
  void Dispatch(const json& a) {
    const std::string& c = command_;
    if (c == "initialize") return Initialize(a);
    if (c == "launch") return Launch(a);
    // Taken in any state, even with no program. Clearing running_ stops the slices, and ending_
    // makes Handle return false once the response has been queued.
    if (c == "disconnect") {
      Flush();
      ending_ = true;
      running_ = false;
      return Respond();
    }
    if (c == "setBreakpoints") return SetBreakpoints(a);
    if (c == "setFunctionBreakpoints") return SetFunctionBreakpoints(a);
    if (c == "setInstructionBreakpoints") return SetInstructionBreakpoints(a);
    if (c == "setDataBreakpoints") return SetDataBreakpoints(a);
    if (c == "setExceptionBreakpoints") return Respond(json{{"breakpoints", json::array()}});
    if (c == "configurationDone") return ConfigurationDone();
    if (c == "threads")
      return Respond(json{{"threads", json::array({json{{"id", kThreadId}, {"name", "main"}}})}});
    // The response is queued before End adds its events. No result is passed, so the client hears
    // "terminated" but no exit code.
    if (c == "terminate") {
      Respond();
      return End(std::nullopt);
    }
    if (c == "pause") {
      Respond();
      // Stopped already: nothing to do but answer.
      if (running_) pauseAsked_ = true;
      return;
    }
    // Separates a request that is not known from one that only comes at the wrong time. It must
    // match the chain below: a name listed here without a branch of its own ends up in Move, whose
    // last branch goes backwards.
    static const std::string_view kStopped[] = {
        "stackTrace", "scopes",     "variables",   "evaluate", "setVariable", "continue",
        "next",       "stepIn",     "stepOut",     "stepBack", "reverseContinue",
        "dataBreakpointInfo",       "disassemble", "readMemory", "writeMemory"};
    if (std::find(std::begin(kStopped), std::end(kStopped), c) == std::end(kStopped))
      throw Refusal{"unknown request \"" + c + "\""};
    // The rest need a stopped program.
    if (!d_ || ended_) throw Refusal{"no program is being debugged"};
    if (running_) throw Refusal{"the program is running"};
    if (c == "stackTrace") return StackTrace(a);
    if (c == "scopes") return Scopes(a);
    if (c == "variables") return Variables(a);
    if (c == "evaluate") return EvaluateRequest(a);
    if (c == "setVariable") return SetVariable(a);
    if (c == "dataBreakpointInfo") return DataBreakpointInfo(a);
    if (c == "disassemble") return DisassembleRequest(a);
    if (c == "readMemory") return ReadMemory(a);
    if (c == "writeMemory") return WriteMemory(a);
    // What is left are the six motions, from continue to reverseContinue.
    return Move(a, c);
  }

  void Initialize(const json& a) {
    if (a.contains("linesStartAt1") && a["linesStartAt1"].is_boolean())
      lineBase_ = a["linesStartAt1"].get<bool>() ? 0 : 1;
    if (a.contains("columnsStartAt1") && a["columnsStartAt1"].is_boolean())
      columnBase_ = a["columnsStartAt1"].get<bool>() ? 0 : 1;
    // Comparing with true takes a value of another type as no, where `get` would throw.
    memoryEvents_ = a.contains("supportsMemoryEvent") && a["supportsMemoryEvent"] == true;
    invalidatedEvents_ = a.contains("supportsInvalidatedEvent") && a["supportsInvalidatedEvent"] == true;
    Respond(json{{"supportsConfigurationDoneRequest", true},
                 {"supportsFunctionBreakpoints", true},
                 {"supportsConditionalBreakpoints", true},
                 {"supportsHitConditionalBreakpoints", true},
                 {"supportsLogPoints", true},
                 {"supportsEvaluateForHovers", true},
                 {"supportsSetVariable", true},
                 {"supportsStepBack", true},
                 {"supportsSteppingGranularity", true},
                 {"supportsTerminateRequest", true},
                 {"supportsDataBreakpoints", true},
                 {"supportsDataBreakpointBytes", true},
                 {"supportsInstructionBreakpoints", true},
                 {"supportsDisassembleRequest", true},
                 {"supportsReadMemoryRequest", true},
                 {"supportsWriteMemoryRequest", true},
                 {"exceptionBreakpointFilters", json::array()}});
  }

  // Absent and null both read as empty, so a caller that needs the value tests for empty itself.
  // Another type is refused and not converted.
  static std::string StringArg(const json& a, const char* key) {
    if (!a.contains(key) || a[key].is_null()) return {};
    if (!a[key].is_string()) throw Refusal{std::string("\"") + key + "\" must be a string"};
    return a[key].get<std::string>();
  }
  static bool BoolArg(const json& a, const char* key) {
    if (!a.contains(key) || a[key].is_null()) return false;
    if (!a[key].is_boolean()) throw Refusal{std::string("\"") + key + "\" must be true or false"};
    return a[key].get<bool>();
  }
  // An integer argument; offsets and counts past 2^40 are refused, so that
  // no sum of them overflows.
  static std::int64_t IntArg(const json& a, const char* key, std::optional<std::int64_t> otherwise) {
    // A default makes the argument optional; nullopt in its place makes it required.
    if (!a.contains(key) || a[key].is_null()) {
      if (otherwise) return *otherwise;
      throw Refusal{std::string("\"") + key + "\" is missing"};
    }
    constexpr std::int64_t kLimit = std::int64_t{1} << 40;
    const json& v = a[key];
    // Large unsigned values are tested before the signed reading, because 18446744073709551615
    // read as a signed number is -1 and would pass the limits.
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t{kLimit}) ||
        v.get<std::int64_t>() > kLimit || v.get<std::int64_t>() < -kLimit)
      throw Refusal{std::string("\"") + key + "\" must be an integer of at most 2^40"};
    return v.get<std::int64_t>();
  }
  // A memory reference as this adapter gives them: "0x0012".
  static std::int64_t ReferenceArg(const json& a, const char* key) {
    const std::string text = StringArg(a, key);
    const std::optional<std::int64_t> address = ParseAddress(text);
    if (!address) throw Refusal{"\"" + text + "\" is not a memory reference (0x0012 or 18)"};
    return *address;
  }

  void Launch(const json& a) {
    // d_ is set only once a program has loaded, so after a failed launch the client may send
    // another.
    if (d_) throw Refusal{"a program is launched already"};
    DapLaunch launch;
    launch.program = StringArg(a, "program");
    launch.source = StringArg(a, "source");
    launch.input = StringArg(a, "input");
    if (launch.program.empty()) throw Refusal{"launch needs \"program\": the .KIC file"};
    Debugger::Options options;
    if (a.contains("maxSteps") && !a["maxSteps"].is_null()) {
      // The parser gives the unsigned type to whole numbers from 0 up, so -1 and 1.5 are refused
      // here along with 0.
      if (!a["maxSteps"].is_number_unsigned() || a["maxSteps"].get<std::uint64_t>() == 0)
        throw Refusal{"\"maxSteps\" must be a positive number"};
      options.maxSteps = a["maxSteps"].get<std::uint64_t>();
    }
    stopOnEntry_ = a.contains("stopOnEntry") && a["stopOnEntry"].is_boolean() && a["stopOnEntry"].get<bool>();
    std::string error, notes;
    program_ = loader_(launch, error, notes);
    if (!program_) throw Refusal{error};
    // Null when the program came without debug information. Conditions, evaluation and the
    // variable scopes depend on this pointer and have to test it.
    info_ = program_->built ? &program_->built->info : nullptr;
    console_ = std::make_unique<ProgramConsole>(*program_);
    d_ = std::make_unique<Debugger>(program_->image, *console_,
                                    program_->source ? &program_->source->map : nullptr, options);
    if (program_->source) {
      std::error_code ec;
      // The client opens the file by this path and may have another working directory, so it is
      // made absolute. The error_code form does not throw; on failure the path stays as it was
      // given.
      const std::filesystem::path full = std::filesystem::absolute(program_->source->path, ec);
      sourcePath_ = ec ? program_->source->path : full.lexically_normal().string();
    }
    d_->Start();
    // Breakpoints may have come before the launch and then were only kept in their lists. Now that
    // there is a core they are placed.
    ApplyBreakpoints();
    ApplyDataBreakpoints();
    Respond();
    Output(notes, "console");
    // Diagnose ends the line itself, so the last character of the notes is left off.
    if (!notes.empty()) Diagnose(notes.substr(0, notes.size() - 1));
    // Sent after the response: it invites the client to send its breakpoints and then
    // configurationDone, which sets the program going.
    Event("initialized");
  }

  void ConfigurationDone() {
    // Answered whatever the state. It starts the program once: a repeated request finds
    // configured_ set, and one sent before the launch is answered but not remembered.
    Respond();
    if (!d_ || configured_) return;
    configured_ = true;
    if (stopOnEntry_) {
      // The entry is the adapter's own stop: the next motion passes over a
      // breakpoint there, as from any stop.
      d_->MarkStopped();
      Event("stopped", {{"reason", "entry"}, {"threadId", kThreadId}, {"allThreadsStopped", true}});
      return;
    }
    // Nothing runs within this request. The caller sees Running() and begins the slices, and with
    // an empty motion_ they go on until something stops the program.
    running_ = true;
  }

  // --- Breakpoints, kept here and given to the core whenever they change.
  struct Wanted {
    // The client's handle, which also finds the breakpoint again from inside a condition. It stays
    // the same while `number` changes whenever ApplyBreakpoints makes the core's breakpoints anew.
    int id = 0;
    int line = 0;          // a source line (from 1), or 0 for a routine
    std::string routine;   // a routine's name
    std::string reference;  // an instruction breakpoint's, with its offset
    std::int64_t offset = 0;
    std::string condition, hitCondition, logMessage;
    // Empty both when there is no hit condition and when it was not understood. hitCondition tells
    // the two apart, and the second is refused when the breakpoint is placed.
    std::optional<std::function<bool(std::uint64_t)>> hitTest;
    // The steps at which it was reached with its condition true, in order.
    // Its hit count at a step is how many lie at or before it, so that an
    // arrival is counted once however often the history is replayed.
    std::vector<std::uint64_t> arrivals;
    int number = 0;        // the core's, 0 when not set
    int actualLine = 0;
    std::optional<std::uint16_t> address;  // an instruction breakpoint's, once placed
    std::string message;   // why it is not verified
    // A data breakpoint's: the dataId and what it stands for.
    std::string dataId, accessType;
    // Taken from dataId and of use only while `number` is not 0.
    std::uint16_t watched = 0;
    bool word = true;
  };

  json Describe(const Wanted& w) const {
    // `verified` follows from the core's number alone, so a breakpoint that could not be placed
    // shows as unverified with its message.
    json b{{"id", w.id}, {"verified", w.number != 0}};
    if (w.actualLine > 0) b["line"] = w.actualLine - lineBase_;
    if (!w.message.empty()) b["message"] = w.message;
    if ((w.line > 0 || w.actualLine > 0) && !sourcePath_.empty()) b["source"] = SourceOf();
    if (w.address) b["instructionReference"] = AddressText(*w.address);
    return b;
  }

  // Throws on a malformed item. The callers collect into a local list first, so such a request
  // leaves the breakpoints set earlier as they were.
  void ReadWanted(const json& item, Wanted& w) {
    if (!item.is_object()) throw Refusal{"a breakpoint must be an object"};
    w.condition = StringArg(item, "condition");
    w.hitCondition = StringArg(item, "hitCondition");
    w.logMessage = StringArg(item, "logMessage");
    if (!w.hitCondition.empty()) w.hitTest = HitTest(w.hitCondition);
    w.id = nextId_++;
  }

  void SetBreakpoints(const json& a) {
    std::string path;
    if (a.contains("source") && a["source"].is_object()) {
      path = StringArg(a["source"], "path");
      if (path.empty()) path = StringArg(a["source"], "name");
    }
    std::vector<Wanted> lines;
    if (a.contains("breakpoints")) {
      for (const json& item : a["breakpoints"]) {
        Wanted w;
        ReadWanted(item, w);
        if (!item.contains("line") || !item["line"].is_number_integer()) throw Refusal{"a breakpoint needs a line"};
        const std::int64_t line = item["line"].get<std::int64_t>() + lineBase_;
        // A line out of range becomes -1. No search for code starts from it, so it is answered
        // with "no code at or after this line" and is not an error of the whole request.
        w.line = line >= 1 && line <= 1'000'000 ? static_cast<int>(line) : -1;
        lines.push_back(std::move(w));
      }
    } else if (a.contains("lines")) {
      // The shorter form of the request gives bare line numbers, so conditions and log messages do
      // not arise.
      for (const json& item : a["lines"]) {
        Wanted w;
        w.id = nextId_++;
        const std::int64_t line = item.get<std::int64_t>() + lineBase_;
        w.line = line >= 1 && line <= 1'000'000 ? static_cast<int>(line) : -1;
        lines.push_back(std::move(w));
      }
    }
    // One source per program: breakpoints in another file are not set.
    const bool ours = !d_ || (!path.empty() && !sourcePath_.empty() && BaseName(path) == BaseName(sourcePath_));
    json list = json::array();
    if (ours) {
      // The whole list is replaced: the breakpoints get new ids and their arrivals are counted
      // from nothing again. Before a launch the source is not known, so lines for whatever file
      // are kept.
      lineBreakpoints_ = std::move(lines);
      ApplyBreakpoints();
      for (const Wanted& w : lineBreakpoints_) list.push_back(Describe(w));
    } else {
      // The program's own breakpoints are left alone. The entries are described without a source,
      // as Describe would name this program's file for them.
      for (Wanted& w : lines) {
        w.message = "not in this program's source";
        json b = Describe(w);
        b.erase("source");
        list.push_back(std::move(b));
      }
    }
    Respond(json{{"breakpoints", std::move(list)}});
  }

  void SetFunctionBreakpoints(const json& a) {
    std::vector<Wanted> routines;
    for (const json& item : a.at("breakpoints")) {
      Wanted w;
      ReadWanted(item, w);
      w.routine = StringArg(item, "name");
      routines.push_back(std::move(w));
    }
    functionBreakpoints_ = std::move(routines);
    ApplyBreakpoints();
    RespondBreakpoints(functionBreakpoints_);
  }

  void SetInstructionBreakpoints(const json& a) {
    std::vector<Wanted> at;
    for (const json& item : a.at("breakpoints")) {
      Wanted w;
      ReadWanted(item, w);
      w.reference = StringArg(item, "instructionReference");
      w.offset = IntArg(item, "offset", 0);
      at.push_back(std::move(w));
    }
    instructionBreakpoints_ = std::move(at);
    ApplyBreakpoints();
    RespondBreakpoints(instructionBreakpoints_);
  }

  // The answer to a request that set a list: each breakpoint as it stands.
  void RespondBreakpoints(const std::vector<Wanted>& wanted) {
    json list = json::array();
    for (const Wanted& w : wanted) list.push_back(Describe(w));
    Respond(json{{"breakpoints", std::move(list)}});
  }

  // The core's breakpoints for the lines, routines and instructions wanted,
  // made again whenever one of the three lists changes.
  void ApplyBreakpoints() {
    // Without a core the lists are only kept; Launch calls this again.
    if (!d_) {
      for (auto* list : {&lineBreakpoints_, &functionBreakpoints_, &instructionBreakpoints_})
        for (Wanted& w : *list) w.message = "the program is not launched yet";
      return;
    }
    // Only the numbers made here are deleted. Data breakpoints and the motion's temporary one are
    // kept apart and stay.
    for (const int number : codeNumbers_) d_->Delete(number);
    codeNumbers_.clear();
    const int lineCount = program_->source ? static_cast<int>(program_->source->map.lines.size()) : 0;
    for (Wanted& w : lineBreakpoints_) {
      w.number = 0;
      w.actualLine = 0;
      w.message.clear();
      if (!program_->source) {
        w.message = "no source: breakpoints by line cannot be set";
        continue;
      }
      // A line without code breaks at the next line that has some.
      std::vector<std::uint16_t> at;
      int line = w.line;
      for (; line >= 1 && line <= lineCount; ++line) {
        at = d_->LineAddresses(line);
        if (!at.empty()) break;
      }
      if (at.empty()) {
        w.message = "no code at or after this line";
        continue;
      }
      w.actualLine = line;
      Place(w, std::move(at), program_->source->path + ":" + std::to_string(line));
    }
    for (Wanted& w : functionBreakpoints_) {
      w.number = 0;
      w.message.clear();
      const std::optional<std::uint16_t> entry = d_->RoutineEntry(w.routine);
      if (!entry) {
        w.message = "no routine \"" + w.routine + "\"";
        continue;
      }
      if (program_->source) w.actualLine = d_->PlaceAt(*entry).line;
      Place(w, {*entry}, w.routine);
    }
    std::vector<Instruction> listing;
    // Disassembling the whole code takes work, so it is done once and only when there are
    // references to look up.
    if (!instructionBreakpoints_.empty()) listing = Listing();
    for (Wanted& w : instructionBreakpoints_) {
      w.number = 0;
      w.actualLine = 0;
      w.address.reset();
      w.message.clear();
      const std::optional<std::int64_t> base = ParseAddress(w.reference);
      if (!base) {
        w.message = "\"" + w.reference + "\" is not an instruction reference (0x0012)";
        continue;
      }
      const std::int64_t at = *base + w.offset;
      // The address must be where an instruction begins. With one of three bytes at 0x0010, the
      // reference 0x0011 is refused, since execution does not arrive there as the code is listed.
      const auto found = std::find_if(listing.begin(), listing.end(), [&](const Instruction& i) {
        return !i.gap && i.address == at;
      });
      if (found == listing.end()) {
        w.message = at >= 0 && at < static_cast<std::int64_t>(program_->image.codeEnd)
                        ? "no instruction begins at " + AddressText(at)
                        : AddressText(at) + " is not in the code (0x0000 to " +
                              AddressText(static_cast<std::int64_t>(program_->image.codeEnd) - 1) + ")";
        continue;
      }
      w.address = static_cast<std::uint16_t>(at);
      w.actualLine = d_->PlaceAt(*w.address).line;
      Place(w, {*w.address}, "*" + AddressText(at));
    }
    // After the program's own, so that where one of them stands at the
    // step's end it is the one reported.
    if (motion_.temp != 0) PlaceMotion();
  }

  // Either sets w.number or leaves it 0 and says why in w.message. Refusing here keeps a
  // breakpoint from standing in the core with a condition that could never be worked out.
  void Place(Wanted& w, std::vector<std::uint16_t> at, std::string what) {
    if (!w.hitCondition.empty() && !w.hitTest) {
      w.message = "hit condition not understood (N, ==N, >N, >=N, <N, <=N or %N)";
      return;
    }
    if ((!w.condition.empty() || w.logMessage.find('{') != std::string::npos) && info_ == nullptr) {
      w.message = "no names known: conditions and expressions cannot be evaluated";
      return;
    }
    w.number = d_->BreakAt(std::move(at), std::move(what));
    codeNumbers_.push_back(w.number);
    // With nothing to test or print no condition is given, so the core stops there on its own.
    if (w.condition.empty() && !w.hitTest && w.logMessage.empty()) return;
    // The id is captured and not a pointer to w, because the lists are replaced when the client
    // sends new ones and an old pointer would dangle.
    const int id = w.id;
    d_->SetCondition(w.number, [this, id] { return Arrived(id); });
  }

  // Searches the three code lists only; data breakpoints are found through the core's number by
  // DataWanted. The pointer holds until the lists next change.
  Wanted* FindWanted(int id) {
    for (auto* list : {&lineBreakpoints_, &functionBreakpoints_, &instructionBreakpoints_})
      for (Wanted& w : *list)
        if (w.id == id) return &w;
    return nullptr;
  }

  // An arrival at `step`: its number among the breakpoint's arrivals, and
  // whether it is new. Moving forwards counts it, once; going back counts
  // nothing, and an arrival the program passed before the breakpoint was set
  // has no number (0).
  static std::pair<std::uint64_t, bool> Arrival(Wanted& w, std::uint64_t step, bool forward) {
    // With arrivals at steps 10, 25 and 40, step 25 is number 2 and not new. Step 50 reached
    // forwards is added as number 4 and is new; met going back it would give 0. The list has to
    // stay sorted for the binary search.
    auto it = std::lower_bound(w.arrivals.begin(), w.arrivals.end(), step);
    const bool known = it != w.arrivals.end() && *it == step;
    if (!known) {
      if (!forward) return {0, false};
      it = w.arrivals.insert(it, step);
    }
    return {static_cast<std::uint64_t>(it - w.arrivals.begin()) + 1, !known};
  }

  // A write from the debugger changed what comes after this step: the
  // arrivals counted beyond it may not come again.
  void ForgetAhead() {
    // Arrivals at the present step itself are kept, as they have happened: with 10, 25 and 40 at
    // step 25, only 40 goes.
    const std::uint64_t now = d_->Now();
    for (auto* list : {&lineBreakpoints_, &functionBreakpoints_, &instructionBreakpoints_, &dataBreakpoints_})
      for (Wanted& w : *list)
        w.arrivals.erase(std::upper_bound(w.arrivals.begin(), w.arrivals.end(), now), w.arrivals.end());
  }

  // A breakpoint with a condition, a hit condition or a log message was
  // reached: does it stop? Asked going back as well. A hit condition is
  // tested on the arrival's number, so that going back stops where going
  // forwards stopped; a log point prints when the program first gets there,
  // as its output is shown once, and never stops.
  bool Arrived(int id) {
    Wanted* w = FindWanted(id);
    if (w == nullptr) return true;
    // The condition comes before the count, so an arrival where it is false does not use up a hit.
    if (!w->condition.empty()) {
      const Evaluation e = InFrame(0, [&](const Scope& s) { return Evaluate(w->condition, s); });
      if (!e.ok) {
        // A condition that cannot be evaluated stops, and says why.
        if (forward_) conditionError_ += "breakpoint condition \"" + w->condition + "\": " + e.error + "\n";
        return true;
      }
      if (e.value == 0) return false;
    }
    if (!w->hitTest && w->logMessage.empty()) return true;
    const auto [number, fresh] = Arrival(*w, d_->Now(), forward_);
    // Number 0 is an arrival that was never counted, met going back. It cannot satisfy a hit
    // condition, not even "<3".
    if (w->hitTest && (number == 0 || !(*w->hitTest)(number))) return false;
    if (w->logMessage.empty()) return true;
    // The program's output is sent before the log line, so the client sees the two in the order in
    // which they came about.
    if (fresh) {
      d_->FlushOutput();
      Output(console_->Take(), "stdout");
      Output(Interpolate(w->logMessage) + "\n", "console");
    }
    return false;
  }

  // A log message: each {EXPR} becomes its value.
  std::string Interpolate(const std::string& text) {
    std::string result;
    for (std::size_t k = 0; k < text.size(); ++k) {
      // A brace that is never closed is copied as it stands. The first '}' ends the expression, so
      // braces do not nest: "x={X}" copies "x=" and evaluates X.
      const std::size_t close = text[k] == '{' ? text.find('}', k) : std::string::npos;
      if (close == std::string::npos) {
        result += text[k];
        continue;
      }
      const std::string expression = text.substr(k + 1, close - k - 1);
      const Printed p = InFrame(0, [&](const Scope& s) { return Print(expression, s); });
      // An expression that fails shows its error in angle brackets, and the rest of the message is
      // still printed.
      result += p.ok ? p.text : "<" + p.text + ">";
      k = close;
    }
    return result;
  }

  // The first of the core's breakpoints at the pc whose condition holds, as
  // the core would have stopped there had a watchpoint not stopped it one
  // test before; a step stop when there is none.
  Stop BreakpointHere() {
    Stop stop;
    stop.reason = StopReason::kStep;
    const std::uint32_t pc = d_->Machine().CurrentRegisters().pc;
    // Asking a condition may count an arrival or print a log message, so the loop ends at the
    // first breakpoint that holds and asks no later one.
    for (const Breakpoint& b : d_->Breakpoints()) {
      if (!b.enabled || std::find(b.addresses.begin(), b.addresses.end(), pc) == b.addresses.end()) continue;
      if (b.condition && !b.condition()) continue;
      stop.reason = StopReason::kBreakpoint;
      stop.number = b.number;
      break;
    }
    return stop;
  }

  // --- Data breakpoints: a word or a byte of memory, watched by the core.
  struct WatchPlace {
    std::optional<std::uint16_t> address;
    bool word = true;
    std::string name;  // as the user wrote it or the variables showed it
    std::string why;   // when there is no address
  };

  // The width is part of the id, so a byte and a word at one address are different data
  // breakpoints: "0x0012:1" and "0x0012:2".
  static std::string DataId(std::uint16_t address, bool word) {
    return AddressText(address) + (word ? ":2" : ":1");
  }
  static std::optional<std::pair<std::uint16_t, bool>> ParseDataId(std::string_view id) {
    if (id.size() < 3 || id[id.size() - 2] != ':' || (id.back() != '1' && id.back() != '2')) return std::nullopt;
    const std::string_view address = id.substr(0, id.size() - 2);
    // Only the form DataId writes is taken. ParseAddress alone would also let decimal through,
    // giving one place two ids and losing the name kept under the first.
    if (address.size() < 3 || address[0] != '0' || address[1] != 'x') return std::nullopt;
    const std::optional<std::int64_t> at = ParseAddress(address);
    if (!at || *at > 0xFFFF) return std::nullopt;
    return std::pair{static_cast<std::uint16_t>(*at), id.back() == '2'};
  }

  // What `text` (a variable, an element) names in a frame.
  WatchPlace PlaceOf(std::size_t frame, const std::string& text) {
    // Ends with either an address or a reason in `why`. The caller relies on one of them being
    // there.
    WatchPlace place;
    place.name = text;
    if (info_ == nullptr) {
      place.why = "no names known: only *ADDR can be watched";
      return place;
    }
    // The address comes from putting "@" before the text, and "@" would bind to the first operand
    // of a longer expression.
    if (!IsReference(text)) {
      place.why = "only a variable, an element or *ADDR can be watched";
      return place;
    }
    std::size_t k = text.find_first_not_of(' ');
    const std::size_t end = text.find_first_of(" (", k);
    // The name alone, without spaces and subscripts, for the symbol lookup: " A (1)" gives "A".
    const std::string name = text.substr(k, end == std::string::npos ? std::string::npos : end - k);
    const bool subscripted = text.find('(') != std::string::npos;
    InFrame(frame, [&](const Scope& scope) {
      // The symbol is looked up first to refuse constants, routines and whole arrays with a clear
      // reason. A name that is not found is left to Evaluate, whose error then says so.
      const Symbol* s = info_->Visible(name, scope.location);
      if (s != nullptr && !IsVariable(s->kind)) {
        place.why = s->spelling + " is a " + KindName(s->kind) + ": only variables can be watched";
        return 0;
      }
      if (s != nullptr && !s->dims.empty() && !subscripted) {
        place.why = s->spelling + " is an array: watch one of its elements";
        return 0;
      }
      const Evaluation e = Evaluate("@" + text, scope);
      if (!e.ok) {
        place.why = e.error;
        return 0;
      }
      place.address = static_cast<std::uint16_t>(e.value);
      // An element of a char variable is a byte; anything else a word.
      place.word = !(s != nullptr && s->kind == SymbolKind::kCharVar && subscripted);
      return 0;
    });
    return place;
  }

  // The name is read in one of three ways: as a child of a container the client was shown, as an
  // address, or as an expression in a frame. A place that cannot be watched is no error: the
  // answer then has a null dataId and the reason as its description.
  void DataBreakpointInfo(const json& a) {
    if (!a.contains("name") || !a["name"].is_string()) throw Refusal{"dataBreakpointInfo needs \"name\""};
    const std::string name = a["name"].get<std::string>();
    const bool asAddress = BoolArg(a, "asAddress");
    const std::int64_t bytes = IntArg(a, "bytes", 0);
    WatchPlace place;
    // A reference of 0 or null means that no container was given.
    const bool inContainer = a.contains("variablesReference") && !a["variablesReference"].is_null() &&
                             !(a["variablesReference"].is_number_integer() && a["variablesReference"] == 0);
    if (inContainer) {
      const Container c = ContainerArg(a);
      if (c.group == Group::kPorts) {
        place.why = "ports are not memory: they cannot be watched";
      } else if (c.group == Group::kArray) {
        // The next dimension to choose is the one after the subscripts already taken. For an array
        // of 3 by 4 the array itself is indexed below 3 and one of its rows below 4.
        const std::optional<std::uint16_t> index = ElementIndex(name, c.array->dims[c.subscripts.size()]);
        if (!index) {
          place.why = "no element " + name;
        } else if (c.subscripts.size() + 1 != c.array->dims.size()) {
          place.why = "a row of " + c.array->spelling + ": watch one of its elements";
        } else {
          std::vector<std::uint16_t> subscripts = c.subscripts;
          subscripts.push_back(*index);
          place = PlaceOf(c.frame, Subscripted(*c.array, subscripts));
        }
      } else {
        const Symbol* found = nullptr;
        if (info_)
          for (const Symbol* s : GroupSymbols(c))
            if (FoldName(s->spelling) == FoldName(name)) found = s;
        if (found == nullptr) place.why = "no variable " + name + " here";
        else place = PlaceOf(c.frame, found->spelling);
      }
    } else {
      // An expression is taken in the frame named, else in the main
      // program's (the protocol's global scope).
      const std::size_t frame = a.contains("frameId") && !a["frameId"].is_null() ? FrameArg(a, "frameId")
                                                                                 : d_->Frames().size() - 1;
      std::string text = name;
      // "*" marks an address typed by the user, who may write an expression after it. With
      // asAddress the text has to be an address itself.
      const bool star = !asAddress && !text.empty() && text.front() == '*';
      if (star) text.erase(0, 1);
      while (!text.empty() && text.front() == ' ') text.erase(0, 1);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      if (asAddress || star) {
        place.name = name;
        std::optional<std::int64_t> at = ParseAddress(text);
        if (!at && star) {
          // *EXPR: the address is the value of the expression.
          const Evaluation e = InFrame(frame, [&](const Scope& s) { return Evaluate(text, s); });
          if (e.ok) at = static_cast<std::uint16_t>(e.value);
          else place.why = e.error;
        }
        if (at && *at > 0xFFFF) place.why = AddressText(*at) + " is beyond the machine's memory";
        else if (at) place.address = static_cast<std::uint16_t>(*at);
        else if (place.why.empty()) place.why = "\"" + text + "\" is not an address (0x0012 or 18)";
      } else {
        place = PlaceOf(frame, text);
      }
    }
    // A width given by the client replaces the one worked out from the variable; 0 stands for none
    // given.
    if (place.address && bytes != 0) {
      if (bytes == 1 || bytes == 2) place.word = bytes == 2;
      else place.why = "only a byte or a word can be watched (bytes 1 or 2)";
    }
    if (!place.address || !place.why.empty()) {
      Respond(json{{"dataId", nullptr}, {"description", place.why}});
      return;
    }
    const std::string id = DataId(*place.address, place.word);
    // Kept for the text of later stops. Two names for the same place share an id, and the one
    // asked for last is shown.
    dataNames_[id] = place.name;
    Respond(json{{"dataId", id},
                 {"description", place.name + " (the " + (place.word ? "word" : "byte") + " at " +
                                     AddressText(*place.address) + ")"},
                 {"accessTypes", json::array({"read", "write", "readWrite"})},
                 {"canPersist", false}});
  }

  void SetDataBreakpoints(const json& a) {
    std::vector<Wanted> wanted;
    for (const json& item : a.at("breakpoints")) {
      Wanted w;
      ReadWanted(item, w);
      w.dataId = StringArg(item, "dataId");
      w.accessType = StringArg(item, "accessType");
      wanted.push_back(std::move(w));
    }
    // The old watchpoints are deleted while their numbers are still known; replacing the list
    // first would leave them in the core for good.
    if (d_)
      for (const Wanted& w : dataBreakpoints_)
        if (w.number != 0) d_->Delete(w.number);
    dataBreakpoints_ = std::move(wanted);
    ApplyDataBreakpoints();
    RespondBreakpoints(dataBreakpoints_);
  }

  void ApplyDataBreakpoints() {
    for (Wanted& w : dataBreakpoints_) {
      w.number = 0;
      w.message.clear();
      const auto place = ParseDataId(w.dataId);
      // Writes are watched when no access type is given. An unknown type also stays at kWrite,
      // which is how the test below tells it from "write" and from an empty one.
      WatchKind kind = WatchKind::kWrite;
      if (w.accessType == "read") kind = WatchKind::kRead;
      else if (w.accessType == "readWrite") kind = WatchKind::kAccess;
      if (!d_) w.message = "the program is not launched yet";
      else if (!place) w.message = "\"" + w.dataId + "\" is not a dataId of this adapter (dataBreakpointInfo gives them)";
      else if (!w.accessType.empty() && w.accessType != "write" && kind == WatchKind::kWrite)
        w.message = "unknown access type \"" + w.accessType + "\" (read, write or readWrite)";
      else if (!w.hitCondition.empty() && !w.hitTest)
        w.message = "hit condition not understood (N, ==N, >N, >=N, <N, <=N or %N)";
      else if (!w.condition.empty() && info_ == nullptr)
        w.message = "no names known: conditions cannot be evaluated";
      // A message means that it cannot be set; its number stays 0 and it is answered as
      // unverified.
      if (!w.message.empty()) continue;
      w.watched = place->first;
      w.word = place->second;
      w.number = d_->Watch(w.watched, w.word, kind);
    }
  }

  Wanted* DataWanted(int number) {
    // 0 marks a breakpoint that is not set, so it must not match a stop without a number.
    for (Wanted& w : dataBreakpoints_)
      if (w.number == number && number != 0) return &w;
    return nullptr;
  }

  // A data breakpoint stopped the motion: does the stop stand? Its condition
  // is asked in the state the stop shows; its hit condition is tested on the
  // arrival's number, the arrival being the instruction that touched it.
  bool DataStopStands(const Stop& stop) {
    Wanted* w = DataWanted(stop.number);
    // Not one of the client's watchpoints, so there is nothing to test it against.
    if (w == nullptr) return true;
    if (!w->condition.empty()) {
      const Evaluation e = InFrame(0, [&](const Scope& s) { return Evaluate(w->condition, s); });
      if (!e.ok) {
        conditionError_ += "data breakpoint condition \"" + w->condition + "\": " + e.error + "\n";
        return true;
      }
      if (e.value == 0) return false;
    }
    if (!w->hitTest) return true;
    const std::uint64_t now = d_->Now();
    // Going forwards the stop comes after the instruction that touched the place, going back it
    // comes before it. An instruction at step 41 stops at 42 forwards and at 41 going back, and
    // both give 41, so it keeps one number. The test for 0 keeps the subtraction from wrapping.
    const std::uint64_t step = stop.reverse || now == 0 ? now : now - 1;
    const auto [number, fresh] = Arrival(*w, step, !stop.reverse);
    return number != 0 && (*w->hitTest)(number);
  }

  std::string WatchedName(const Wanted& w) const {
    const auto named = dataNames_.find(w.dataId);
    // Falls back to the address for an id the client kept or made itself and never asked about in
    // this session.
    return named != dataNames_.end() ? named->second : "*" + AddressText(w.watched);
  }

  // --- Motion. A forward motion by line or out of a routine runs in
  // slices, as continue does, so that pause is taken while it runs (see
  // debug/sliced_motion.h). An instruction step is answered at once; so are
  // the backward motions, whose search through the history the core does in
  // one call.
  using Motion = SlicedMotion;
  // The motion under way. Its `temp` is the core's number of the breakpoint that marks its end, or
  // 0 when it has none, as for continue.
  Motion motion_;

  void PlaceMotion() { motion_.Place(*d_); }

  // The earlier motion's temporary breakpoint has to go before motion_ is overwritten, as its
  // number is kept nowhere else. The running itself is left to RunSlice.
  void BeginMotion(Motion motion) {
    EndMotion();
    motion_ = motion;
    PlaceMotion();
    running_ = true;
  }

  void EndMotion() {
    if (motion_.temp != 0 && d_) d_->Delete(motion_.temp);
    motion_ = Motion{};
  }

  // One instruction forwards, for the motions that take one.
  Stop OneInstruction() {
    forward_ = true;
    Stop stop = d_->StepInstruction();
    if (stop.reason == StopReason::kWatchpoint && !DataStopStands(stop)) stop = BreakpointHere();
    forward_ = false;
    return stop;
  }

  void Move(const json& a, const std::string& how) {
    const bool instruction = a.contains("granularity") && a["granularity"] == "instruction";
    // Without a map the core steps forwards by instruction (over calls for
    // next), and back by ReverseNextLine's own fallback.
    const bool byInstruction = instruction || d_->Map() == nullptr;
    if (how == "continue") {
      // The response is queued before the program runs, so it comes ahead of any stop the motion
      // leads to.
      Respond(json{{"allThreadsContinued", true}});
      BeginMotion({});
      return;
    }
    Respond();
    const kic::Machine::Registers& r = d_->Machine().CurrentRegisters();
    // Copied because r refers to the live registers, which change with the step below.
    const std::size_t depth = r.depth;
    if (how == "stepOut") {
      // Out of the main program is to its end.
      Motion m;
      // At depth 0 the motion stays empty, which is the same as continue.
      if (depth > 0) {
        m.kind = Motion::Kind::kOut;
        m.depth = depth;
      }
      return BeginMotion(m);
    }
    if ((how == "next" || how == "stepIn") && !byInstruction) {
      Motion m;
      m.kind = Motion::Kind::kLine;
      // stepIn and next differ only in this flag. The line and depth at the start let the motion
      // tell when it has come to another line.
      m.into = how == "stepIn";
      m.depth = depth;
      m.line = d_->PlaceAt(r.pc).line;
      return BeginMotion(m);
    }
    Stop stop;
    if (how == "next" || how == "stepIn") {
      stop = OneInstruction();
      // A call was entered: next runs it through, in slices, to where it
      // comes back.
      if (how == "next" && stop.reason == StopReason::kStep && d_->Machine().CurrentRegisters().depth > depth) {
        Motion m;
        m.kind = Motion::Kind::kOut;
        // The routine to be left is the one just entered, one deeper than the start: from depth 2
        // a call leads to 3, and the motion runs until that one is left.
        m.depth = depth + 1;
        return BeginMotion(m);
      }
    } else if (how == "stepBack") {
      stop = instruction ? d_->ReverseStepInstruction() : d_->ReverseNextLine();
      // The place reached is the step's end all the same.
      if (stop.reason == StopReason::kWatchpoint && !DataStopStands(stop)) stop.reason = StopReason::kStep;
    } else {
      // Goes on past data breakpoints whose condition or hit count says no, until some other stop
      // or one that stands.
      do {
        stop = d_->ReverseContinue();
      } while (stop.reason == StopReason::kWatchpoint && !DataStopStands(stop));
    }
    Report(stop, TakeInterrupt() ? "pause" : "");
  }

  // Ctrl-C sent to the adapter stops the motion as "pause" would; the
  // machine took it for the end of the run, so the run is taken up again
  // at the very step it reached. Another signal ends the session.
  bool TakeInterrupt() {
    const int signal = kic::InterruptSignal.load();
    if (signal == 0) return false;
    if (signal != SIGINT) {
      // The signal is left in place, unlike SIGINT below, so that DapMain finds it after the slice
      // and returns.
      ending_ = true;
      return false;
    }
    kic::InterruptSignal.store(0);
    if (d_->Ended()) d_->GoTo(d_->Now());
    return true;
  }

  // Tells the client of a stop. The order matters: the program's output and the notes go out ahead
  // of the stopped event, and the old variable references are dropped before the client can ask
  // about the new state.
  void Report(const Stop& stop, const std::string& forced) {
    Flush();
    ResetReferences();
    Output(std::exchange(conditionError_, {}), "console");
    if (d_->TakeHistoryDropped())
      Output("the oldest history is gone; it now begins at step " + std::to_string(d_->HistoryStart()) + "\n",
             "console");
    json body{{"threadId", kThreadId}, {"allThreadsStopped", true}};
    // A forced reason takes the place of whatever the stop says, and no breakpoint ids go with it.
    if (!forced.empty()) {
      body["reason"] = forced;
      Event("stopped", std::move(body));
      return;
    }
    switch (stop.reason) {
      case StopReason::kNone:
      case StopReason::kStep:
        body["reason"] = "step";
        break;
      case StopReason::kHistoryStart:
        body["reason"] = "step";
        body["description"] = "the start of the recorded history";
        break;
      case StopReason::kWatchpoint: {
        body["reason"] = "data breakpoint";
        const Wanted* w = DataWanted(stop.number);
        if (w == nullptr) break;
        body["hitBreakpointIds"] = json::array({w->id});
        // A word is shown signed and a byte unsigned: 0xFFFF reads as -1 in a word and 255 in a
        // byte.
        auto value = [&](std::uint16_t v) {
          return w->word ? std::to_string(static_cast<std::int16_t>(v)) : std::to_string(v & 0xFF);
        };
        const std::string name = WatchedName(*w);
        // An access watch also stops at a write of the value it held.
        const std::string text =
            stop.read ? name + " read: " + value(stop.newValue)
            : stop.oldValue == stop.newValue
                ? name + " written: " + value(stop.newValue) + ", as it was"
                : name + " changed from " + value(stop.oldValue) + " to " + value(stop.newValue) +
                      (stop.reverse ? " (going back)" : "");
        body["description"] = text;
        body["text"] = text;
        break;
      }
      case StopReason::kBreakpoint: {
        body["reason"] = "breakpoint";
        // The core's number is turned back into the client's id, and the list it is found in gives
        // the finer reason. Without a match the reason stays "breakpoint" with no ids.
        for (auto* list : {&lineBreakpoints_, &functionBreakpoints_, &instructionBreakpoints_})
          for (const Wanted& w : *list)
            if (w.number == stop.number) {
              body["hitBreakpointIds"] = json::array({w.id});
              if (list == &functionBreakpoints_) body["reason"] = "function breakpoint";
              if (list == &instructionBreakpoints_) body["reason"] = "instruction breakpoint";
            }
        break;
      }
      case StopReason::kEnded: {
        const kic::RunResult& r = stop.result;
        // The first time, a fault or a used-up step limit is shown as a stop, so the state can be
        // examined. If the next stop is that end again, faultShown_ is set and the session ends.
        if ((r.outcome == kic::Outcome::kFault || r.outcome == kic::Outcome::kStepLimit) && !faultShown_) {
          // The state at the fault stays to be looked at; the next motion
          // forward ends the session.
          faultShown_ = true;
          const std::string what = kic::StopKind(r.outcome);
          body["reason"] = "exception";
          body["description"] = what;
          body["text"] = what + " at " + r.message;
          // kic's line without the source: the editor shows the place.
          Output(kic::StopLine(r, nullptr), "stderr");
          Event("stopped", std::move(body));
          return;
        }
        return End(r);
      }
    }
    // Any other stop, such as one reached by stepping back from the fault, clears this, so the
    // fault is shown again when the program comes to it anew.
    faultShown_ = false;
    Event("stopped", std::move(body));
  }

  void End(const std::optional<kic::RunResult>& result) {
    // Both the program's end and a terminate request lead here; the flag keeps the closing events
    // from being sent twice.
    if (ended_) return;
    ended_ = true;
    running_ = false;
    EndMotion();
    // The last output goes before "exited" and "terminated", after which a client may no longer
    // show it.
    Flush();
    if (result) Event("exited", {{"exitCode", kic::ExitStatus(*result)}});
    Event("terminated");
  }

  // --- The state.
  template <typename Fn>
  auto InFrame(std::size_t frame, Fn fn) -> decltype(fn(std::declval<const Scope&>())) {
    // Scope needs a DebugInfo to refer to, so an empty one serves when the program has no names.
    static const DebugInfo kNoNames;
    FrameTarget target(*d_, info_ ? *info_ : kNoNames, frame);
    const Scope scope{info_ ? *info_ : kNoNames, target.Location(), target};
    return fn(scope);
  }

  // Frame ids are the index plus 1: id 1 is the innermost frame. They are checked against the
  // frames of the present state, and a missing key throws from `at`.
  std::size_t FrameArg(const json& a, const char* key) {
    const std::int64_t id = a.at(key).get<std::int64_t>();
    const std::size_t count = d_->Frames().size();
    if (id < 1 || static_cast<std::uint64_t>(id) > count) throw Refusal{"no such frame"};
    return static_cast<std::size_t>(id - 1);
  }

  json SourceOf() const {
    if (sourcePath_.empty()) return nullptr;
    return json{{"name", std::filesystem::path(sourcePath_).filename().string()}, {"path", sourcePath_}};
  }

  // The routine whose code holds `location`, by name; "main program" for
  // the rest, nothing without names or a map.
  std::string RoutineName(std::uint32_t location) const {
    if (info_) {
      // The debug information is asked first and the source map second; a negative index means
      // that no routine holds the location.
      const int r = info_->RoutineAt(static_cast<std::uint16_t>(location));
      if (r >= 0) return info_->routines[static_cast<std::size_t>(r)].name;
    }
    if (d_->Map()) {
      if (const SourceRoutine* r = d_->Map()->RoutineAt(location)) return r->name;
    }
    return info_ || d_->Map() ? "main program" : "";
  }

  void StackTrace(const json& a) {
    const std::vector<Frame> frames = d_->Frames();
    // With 5 frames, startFrame 2 and levels 2 give the frames with ids 3 and 4. Levels of 0 means
    // all from the start, and totalFrames below is always the full count, so a client can fetch
    // the rest in parts.
    std::size_t start = 0, levels = frames.size();
    if (a.contains("startFrame") && a["startFrame"].is_number_unsigned())
      start = std::min(frames.size(), a["startFrame"].get<std::size_t>());
    if (a.contains("levels") && a["levels"].is_number_unsigned() && a["levels"].get<std::size_t>() > 0)
      levels = a["levels"].get<std::size_t>();
    json list = json::array();
    for (std::size_t k = start; k < frames.size() && k - start < levels; ++k) {
      const Frame& f = frames[k];
      json frame{{"id", k + 1}};
      std::string name = f.routine ? f.routine->name : "main program";
      if (!f.routine && info_) {
        const int r = info_->RoutineAt(static_cast<std::uint16_t>(f.pc));
        if (r >= 0) name = info_->routines[static_cast<std::size_t>(r)].name;
      }
      frame["name"] = name;
      const SourcePlace place = d_->PlaceAt(f.pc);
      // Line and column 0 with no source stand for a place the map does not know.
      frame["line"] = place.Known() ? place.line - lineBase_ : 0;
      frame["column"] = place.Known() ? place.column - columnBase_ : 0;
      if (place.Known()) frame["source"] = SourceOf();
      frame["instructionPointerReference"] = AddressText(f.pc & 0xFFFF);
      list.push_back(std::move(frame));
    }
    Respond(json{{"stackFrames", std::move(list)}, {"totalFrames", frames.size()}});
  }

  // What a variablesReference stands for: a scope of a frame, or an array
  // (or a row of one) with the subscripts chosen so far.
  enum class Group { kLocals, kArguments, kEnclosing, kGlobals, kArray, kPorts };
  struct Container {
    std::size_t frame = 0;
    Group group = Group::kLocals;
    // Points at a symbol of the program's debug information and is null for the other groups.
    const Symbol* array = nullptr;
    std::vector<std::uint16_t> subscripts;
  };
  std::vector<Container> containers_;

  // References are good for one stop only. After this an old one is refused, or stands for
  // something else once new ones have been handed out, so it is done when the client is told to
  // ask anew.
  void ResetReferences() { containers_.clear(); }
  // References count from 1, because 0 tells the client that a value has no children.
  int Reference(Container c) {
    containers_.push_back(std::move(c));
    return static_cast<int>(containers_.size());
  }
  // The result refers into containers_, which moves when Reference adds to it; a caller that goes
  // on to make references has to take a copy.
  const Container& ContainerArg(const json& a) {
    const std::int64_t ref = a.at("variablesReference").get<std::int64_t>();
    if (ref < 1 || static_cast<std::uint64_t>(ref) > containers_.size()) throw Refusal{"no such variables"};
    return containers_[static_cast<std::size_t>(ref - 1)];
  }

  // The ports shown: each one that held a value other than 0 at some stop
  // of this session, or was set from here, so that one the program clears
  // stays in view.
  std::vector<std::uint16_t> ShownPorts() {
    const std::vector<std::uint16_t>& ports = d_->Machine().Ports();
    // The set is brought up to date whenever the ports are shown or counted. Being ordered, it
    // gives them by rising number.
    for (std::size_t k = 0; k < ports.size(); ++k)
      if (ports[k] != 0) portsSeen_.insert(static_cast<std::uint16_t>(k));
    return {portsSeen_.begin(), portsSeen_.end()};
  }
  static std::string PortName(std::uint16_t port) { return "port(" + std::to_string(port) + ")"; }

  void Scopes(const json& a) {
    const std::size_t frame = FrameArg(a, "frameId");
    json list = json::array();
    if (info_) {
      const NamesAtLocation names =
          InFrame(frame, [&](const Scope& s) { return info_->NamesAt(s.location); });
      auto add = [&](const char* name, Group group, const std::vector<const Symbol*>& symbols, bool expensive) {
        // An empty "Enclosing" is left out, while the other scopes are shown even when empty.
        if (group == Group::kEnclosing && symbols.empty()) return;
        // Counts the same kinds that GroupSymbols later lists, so that the number announced fits
        // the children sent.
        const std::size_t count = std::count_if(symbols.begin(), symbols.end(),
                                                [](const Symbol* s) { return IsVariable(s->kind) || s->kind == SymbolKind::kConstant; });
        list.push_back(json{{"name", name}, {"variablesReference", Reference({frame, group, nullptr, {}})},
                            {"namedVariables", count}, {"expensive", expensive},
                            {"presentationHint", group == Group::kArguments ? "arguments" : group == Group::kLocals ? "locals" : ""}});
      };
      add("Locals", Group::kLocals, names.locals, false);
      add("Arguments", Group::kArguments, names.arguments, false);
      add("Enclosing", Group::kEnclosing, names.outer, false);
      add("Globals", Group::kGlobals, names.globals, false);
      for (json& s : list)
        if (s["presentationHint"] == "") s.erase("presentationHint");
    }
    // The machine's, the same in every frame; no names are needed.
    list.push_back(json{{"name", "Ports"}, {"variablesReference", Reference({frame, Group::kPorts, nullptr, {}})},
                        {"namedVariables", ShownPorts().size()}, {"expensive", false}});
    Respond(json{{"scopes", std::move(list)}});
  }

  // Looks the names up again, since a container keeps only its frame and group. Needs info_, which
  // the callers test first.
  std::vector<const Symbol*> GroupSymbols(const Container& c) {
    const NamesAtLocation names = InFrame(c.frame, [&](const Scope& s) { return info_->NamesAt(s.location); });
    const std::vector<const Symbol*>& all = c.group == Group::kLocals      ? names.locals
                                            : c.group == Group::kArguments ? names.arguments
                                            : c.group == Group::kEnclosing ? names.outer
                                                                           : names.globals;
    std::vector<const Symbol*> result;
    for (const Symbol* s : all)
      if (IsVariable(s->kind) || s->kind == SymbolKind::kConstant) result.push_back(s);
    return result;
  }

  // NAME(i, j) for the subscripts given.
  static std::string Subscripted(const Symbol& s, const std::vector<std::uint16_t>& subscripts) {
    // The text is evaluated as an expression later: subscripts 2 and 3 of A give "A(2, 3)", and
    // none give "A".
    std::string text = s.spelling;
    for (std::size_t k = 0; k < subscripts.size(); ++k)
      text += (k == 0 ? "(" : ", ") + std::to_string(subscripts[k]);
    if (!subscripts.empty()) text += ")";
    return text;
  }

  // "(3)" or "3", below `size`, as an element's name in a container.
  static std::optional<std::uint16_t> ElementIndex(const std::string& name, std::uint16_t size) {
    const std::string digits =
        name.size() >= 2 && name.front() == '(' && name.back() == ')' ? name.substr(1, name.size() - 2) : name;
    std::uint16_t index = 0;
    // Parsed into 16 bits, so "70000" fails as out of range and does not wrap to a small index.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || index >= size)
      return std::nullopt;
    return index;
  }

  json Variable(std::size_t frame, const std::string& name, const Symbol& s,
                const std::vector<std::uint16_t>& subscripts) {
    const std::string expression = Subscripted(s, subscripts);
    json v{{"name", name}, {"evaluateName", expression}, {"variablesReference", 0}};
    // Subscripts are still missing, so this is an array or a row of one and gets a reference to
    // open it. For an array of 3 by 4, the row with subscript 1 shows as "(4 elements)", while the
    // array itself shows what Print makes of it.
    if (subscripts.size() < s.dims.size()) {
      const Printed p = InFrame(frame, [&](const Scope& sc) {
        return subscripts.empty() ? Print(expression, sc) : Printed{true, ""};
      });
      v["value"] = p.ok && !p.text.empty() ? p.text : "(" + std::to_string(s.dims[subscripts.size()]) + " elements)";
      v["variablesReference"] = Reference({frame, Group::kArray, &s, subscripts});
      v["indexedVariables"] = s.dims[subscripts.size()];
      // The array's word holds the address of its elements (or rows).
      if (subscripts.empty()) {
        const Evaluation e = InFrame(frame, [&](const Scope& sc) { return Evaluate(expression, sc); });
        if (e.ok) v["memoryReference"] = AddressText(static_cast<std::uint16_t>(e.value));
      }
      return v;
    }
    const Printed p = InFrame(frame, [&](const Scope& sc) { return Print(expression, sc); });
    // A value that cannot be read shows its error in angle brackets, so one bad variable does not
    // fail the whole list.
    v["value"] = p.ok ? p.text : "<" + p.text + ">";
    v["type"] = s.kind == SymbolKind::kConstant ? "constant" : s.kind == SymbolKind::kCharVar ? "char" : "integer";
    // A constant has no address, so it gets no memory reference.
    if (IsVariable(s.kind)) {
      const Evaluation e = InFrame(frame, [&](const Scope& sc) { return Evaluate("@" + expression, sc); });
      if (e.ok) v["memoryReference"] = AddressText(static_cast<std::uint16_t>(e.value));
    }
    return v;
  }

  void Variables(const json& a) {
    // A copy and not a reference: Variable adds containers for nested arrays, which may move the
    // one being listed.
    const Container c = ContainerArg(a);
    json list = json::array();
    if (c.group == Group::kPorts) {
      for (const std::uint16_t port : ShownPorts())
        list.push_back(json{{"name", PortName(port)},
                            {"value", std::to_string(static_cast<std::int16_t>(d_->Machine().Port(port)))},
                            {"evaluateName", PortName(port)},
                            {"type", "port"},
                            {"variablesReference", 0}});
    } else if (c.group == Group::kArray) {
      const std::size_t size = c.array->dims[c.subscripts.size()];
      // Starts as everything, up to kMaxChildren. The client's start is held within the array and
      // its count to the same limit, where 0 means no count given. An array of 5000 is therefore
      // answered in parts of at most 1000.
      std::size_t start = 0, count = std::min(size, kMaxChildren);
      if (a.contains("start") && a["start"].is_number_unsigned()) start = std::min(size, a["start"].get<std::size_t>());
      if (a.contains("count") && a["count"].is_number_unsigned() && a["count"].get<std::size_t>() > 0)
        count = std::min(a["count"].get<std::size_t>(), kMaxChildren);
      for (std::size_t k = start; k < size && k - start < count; ++k) {
        std::vector<std::uint16_t> subscripts = c.subscripts;
        subscripts.push_back(static_cast<std::uint16_t>(k));
        list.push_back(Variable(c.frame, "(" + std::to_string(k) + ")", *c.array, subscripts));
      }
    } else if (info_) {
      for (const Symbol* s : GroupSymbols(c)) list.push_back(Variable(c.frame, s->spelling, *s, {}));
    }
    Respond(json{{"variables", std::move(list)}});
  }

  void EvaluateRequest(const json& a) {
    const std::string expression = a.at("expression").get<std::string>();
    // Without a frame the innermost is meant.
    std::size_t frame = 0;
    if (a.contains("frameId") && !a["frameId"].is_null()) frame = FrameArg(a, "frameId");
    if (!info_) throw Refusal{"no names known (no source, or it does not compile to this code)"};
    const std::string context = a.contains("context") && a["context"].is_string() ? a["context"].get<std::string>() : "";
    // Only text typed at the console is taken as an assignment, so that a hover or a watch
    // expression containing ":=" does not go down this path.
    if (context == "repl" && expression.find(":=") != std::string::npos) {
      const Evaluation e = InFrame(frame, [&](const Scope& s) { return Assign(expression, s); });
      if (!e.ok) throw Refusal{e.error};
      // The write changed the state: arrivals counted ahead may not recur, and references handed
      // out before it are given up.
      ForgetAhead();
      ResetReferences();
      return Respond(json{{"result", std::to_string(e.value)}, {"variablesReference", 0}});
    }
    const Printed p = InFrame(frame, [&](const Scope& s) { return Print(expression, s); });
    if (!p.ok) throw Refusal{p.text};
    // Evaluated a second time because Print gives only text; this result tells whether the value
    // is an array the client can open.
    const Evaluation e = InFrame(frame, [&](const Scope& s) { return Evaluate(expression, s); });
    int ref = 0;
    if (e.ok && e.array != nullptr && !e.array->dims.empty()) ref = Reference({frame, Group::kArray, e.array, {}});
    Respond(json{{"result", p.text}, {"variablesReference", ref}});
  }

  void SetVariable(const json& a) {
    const Container c = ContainerArg(a);
    const std::string name = a.at("name").get<std::string>();
    const std::string value = a.at("value").get<std::string>();
    std::string target;
    if (c.group == Group::kPorts) {
      // port(N), as the variables name them, or N.
      std::string digits = name;
      // Cuts "port(" and ")" off: "port(12)" has 8 characters, so 2 are taken from position 5.
      if (digits.rfind("port(", 0) == 0 && digits.back() == ')') digits = digits.substr(5, digits.size() - 6);
      const std::optional<std::int64_t> port = ParseAddress(digits);
      if (!port || *port > 0xFFFF) throw Refusal{"no port " + name + " (port(0) to port(65535))"};
      target = PortName(static_cast<std::uint16_t>(*port));
      portsSeen_.insert(static_cast<std::uint16_t>(*port));
    } else if (!info_) {
      throw Refusal{"no names known"};
    } else if (c.group == Group::kArray) {
      const std::optional<std::uint16_t> index = ElementIndex(name, c.array->dims[c.subscripts.size()]);
      // Only a full element can be set, so an index that still leaves a row is refused too.
      if (!index || c.subscripts.size() + 1 != c.array->dims.size()) throw Refusal{"no element " + name};
      std::vector<std::uint16_t> subscripts = c.subscripts;
      subscripts.push_back(*index);
      target = Subscripted(*c.array, subscripts);
    } else {
      bool found = false;
      // Whole arrays and constants are passed over, so they get the same refusal as a name that is
      // not there.
      for (const Symbol* s : GroupSymbols(c))
        if (FoldName(s->spelling) == FoldName(name) && s->dims.empty() && IsVariable(s->kind)) found = true;
      if (!found) throw Refusal{"no variable " + name + " here that can be set"};
      target = name;
    }
    // The value is put into an assignment as text, so the client may send an expression and not
    // just a number. It is worked out in the container's frame.
    const Evaluation e = InFrame(c.frame, [&](const Scope& s) { return Assign(target + " := " + value, s); });
    if (!e.ok) throw Refusal{e.error};
    ForgetAhead();
    Respond(json{{"value", std::to_string(e.value)}, {"variablesReference", 0}});
    if (memoryEvents_ && c.group != Group::kPorts) {
      const Evaluation at = InFrame(c.frame, [&](const Scope& s) { return Evaluate("@" + target, s); });
      // An element of a char array takes one byte and anything else a word, the same rule PlaceOf
      // follows for watching.
      const bool byte = c.group == Group::kArray && c.array->kind == SymbolKind::kCharVar;
      if (at.ok)
        Event("memory", {{"memoryReference", AddressText(static_cast<std::uint16_t>(at.value))},
                         {"offset", 0},
                         {"count", byte ? 1 : 2}});
    }
  }

  // --- Code and memory.
  struct Instruction {
    std::uint32_t address = 0;
    // Filled in only after the whole listing is read, as it depends on the next entry's address.
    std::uint32_t size = 0;
    std::string text;  // as kic dis shows it
    bool gap = false;  // bytes no item of the code file wrote
  };

  // The code as kic dis lists it, from the running memory (code the
  // program wrote shows as it now stands): one entry per line of the
  // listing, each as long as the bytes up to the next.
  std::vector<Instruction> Listing() const {
    std::vector<Instruction> list;
    const std::uint32_t codeEnd = program_->image.codeEnd;
    // A copy, so that the image as loaded stays unchanged. Only the code's bytes are taken from
    // the running memory; what the image says of its items is kept, and the disassembler works
    // from both.
    kic::Image image = program_->image;
    const std::vector<std::uint8_t>& memory = d_->Machine().Memory();
    std::copy(memory.begin(), memory.begin() + codeEnd, image.memory.begin());
    const std::string text = kic::Disassemble(image);
    // "LLLL  BB BB BB BB  MNEMONIC OPERANDS" or "LLLL  (N bytes not written)".
    constexpr std::size_t kText = 4 + 2 + 11 + 2;
    for (std::size_t k = 0; k < text.size();) {
      std::size_t e = text.find('\n', k);
      if (e == std::string::npos) e = text.size();
      const std::string_view line(text.data() + k, e - k);
      k = e + 1;
      std::uint32_t address = 0;
      // Lines that do not begin with four hex digits are no entries and are skipped. The length
      // test also makes sure that line[6] can be read below.
      if (line.size() < 7 || std::from_chars(line.data(), line.data() + 4, address, 16).ptr != line.data() + 4)
        continue;
      Instruction i;
      i.address = address;
      i.gap = line[6] == '(';
      i.text = std::string(line.substr(i.gap ? 6 : std::min(kText, line.size())));
      list.push_back(std::move(i));
    }
    // Entries at 0, 3 and 7 with the code ending at 9 get the sizes 3, 4 and 2.
    for (std::size_t k = 0; k < list.size(); ++k)
      list[k].size = (k + 1 < list.size() ? list[k + 1].address : codeEnd) - list[k].address;
    return list;
  }

  // Instructions at once at most: an answer holds every one asked for.
  static constexpr std::int64_t kMaxInstructions = std::int64_t{1} << 17;

  void DisassembleRequest(const json& a) {
    const std::int64_t reference = ReferenceArg(a, "memoryReference");
    const std::int64_t offset = IntArg(a, "offset", 0);
    const std::int64_t instructionOffset = IntArg(a, "instructionOffset", 0);
    const std::int64_t count = IntArg(a, "instructionCount", std::nullopt);
    // Called for the check of its type only.
    BoolArg(a, "resolveSymbols");  // the routine's name is given either way
    if (count < 0 || count > kMaxInstructions)
      throw Refusal{"\"instructionCount\" must be from 0 to " + std::to_string(kMaxInstructions)};
    const std::vector<Instruction> listing = Listing();
    const std::int64_t codeEnd = program_->image.codeEnd;
    const std::int64_t listed = static_cast<std::int64_t>(listing.size());
    // Positions: the listing's entries from 0, and outside the code one per
    // byte, before address 0 at negative positions.
    const std::int64_t base = reference + offset;
    std::int64_t position = 0;
    if (base < 0) {
      position = base;
    } else if (base < codeEnd) {
      // Finds the entry that holds base, even in its middle. With entries at 0, 3 and 7, base 4
      // has its upper bound at 7, so the position is that of the entry at 3.
      const auto after = std::upper_bound(listing.begin(), listing.end(), base,
                                          [](std::int64_t at, const Instruction& i) { return at < i.address; });
      position = (after - listing.begin()) - 1;
    } else {
      position = listed + (base - codeEnd);
    }
    json list = json::array();
    const std::vector<std::uint8_t>& memory = d_->Machine().Memory();
    // Gives exactly `count` entries, as the protocol demands, by filling the places outside the
    // code with invalid ones.
    for (std::int64_t p = position + instructionOffset; p < position + instructionOffset + count; ++p) {
      if (p < 0 || p >= listed) {
        // Undoes the numbering above. With 3 entries and the code ending at 9, address 12 is
        // position 6, and position 6 gives 9 + (6 - 3) = 12 again.
        const std::int64_t address = p < 0 ? p : codeEnd + (p - listed);
        list.push_back(json{{"address", AddressText(address)}, {"instruction", "??"}, {"presentationHint", "invalid"}});
        continue;
      }
      const Instruction& i = listing[static_cast<std::size_t>(p)];
      json entry{{"address", AddressText(i.address)}, {"instruction", i.text}};
      if (i.gap) {
        entry["presentationHint"] = "invalid";
      } else {
        std::string bytes;
        // The bytes come from the running memory, as the text did, so the two agree where the
        // program has changed its code.
        for (std::uint32_t k = 0; k < i.size; ++k) {
          char hex[4];
          std::snprintf(hex, sizeof hex, k == 0 ? "%02X" : " %02X", memory[i.address + k]);
          bytes += hex;
        }
        entry["instructionBytes"] = bytes;
      }
      const std::string symbol = RoutineName(i.address);
      if (!symbol.empty()) entry["symbol"] = symbol;
      const SourcePlace place = d_->PlaceAt(i.address);
      if (place.Known() && !sourcePath_.empty()) {
        entry["location"] = SourceOf();
        entry["line"] = place.line - lineBase_;
        entry["column"] = place.column - columnBase_;
      }
      list.push_back(std::move(entry));
    }
    Respond(json{{"instructions", std::move(list)}});
  }

  void ReadMemory(const json& a) {
    const std::int64_t start = ReferenceArg(a, "memoryReference") + IntArg(a, "offset", 0);
    const std::int64_t count = IntArg(a, "count", std::nullopt);
    if (count < 0) throw Refusal{"\"count\" must not be negative"};
    json body{{"address", AddressText(start)}};
    // Nothing is read before address 0: the bytes up to it are to be passed over.
    std::int64_t readable = 0;
    // A start outside memory leaves this at 0. Near the end it is cut short: 32 bytes from 0xFFF0
    // give 16 readable and 16 unreadable ones in a memory that ends at 0xFFFF.
    if (start >= 0 && start < kic::kMemorySize) readable = std::min<std::int64_t>(count, kic::kMemorySize - start);
    // Before address 0 only the gap up to it is counted: from -4 with a count of 10 the answer
    // says 4, and the client can go on from 0.
    const std::int64_t unreadable = start < 0 ? std::min(count, -start) : count - readable;
    body["data"] = readable > 0 ? Base64(d_->Machine().Memory().data() + start, static_cast<std::size_t>(readable)) : "";
    if (unreadable > 0) body["unreadableBytes"] = unreadable;
    Respond(std::move(body));
  }

  void WriteMemory(const json& a) {
    const std::int64_t offset = IntArg(a, "offset", 0);
    const std::int64_t start = ReferenceArg(a, "memoryReference") + offset;
    const bool partial = BoolArg(a, "allowPartial");
    if (!a.contains("data") || !a["data"].is_string()) throw Refusal{"writeMemory needs \"data\" (base64)"};
    const std::optional<std::vector<std::uint8_t>> bytes = FromBase64(a["data"].get<std::string>());
    if (!bytes) throw Refusal{"\"data\" is not base64"};
    const std::int64_t size = static_cast<std::int64_t>(bytes->size());
    // A start before address 0 leaves this at 0, so even a partial write then stores nothing.
    std::int64_t writable = 0;
    if (start >= 0 && start < kic::kMemorySize) writable = std::min<std::int64_t>(size, kic::kMemorySize - start);
    if (writable < size && !partial)
      throw Refusal{"the bytes would go beyond the machine's memory (0x0000 to 0xFFFF)"};
    // By words where two bytes go together: each write from the debugger
    // keeps a state to replay from.
    std::int64_t k = 0;
    // The first byte of a pair is the low one: 0x34 followed by 0x12 is written as the word
    // 0x1234. Stopping at k + 1 < writable leaves the last byte of an odd count to the line after
    // the loop.
    for (; k + 1 < writable; k += 2)
      d_->WriteWord(static_cast<std::uint16_t>(start + k),
                    static_cast<std::uint16_t>((*bytes)[static_cast<std::size_t>(k)] |
                                               (*bytes)[static_cast<std::size_t>(k + 1)] << 8));
    if (k < writable) d_->WriteByte(static_cast<std::uint16_t>(start + k), (*bytes)[static_cast<std::size_t>(k)]);
    if (writable > 0) ForgetAhead();
    json body{{"bytesWritten", writable}};
    if (partial) body["offset"] = offset;
    Respond(std::move(body));
    // Memory may hold any variable, so the client is asked to fetch them again, if it said that it
    // takes this event.
    if (writable > 0 && invalidatedEvents_)
      Event("invalidated", {{"areas", json::array({"variables"})}, {"threadId", kThreadId}});
  }

  DapLoader loader_;
  std::vector<std::string>* out_ = nullptr;
  std::int64_t seq_ = 0;
  std::int64_t requestSeq_ = 0;
  std::string command_;
  int lineBase_ = 0, columnBase_ = 0;  // 1 when the client counts from 0
  bool memoryEvents_ = false;       // the client takes "memory" events
  bool invalidatedEvents_ = false;  // and "invalidated" ones

  // The order of these three matters: members are destroyed in reverse, so the core goes first,
  // then the console it writes to, then the program both refer to.
  std::unique_ptr<DapProgram> program_;
  std::unique_ptr<ProgramConsole> console_;
  std::unique_ptr<Debugger> d_;
  // Points into program_, so it is good only as long as that stays.
  const DebugInfo* info_ = nullptr;
  std::string sourcePath_;
  bool stopOnEntry_ = false;
  bool configured_ = false;
  bool running_ = false;
  // Set by a pause request and used up by the next slice, since requests are handled only between
  // slices.
  bool pauseAsked_ = false;
  bool forward_ = false;     // a forward motion runs: log points print, hits count
  bool faultShown_ = false;  // the fault that ended the run was reported as a stop
  bool ended_ = false;       // exited and terminated were sent
  bool ending_ = false;      // disconnect: the loop ends

  std::vector<Wanted> lineBreakpoints_, functionBreakpoints_, instructionBreakpoints_, dataBreakpoints_;
  // Used to delete them before they are made again, even when the lists they came from have been
  // replaced.
  std::vector<int> codeNumbers_;  // the core's breakpoints for the first three
  std::map<std::string, std::string> dataNames_;  // dataId: the name it was asked for by
  std::set<std::uint16_t> portsSeen_;
  int nextId_ = 1;
  // Collected while the motion runs and sent with the next report.
  std::string conditionError_;
};

DapSession::DapSession(DapLoader loader) : impl_(std::make_unique<Impl>(std::move(loader))) {}
// Defined here and not in the header because unique_ptr can destroy Impl only where the class is
// complete.
DapSession::~DapSession() = default;
bool DapSession::Handle(const lsp::MessageReader::Item& item, std::vector<std::string>& out) {
  return impl_->Handle(item, out);
}
bool DapSession::Running() const { return impl_->Running(); }
void DapSession::RunSlice(std::vector<std::string>& out) { impl_->RunSlice(out); }

// Alternates between input and the program: while it runs, the input is only glanced at between
// slices; while it is stopped, read blocks until the client speaks. Ends with 0 when the input
// ends, on disconnect or on a signal other than SIGINT, and with kExitIoError when a message
// cannot be written.
int DapMain(std::span<const std::string_view> args, kic::Console&, std::string& diagnostics,
            kova::SourceMapper mapper, DebugInfoBuilder names, kova::SourceCompiler compiler) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    diagnostics += "usage: kic dap   (the Debug Adapter Protocol on standard input and output)\n";
    return 0;
  }
  if (!args.empty()) {
    diagnostics += "kic: dap takes no arguments; the program is named by the launch request\n"
                   "usage: kic dap\n";
    return kic::kExitUsage;
  }
  DapSession session(FileLoader(mapper, names, compiler));
  lsp::MessageReader reader;
  std::vector<std::string> answers;
  // lsp::RunMessageLoop waits on its input; here a running program goes on
  // in slices while the input is quiet, so the loop is this one.
  char buffer[65536];
  for (;;) {
    if (session.Running()) {
      pollfd input{0, POLLIN, 0};
      // A timeout of 0 only looks and does not wait. A poll that fails, as when a signal breaks it
      // off, also leads to a slice, and the signal is dealt with there.
      const int ready = ::poll(&input, 1, 0);
      if (ready <= 0) {
        session.RunSlice(answers);
        for (const std::string& body : answers)
          if (!lsp::WriteMessage(1, body)) return kic::kExitIoError;
        answers.clear();
        // A signal other than SIGINT ends the session as it ends `kic run`.
        if (kic::InterruptSignal.load() != 0) return 0;
        continue;
      }
    }
    // Reached while a program runs only if poll reported the input ready, so it does not hold the
    // program up.
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      // Nothing is running that Ctrl-C could pause at this point, so it is cleared and the wait
      // goes on; left set, it would stop the next motion.
      if (kic::InterruptSignal.load() == SIGINT) kic::InterruptSignal.store(0);
      else if (kic::InterruptSignal.load() != 0) return 0;
      continue;
    }
    if (n <= 0) return 0;
    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    // One read may bring several messages or only part of one. The reader keeps an unfinished
    // message until more bytes are fed to it.
    for (auto item = reader.Next(); item.kind != lsp::MessageReader::Kind::kNone; item = reader.Next()) {
      const bool more = session.Handle(item, answers);
      for (const std::string& body : answers)
        if (!lsp::WriteMessage(1, body)) return kic::kExitIoError;
      answers.clear();
      // Tested after the answers are written, so that the response to a disconnect still goes out.
      if (!more) return 0;
    }
  }
}

}  // namespace kova::debug
