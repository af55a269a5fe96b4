#include "kic/cli.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "kic/disassembler.h"
#include "kic/loader.h"

namespace kic {
namespace {

constexpr const char* kUsage =
    "usage: kic run [--max-steps N] PROG.KIC | kic dis PROG.KIC | kic --help | kic --version";

std::optional<std::string> ReadFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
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
  }
  return kExitFault;
}

int Main(std::span<const std::string_view> args, Console& console,
         std::string& diagnostics) {
  if (args.empty()) return Usage(diagnostics, "no command");
  if (args.size() == 1 && args[0] == "--help") {
    console.Write(std::string(kUsage) + "\n");
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    console.Write("kic 1.0\n");
    return 0;
  }
  const std::string_view command = args[0];
  if (command != "run" && command != "dis") {
    return Usage(diagnostics, "unknown command \"" + std::string(command) + "\"");
  }
  RunOptions options;
  std::optional<std::string> path;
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
    } else if (arg.starts_with("-") && arg.size() > 1) {
      return Usage(diagnostics, "unknown option \"" + std::string(arg) + "\"");
    } else if (path) {
      return Usage(diagnostics, "more than one code file");
    } else {
      path = std::string(arg);
    }
  }
  if (!path) return Usage(diagnostics, "no code file");

  std::optional<std::string> text = ReadFile(*path);
  std::error_code error;
  if (!text && !std::filesystem::exists(*path, error) &&
      path->find('.', path->find_last_of('/') + 1) == std::string::npos) {
    // As with the compiler, the extension may be left out.
    *path += ".KIC";
    text = ReadFile(*path);
  }
  if (!text) {
    diagnostics += "kic: cannot read " + *path + "\n";
    return kExitBadFile;
  }
  LoadResult loaded = Load(*text);
  if (!loaded.ok) {
    diagnostics += "kic: " + *path + ": " + loaded.error + "\n";
    return kExitBadFile;
  }
  if (command == "dis") {
    console.Write(Disassemble(loaded.image));
    return 0;
  }
  Machine machine(loaded.image, console);
  const RunResult result = machine.Run(options);
  if (result.outcome == Outcome::kFault) {
    diagnostics += "kic: run-time error at " + result.message + "\n";
  } else if (result.outcome == Outcome::kStepLimit) {
    diagnostics += "kic: stopped at " + result.message + "\n";
  }
  return ExitStatus(result);
}

}  // namespace kic
