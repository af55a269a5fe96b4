// kova-lsp: the KOVA language server, speaking the Language Server Protocol
// on standard input and output.
#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "lsp/server.h"

namespace {

constexpr std::string_view kUsage =
    "usage: kova-lsp [--stdio]\n"
    "The KOVA language server: speaks the Language Server Protocol on standard\n"
    "input and output, for an editor to start. It compiles each open document in\n"
    "memory as it changes and writes no file.\n"
    "  --stdio          talk on standard input and output (the default)\n"
    "  -h, --help       show this text and exit\n"
    "  -v, -V, --version  show the version and exit\n"
    "Features: diagnostics (the first compile error), document symbols, go to\n"
    "definition, hover and completion. See kova-lsp(1) and docs/editors.md.\n"
    "Exit status: 0 after the client's shutdown and exit, 1 when the input ends\n"
    "or exit comes first, 64 bad command line.\n";

constexpr int kStatusUsage = 64;  // sysexits' EX_USAGE, as kic

enum OptionCode { kOptStdio = 256, kOptClientProcess };

const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"stdio", no_argument, nullptr, kOptStdio},
    // Some clients name their process; the server has no use for it.
    {"clientProcessId", required_argument, nullptr, kOptClientProcess},
    {nullptr, 0, nullptr, 0},
};

int Print(std::string_view text, std::FILE* to) {
  bool ok = std::fwrite(text.data(), 1, text.size(), to) == text.size();
  return std::fflush(to) == 0 && ok ? 0 : 1;
}

int Usage(const char* what, const char* arg) {
  std::fprintf(stderr, "kova-lsp: %s %s (see kova-lsp --help)\n", what, arg);
  return kStatusUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a client gone away ends the run by a write error
  opterr = 0;
  for (int code; (code = getopt_long(argc, argv, ":hvV", kLongOptions, nullptr)) != -1;) {
    switch (code) {
      case 'h':
        return Print(kUsage, stdout);
      case 'v':  // as kova has it
      case 'V':
        return Print("kova-lsp 1.0\n", stdout);
      case kOptStdio:
      case kOptClientProcess:
        break;
      case ':':
        return Usage("option needs a value:", argv[optind - 1]);
      default:
        return Usage("unknown option", argv[optind - 1]);
    }
  }
  if (optind < argc) return Usage("unexpected argument", argv[optind]);
  return kova::lsp::RunServer(0, 1);
}
