// `kic debug`: arguments, the code file and its source, the program's
// console, and the loop over command lines.
#include "debug/kic_debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#ifdef KOVA_HAVE_LIBEDIT
#include <histedit.h>
#endif

#include "debug/commands.h"
#include "debug/debugger.h"
#include "kic/cli.h"
#include "kic/loader.h"
#include "kic/source_lines.h"

namespace kova::debug {
namespace {

constexpr std::string_view kUsage =
    "usage: kic debug [--source FILE] [--input FILE] [--max-steps N] PROG.KIC\n";

// The program reads --input FILE; its output joins the debugger's answers.
// Ctrl-C while it waits gives the wait up, as kic run's console does: the
// debugger then stops before the instruction that read, and what was not
// read stays in the pipe for the run to go on with.
class ProgramConsole final : public kic::Console {
 public:
  ProgramConsole(int input, kic::Console& output) : input_(input), output_(output) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (input_ < 0) return 0;
    for (;;) {
      if (kic::InterruptSignal.load() != 0) return 0;
      const ssize_t n = ::read(input_, buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return 0;
    }
  }
  void Write(std::string_view bytes) override {
    output_.Write(bytes);
    writeError_ = output_.WriteError();
  }

 private:
  int input_;
  kic::Console& output_;
};

// kic's handler for SIGINT acts once (SA_RESETHAND), so that a program
// whose output hangs can still be ended; in the debugger an interrupt only
// brings the prompt back, so after each one the handler is put back as it
// was when the session began.
class Interrupts {
 public:
  Interrupts() { saved_ = ::sigaction(SIGINT, nullptr, &handler_) == 0; }
  // An interrupt that came is taken: true when it was SIGINT (the session
  // goes on), false for none or another signal (SIGTERM ends the session).
  bool TakeInterrupt() {
    if (kic::InterruptSignal.load() != SIGINT) return false;
    kic::InterruptSignal.store(0);
    Rearm();
    return true;
  }
  void Rearm() {
    if (saved_) ::sigaction(SIGINT, &handler_, nullptr);
  }

 private:
  struct sigaction handler_ = {};
  bool saved_ = false;
};

// Where command lines come from: a plain reader, or at a terminal a line
// editor; the rest of the session stays as it is.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its end; false at the end of the input (or on a
  // signal that ends kic).
  virtual bool Next(std::string& line) = 0;
};

class DescriptorLines final : public LineSource {
 public:
  DescriptorLines(int fd, kic::Console& console, bool prompt, Interrupts& interrupts)
      : fd_(fd), console_(console), prompt_(prompt), interrupts_(interrupts) {}
  bool Next(std::string& line) override {
    if (prompt_) console_.Write("(kic) ");
    for (;;) {
      if (const std::size_t end = held_.find('\n'); end != std::string::npos) {
        line = held_.substr(0, end);
        held_.erase(0, end + 1);
        return true;
      }
      if (ended_) {
        if (held_.empty()) return false;
        line = std::move(held_);
        held_.clear();
        return true;
      }
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        // At the prompt an interrupt drops the line begun and asks again.
        if (kic::InterruptSignal.load() == 0) continue;
        if (!interrupts_.TakeInterrupt()) return false;
        if (prompt_) {
          held_.clear();
          console_.Write("\n(kic) ");
        }
        continue;
      }
      if (n <= 0) ended_ = true;
      else held_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  kic::Console& console_;
  bool prompt_;
  Interrupts& interrupts_;
  std::string held_;
  bool ended_ = false;
};

#ifdef KOVA_HAVE_LIBEDIT
// At a terminal: libedit's line editing (emacs keys, or the ~/.editrc the
// user keeps) and a history of this session's lines.
class EditedLines final : public LineSource {
 public:
  EditedLines(kic::Console& console, Interrupts& interrupts)
      : console_(console), interrupts_(interrupts) {
    history_ = ::history_init();
    HistEvent event;
    ::history(history_, &event, H_SETSIZE, 1000);
    editor_ = ::el_init("kic", stdin, stdout, stderr);
    ::el_set(editor_, EL_PROMPT, &Prompt);
    ::el_set(editor_, EL_EDITOR, "emacs");
    ::el_set(editor_, EL_HIST, ::history, history_);
    ::el_source(editor_, nullptr);
  }
  ~EditedLines() override {
    ::el_end(editor_);
    ::history_end(history_);
  }
  EditedLines(const EditedLines&) = delete;
  EditedLines& operator=(const EditedLines&) = delete;

