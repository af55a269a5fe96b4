// kic: runs or lists a KIC code file. Everything but the process itself
// lives in the library (kic/cli.h).
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "devices/standard_descriptors.h"
#include "kic/cli.h"
#include "kic/console.h"

int main(int argc, char** argv) {
  if (!kova::OpenStandardDescriptors()) return kic::kExitFault;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  kic::StdConsole console;
  std::string diagnostics;
  const int status = kic::Main(args, console, diagnostics);
  if (!diagnostics.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(2, diagnostics.data(), diagnostics.size());
  }
  return status;
}
