// kova-lsp: the KOVA language server, speaking the Language Server Protocol
// on standard input and output.
#include <csignal>
#include <cstdio>
#include <string_view>

#include "lsp/server.h"

namespace {

constexpr std::string_view kUsage =
    "usage: kova-lsp [--stdio]\n"
    "The KOVA language server: speaks the Language Server Protocol on standard\n"
    "input and output, for an editor to start. It compiles each open document in\n"
    "memory as it changes and writes no file.\n"
    "  --stdio    talk on standard input and output (the default)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "Features: diagnostics (the first compile error), document symbols, go to\n"
    "definition, hover and completion. See docs/editors.md.\n";

int Print(std::string_view text, std::FILE* to) {
  bool ok = std::fwrite(text.data(), 1, text.size(), to) == text.size();
  return std::fflush(to) == 0 && ok ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a client gone away ends the run by a write error
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") return Print(kUsage, stdout);
    if (arg == "--version") return Print("kova-lsp 1.0\n", stdout);
    if (arg != "--stdio") {
      std::fprintf(stderr, "kova-lsp: unknown argument %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  return kova::lsp::RunServer(0, 1);
}