  bool Next(std::string& line) override {
    for (;;) {
      int count = 0;
      const char* text = ::el_gets(editor_, &count);
      if (text == nullptr || count <= 0) {
        if (kic::InterruptSignal.load() != 0) {
          if (!interrupts_.TakeInterrupt()) return false;
          // The line begun is dropped; the prompt comes again.
          console_.Write("\n");
          ::el_reset(editor_);
          continue;
        }
        console_.Write("\n");  // the end of input: the shell's prompt on a line of its own
        return false;
      }
      line.assign(text, static_cast<std::size_t>(count));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (line.find_first_not_of(" \t") != std::string::npos) {
        HistEvent event;
        ::history(history_, &event, H_ENTER, line.c_str());
      }
      return true;
    }
  }

 private:
  static const char* Prompt(EditLine*) { return "(kic) "; }

  kic::Console& console_;
  Interrupts& interrupts_;
  History* history_ = nullptr;
  EditLine* editor_ = nullptr;
};
#endif

int Usage(std::string& diagnostics, const std::string& why) {
  diagnostics += "kic: " + why + "\n" + std::string(kUsage);
  return kic::kExitUsage;
}

}  // namespace

int DebugMain(std::span<const std::string_view> args, kic::Console& console,
              std::string& diagnostics, kova::SourceMapper mapper, DebugInfoBuilder names,
              kova::SourceCompiler compiler) {
  std::string program, sourceFile, inputFile;
  Debugger::Options options;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    auto value = [&](std::string_view name, std::string& into) {
      if (arg == name) {
        if (k + 1 == args.size()) return false;
        into = std::string(args[++k]);
      } else {
        into = std::string(arg.substr(name.size() + 1));
      }
      return !into.empty();
    };
    auto is = [&](std::string_view name) {
      return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
    };
    if (arg == "-h" || arg == "--help") {
      console.Write(kUsage);
      return 0;
    } else if (is("--source")) {
      if (!value("--source", sourceFile)) return Usage(diagnostics, "--source needs a file name");
    } else if (is("--input")) {
      if (!value("--input", inputFile)) return Usage(diagnostics, "--input needs a file name");
    } else if (is("--max-steps")) {
      std::string number;
      const bool given = value("--max-steps", number);
      const auto [end, error] =
          std::from_chars(number.data(), number.data() + number.size(), options.maxSteps);
      if (!given || error != std::errc() || end != number.data() + number.size() || options.maxSteps == 0)
        return Usage(diagnostics, "--max-steps needs a positive number, not \"" + number + "\"");
    } else if (arg.starts_with("-") && arg != "-") {
      return Usage(diagnostics, "unknown option \"" + std::string(arg) + "\"");
    } else if (!program.empty()) {
      return Usage(diagnostics, "more than one code file");
    } else {
      program = std::string(arg);
    }
  }
  if (program.empty()) return Usage(diagnostics, "no code file");
  if (program == "-") return Usage(diagnostics, "the debugger's commands come from standard input; name the code file");

  DebugProgram loaded;
  if (const int failed = LoadDebugProgram(program, sourceFile, mapper, names, compiler, loaded, diagnostics); failed != 0)
    return failed;
  int input = -1;
  if (!inputFile.empty()) {
    std::string why;
    input = OpenProgramInput(inputFile, why);
    if (input < 0) {
      diagnostics += "kic: cannot read " + inputFile + ": " + why + "\n";
      return kic::kExitNoInput;
    }
  }
  const std::optional<kic::ProgramSource>& source = loaded.source;
  const std::optional<kova::BuiltDebugInfo>& built = loaded.built;

  // The notes come now, before the session's answers.
  if (!diagnostics.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(2, diagnostics.data(), diagnostics.size());
    diagnostics.clear();
  }

  ProgramConsole programConsole(input, console);
  Debugger debugger(loaded.image, programConsole, source ? &source->map : nullptr, options);
  Commands commands(debugger, source ? &*source : nullptr,
                    [&](std::string_view text) { console.Write(text); },
                    built ? &built->info : nullptr);
  Interrupts interrupts;
  const bool terminal = ::isatty(0) == 1 && ::isatty(1) == 1;
  std::unique_ptr<LineSource> lines;
#ifdef KOVA_HAVE_LIBEDIT
  if (terminal) lines = std::make_unique<EditedLines>(console, interrupts);
#endif
  if (!lines) lines = std::make_unique<DescriptorLines>(0, console, terminal, interrupts);
  std::string line;
  while (lines->Next(line)) {
    if (!commands.Execute(line)) break;
    if (!console.WriteError().empty()) break;
    // An interrupt the commands took (a run stopped by Ctrl-C) leaves the
    // handler to be put back.
    interrupts.Rearm();
  }
  debugger.FlushOutput();
  if (input >= 0) ::close(input);
  if (!console.WriteError().empty()) {
    diagnostics += "kic: cannot write standard output: " + console.WriteError() + "\n";
    return kic::kExitIoError;
  }
  return 0;
}

}  // namespace kova::debug
