#include "kic/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>

#include "kic/disassembler.h"
#include "kic/loader.h"
#include "kic/source_lines.h"

namespace kic {
namespace {

constexpr const char* kUsage =
    "usage: kic run [--max-steps N] [--exact] [--source=FILE] PROG.KIC\n"
    "       | kic dis [-S] [--source=FILE] PROG.KIC | kic --help | kic --version";

// The code file, opened for reading, or -1 with `why` saying why not. Only a
// regular file or a pipe is read: a device may never end, so its kind is
// looked at before anything is opened, and again on what was opened.
int OpenCodeFile(const std::string& path, std::string& why) {
  auto refused = [&](const struct stat& info) {
    if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) return false;
    why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file or pipe";
    return true;
  };
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (refused(info)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &info) != 0 || refused(info)) {
    if (why.empty()) why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// When standard output has failed: one message, and the status that says so.
int OutputFailed(const Console& console, std::string& diagnostics) {
  diagnostics += "kic: cannot write standard output: " + console.write_error() + "\n";
  return kExitIoError;
}

int Usage(std::string& diagnostics, const std::string& why) {
  diagnostics += "kic: " + why + "\n" + kUsage + "\n";
  return kExitUsage;
}

}  // namespace

int ExitStatus(const RunResult& result) {
  switch (result.outcome) {
    case Outcome::kReturned: return 0;
    case Outcome::kExited: return result.exit_value & 0xFF;
    case Outcome::kFault: return kExitFault;
    case Outcome::kStepLimit: return kExitStepLimit;
    case Outcome::kOutputFailed: return kExitIoError;
    case Outcome::kInterrupted: return 128 + interrupt_signal.load();
  }
  return kExitFault;
}

int Main(std::span<const std::string_view> args, Console& console,
         std::string& diagnostics, kova::SourceMapper mapper) {
  if (args.empty()) return Usage(diagnostics, "no command");
  if (args.size() == 1 && args[0] == "--help") {
    console.Write(std::string(kUsage) + "\n");
    return console.write_error().empty() ? 0 : OutputFailed(console, diagnostics);
  }
  if (args.size() == 1 && args[0] == "--version") {
    console.Write("kic 1.0\n");
    return console.write_error().empty() ? 0 : OutputFailed(console, diagnostics);
  }
  const std::string_view command = args[0];
  if (command != "run" && command != "dis") {
    return Usage(diagnostics, "unknown command \"" + std::string(command) + "\"");
  }
  RunOptions options;
  std::optional<std::string> path;
  std::string source_file;   // --source=FILE
  bool show_source = false;  // dis -S
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    if (arg == "--max-steps" && command == "run") {
      if (++k == args.size()) return Usage(diagnostics, "--max-steps needs a number");
      const std::string_view number = args[k];
      const auto [end, error] =
          std::from_chars(number.data(), number.data() + number.size(), options.max_steps);
      if (error != std::errc() || end != number.data() + number.size() ||
          options.max_steps == 0) {
        return Usage(diagnostics, "--max-steps needs a positive number, not \"" +
                                      std::string(number) + "\"");
      }
    } else if ((arg == "-S" || arg == "--source") && command == "dis") {
      show_source = true;
    } else if (arg.starts_with("--source=")) {
      source_file = std::string(arg.substr(9));
      if (source_file.empty()) return Usage(diagnostics, "--source= needs a file name");
      show_source = true;
    } else if (arg == "--exact" && command == "run") {
      options.exact = true;
    } else if (arg.starts_with("-") && arg.size() > 1) {
      return Usage(diagnostics, "unknown option \"" + std::string(arg) + "\"");
    } else if (path) {
      return Usage(diagnostics, "more than one code file");
    } else {
      path = std::string(arg);
    }
  }
  if (!path) return Usage(diagnostics, "no code file");

  std::string why;
  int fd = OpenCodeFile(*path, why);
  std::error_code exists_error;
  if (fd < 0 && !std::filesystem::exists(*path, exists_error) &&
      path->find('.', path->find_last_of('/') + 1) == std::string::npos) {
    // As with the compiler, the extension may be left out; the name the
    // user gave is the one a failure reports.
    std::string other_why;
    fd = OpenCodeFile(*path + ".KIC", other_why);
    if (fd >= 0) *path += ".KIC";
  }
  if (fd < 0) {
    diagnostics += "kic: cannot read " + *path + ": " + why + "\n";
    return kExitNoInput;
  }
  LoadResult loaded = LoadFrom(fd);
  ::close(fd);
  if (loaded.read_error != 0) {
    diagnostics += "kic: cannot read " + *path + ": " + std::strerror(loaded.read_error) + "\n";
    return kExitNoInput;
  }
  if (!loaded.ok) {
    diagnostics += "kic: " + *path + ": " + loaded.error + "\n";
    return kExitBadFile;
  }
  int status = 0;
  if (command == "dis") {
    std::optional<ProgramSource> source;
    if (show_source) source = FindSource(*path, loaded.image, source_file, mapper, diagnostics);
    console.Write(Disassemble(loaded.image, source ? &source->map : nullptr));
  } else {
    Machine machine(loaded.image, console);
    const RunResult result = machine.Run(options);
    const char* what = nullptr;  // how the run stopped, when it stopped short
    if (result.outcome == Outcome::kFault) what = "run-time error";
    else if (result.outcome == Outcome::kStepLimit) what = "stopped";
    else if (result.outcome == Outcome::kInterrupted) what = "interrupted";
    if (what != nullptr) {
      // The source is compiled only now: a run that ends well never pays for it.
      const std::optional<ProgramSource> source =
          FindSource(*path, loaded.image, source_file, mapper, diagnostics);
      if (source) {
        diagnostics += Traceback(*source, what + (result.reason.empty() ? "" : ": " + result.reason),
                                 result.location, machine.CallSites());
      } else {
        diagnostics += std::string("kic: ") + what + " at " + result.message + "\n";
      }
    }
    status = ExitStatus(result);
  }
  // Output that did not arrive is the run's failure, whatever the program did.
  if (!console.write_error().empty()) return OutputFailed(console, diagnostics);
  return status;
}

}  // namespace kic
