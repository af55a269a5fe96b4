// kova NAME [/L]: compiles NAME.KOV into NAME.KIC.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "devices/devices.h"
#include "devices/standard_descriptors.h"
#include "driver/driver.h"

namespace {

constexpr std::string_view kUsage =
    "usage: kova [/L] NAME\n"
    "Compiles NAME.KOV (or NAME with its extension) into NAME.KIC.\n"
    "  /L             list the source on the console while it is read\n"
    "  -h, --help     show this text\n"
    "  -v, --version  show the version\n"
    "Exit status: 0 compiled, 4 compile error, 1-3 run-time error of the compiler.\n"
    "A failure also writes one line to standard error, such as\n"
    "  PROG.KOV:12:7: error: ; EXPECTED (error 41)\n"
    "  kova: cannot open PROG.KOV: No such file or directory\n"
    "(line and column of the token where the error was found; lines end at\n"
    "CR LF, CR or LF; columns count bytes from 1).\n";
constexpr std::string_view kVersion = "kova 1.0\n";

// Only a lone "-h", "-v", "--help" or "--version" asks for them; any other
// argument is part of the command line proper (a source named -h.KOV is
// compiled with "kova ./-h").
int Informational(std::string_view text) {
  kova::FdBlockIo out(1);
  bool ok = out.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return ok ? 0 : 3;
}

// KOVA_REFERENCE=1 runs the compiler's reference forms, to check a
// surprising result against them (docs/developing.md).
bool ReferenceAsked() {
  for (const char* name : {"KOVA_REFERENCE", "KOVA_REFERENCE_LEXER"}) {  // the second: its old name
    const char* value = std::getenv(name);
    if (value != nullptr && std::string_view(value) == "1") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on the console and a file past the size limit are I/O
  // errors of the run, not signals that kill it.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!kova::OpenStandardDescriptors()) return kova::RTE_IO;
  kova::FdBlockIo console(1);
  kova::FdBlockIo errors(2);
  // Taken with malloc: under a tight address space there may be no memory
  // to throw an exception, and even the nothrow form of new throws one inside.
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(argc - 1) : 0;
  const std::unique_ptr<std::string_view, decltype(&std::free)> held(
      static_cast<std::string_view*>(std::malloc((count + 1) * sizeof(std::string_view))), &std::free);
  if (held == nullptr) return kova::NoMemoryForTheRun(console, &errors);
  for (std::size_t k = 0; k < count; ++k) new (held.get() + k) std::string_view(argv[k + 1]);
  const std::span<const std::string_view> args(held.get(), count);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) return Informational(kUsage);
  if (args.size() == 1 && (args[0] == "-v" || args[0] == "--version")) {
    return Informational(kVersion);
  }
  return kova::RunCompiler(args, console, &errors, {.reference = ReferenceAsked()});
}
