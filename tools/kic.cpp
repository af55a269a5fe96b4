// kic: runs or lists a KIC code file. Everything but the process itself
// lives in the library (kic/cli.h); the compiler is linked in to map a
// program's source for messages and listings, and to compile a program that
// is given as its source.
#include <unistd.h>

#include <csignal>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifdef KOVA_HAVE_DAP
#include "debug/dap.h"
#endif
#include "debug/checked_run.h"
#include "debug/kic_debug.h"
#include "debug/program_files.h"
#include "devices/standard_descriptors.h"
#include "driver/debug_info_collector.h"
#include "driver/driver.h"
#include "driver/source_map.h"
#include "kic/cli.h"
#include "kic/console.h"
#include "kic/machine.h"

namespace {

void OnInterrupt(int signal) {
  kic::InterruptSignal.store(signal, std::memory_order_relaxed);
  kic::Machine::InterruptRunningLoop();
}

// SIGINT and SIGTERM stop the machine at its next instruction, so that what
// the program printed is written out before kic ends by the same signal. A
// second one acts at once (SA_RESETHAND), should the output itself hang. A
// signal ignored on entry (nohup, a background job) stays ignored.
void CatchInterrupts() {
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a waiting read returns
    sigaction(signal, &action, nullptr);
  }
}

// A source compiled as `kova NAME` compiles it, in memory. The compiler
// names an in-memory source NAME.KOV in its line for standard error; kova's
// line names the file as it was given, and so does this one.
kova::CompiledSource CompileSource(std::string_view source, std::string_view name) {
  kova::MemoryCompile run = kova::CompileToMemory(source);
  kova::CompiledSource compiled;
  compiled.compiled = run.status == kova::kStatusOk;
  compiled.code = std::move(run.code);
  compiled.report = std::move(run.console);
  constexpr std::string_view kMemoryName = "NAME.KOV:";
  std::string& line = compiled.diagnostic;
  line = std::move(run.diagnostics);
  for (std::size_t at = line.find(kMemoryName); at != std::string::npos;
       at = line.find(kMemoryName, at + name.size() + 1)) {
    line.replace(at, kMemoryName.size() - 1, name);
  }
  return compiled;
}

}  // namespace

int main(int argc, char** argv) {
  if (!kova::OpenStandardDescriptors()) return kic::kExitOsError;
  CatchInterrupts();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  kic::StdConsole console;
  std::string diagnostics;
  // The debugger takes the compiler's debug information too.
  const kic::DebugCommand debug = [](std::span<const std::string_view> a, kic::Console& c,
                                     std::string& d, kova::SourceMapper m) {
    return kova::debug::DebugMain(a, c, d, m, kova::BuildDebugInfo, CompileSource);
  };
#ifdef KOVA_HAVE_DAP
  const kic::DebugCommand dap = [](std::span<const std::string_view> a, kic::Console& c,
                                   std::string& d, kova::SourceMapper m) {
    return kova::debug::DapMain(a, c, d, m, kova::BuildDebugInfo, CompileSource);
  };
#else
  const kic::DebugCommand dap = nullptr;
#endif
  const kic::CheckerMaker checker = [](const kic::Image& i, const kic::ProgramSource& s,
                                       std::string_view t, kic::StepObserver* also,
                                       std::string& d) {
    return kova::debug::MakeRunChecker(i, s, t, kova::BuildDebugInfo, also, d);
  };
  const int status =
      kic::Main(args, console, diagnostics, kova::MapSource, debug, dap, CompileSource, checker);
  if (!diagnostics.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(2, diagnostics.data(), diagnostics.size());
  }
  if (const int signal = kic::InterruptSignal.load()) {
    // End as the signal would have ended us: the shell sees it (130, 143).
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return status;
}
