// kova NAME [/L]: compiles NAME.KOV into NAME.KIC.
#include <csignal>
#include <string_view>
#include <vector>

#include "devices/devices.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
  // A closed pipe on the console is an I/O error of the run, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  kova::FdBlockIo console(1);
  return kova::RunCompiler(args, console);
}
