// `kic debug`: arguments, the code file and its source, the program's
// console, and the loop over command lines.
#include "debug/kic_debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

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
class ProgramConsole final : public kic::Console {
 public:
  ProgramConsole(int input, kic::Console& output) : input_(input), output_(output) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (input_ < 0) return 0;
    for (;;) {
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

// Where command lines come from. A terminal's line editor is to take the
// place of the plain reader; the rest of the session stays as it is.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its end; false at the end of the input.
  virtual bool Next(std::string& line) = 0;
};

class DescriptorLines final : public LineSource {
 public:
  DescriptorLines(int fd, kic::Console& console, bool prompt)
      : fd_(fd), console_(console), prompt_(prompt) {}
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
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ended_ = true;
      else held_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  kic::Console& console_;
  bool prompt_;
  std::string held_;
  bool ended_ = false;
};

int Usage(std::string& diagnostics, const std::string& why) {
  diagnostics += "kic: " + why + "\n" + std::string(kUsage);
  return kic::kExitUsage;
}

// A regular file or a pipe, as `kic run` reads them; -1 with `why`.
int OpenReadable(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file or pipe";
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int DebugMain(std::span<const std::string_view> args, kic::Console& console,
              std::string& diagnostics, kova::SourceMapper mapper) {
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

  std::string why;
  int fd = OpenReadable(program, why);
  if (fd < 0 && errno == ENOENT && program.find('.', program.find_last_of('/') + 1) == std::string::npos) {
    std::string otherWhy;
    fd = OpenReadable(program + ".KIC", otherWhy);
    if (fd >= 0) program += ".KIC";
  }
  if (fd < 0) {
    diagnostics += "kic: cannot read " + program + ": " + why + "\n";
    return kic::kExitNoInput;
  }
  const kic::LoadResult loaded = kic::LoadFrom(fd);
  ::close(fd);
  if (loaded.readError != 0) {
    diagnostics += "kic: cannot read " + program + ": " + std::strerror(loaded.readError) + "\n";
    return kic::kExitNoInput;
  }
  if (!loaded.ok) {
    diagnostics += "kic: " + program + ": " + loaded.error + "\n";
    return kic::kExitBadFile;
  }
  int input = -1;
  if (!inputFile.empty()) {
    input = OpenReadable(inputFile, why);
    if (input < 0) {
      diagnostics += "kic: cannot read " + inputFile + ": " + why + "\n";
      return kic::kExitNoInput;
    }
  }

  const std::size_t before = diagnostics.size();
  const std::optional<kic::ProgramSource> source =
      kic::FindSource(program, true, loaded.image, sourceFile, mapper, diagnostics);
  if (!source && diagnostics.size() == before)
    diagnostics += "kic: no source found for " + program +
                   (sourceFile.empty() ? " beside it" : "") + "; debugging by instructions\n";
  else if (!source)
    diagnostics += "kic: debugging by instructions\n";
  // The notes come now, before the session's answers.
  if (!diagnostics.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(2, diagnostics.data(), diagnostics.size());
    diagnostics.clear();
  }

  ProgramConsole programConsole(input, console);
  Debugger debugger(loaded.image, programConsole, source ? &source->map : nullptr, options);
  Commands commands(debugger, source ? &*source : nullptr,
                    [&](std::string_view text) { console.Write(text); });
  const bool terminal = ::isatty(0) == 1 && ::isatty(1) == 1;
  DescriptorLines lines(0, console, terminal);
  std::string line;
  while (lines.Next(line)) {
    if (!commands.Execute(line)) break;
    if (!console.WriteError().empty()) break;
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
