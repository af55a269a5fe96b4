// kova-lsp: the KOVA language server, speaking the Language Server Protocol
// on standard input and output.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "frontend/position.h"
#include "lsp/analysis.h"
#include "lsp/server.h"
#include "lsp/warnings.h"

namespace {

constexpr std::string_view kUsage =
    "usage: kova-lsp [--stdio]\n"
    "       kova-lsp --check FILE...\n"
    "The KOVA language server: speaks the Language Server Protocol on standard\n"
    "input and output, for an editor to start. It compiles each open document in\n"
    "memory as it changes and writes no file.\n"
    "  --stdio          talk on standard input and output (the default)\n"
    "  --check FILE...  compile each FILE in memory and print its diagnostics on\n"
    "                   standard output, one a line, as FILE:LINE:COLUMN: warning:\n"
    "                   MESSAGE, and the compile error as kova writes it; no\n"
    "                   server runs and no file is written\n"
    "  -h, --help       show this text and exit\n"
    "  -v, -V, --version  show the version and exit\n"
    "Features: diagnostics (the first compile error and warnings), document\n"
    "symbols, go to definition, hover, completion and quick fixes. See\n"
    "kova-lsp(1) and docs/editors.md.\n"
    "Exit status: 0 after the client's shutdown and exit, 1 when the input ends\n"
    "or exit comes first, 64 bad command line. With --check: 0 when no FILE has\n"
    "an error (warnings or not), 1 when one has or cannot be read.\n";

constexpr int kStatusUsage = 64;  // sysexits' EX_USAGE, as kic

enum OptionCode { kOptStdio = 256, kOptClientProcess, kOptCheck };

const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"stdio", no_argument, nullptr, kOptStdio},
    {"check", no_argument, nullptr, kOptCheck},
    // Some clients name their process; the server has no use for it.
    {"clientProcessId", required_argument, nullptr, kOptClientProcess},
    {nullptr, 0, nullptr, 0},
};

// Output is buffered, so a write error may show only at the flush; the flush runs even after a
// short write, and either failure gives 1.
int Print(std::string_view text, std::FILE* to) {
  bool ok = std::fwrite(text.data(), 1, text.size(), to) == text.size();
  return std::fflush(to) == 0 && ok ? 0 : 1;
}

int Usage(const char* what, const char* arg) {
  std::fprintf(stderr, "kova-lsp: %s %s (see kova-lsp --help)\n", what, arg);
  return kStatusUsage;
}

// The whole file, or false with errno set.
bool ReadAll(const char* path, std::string& text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

// kova names the file NAME.KOV in a compilation in memory; here the lines
// name the file checked.
constexpr std::string_view kMemoryName = "NAME.KOV:";

// kova's lines on standard error for the run's error, naming `path`: the
// compile error with its note and hint as they are, a run-time error of the
// compiler in the same form as the other lines.
std::string ErrorLines(std::string_view path, std::string_view lines) {
  std::string out;
  while (!lines.empty()) {
    std::size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (line.starts_with(kMemoryName)) {
      out += std::string(path) + ":" + std::string(line.substr(kMemoryName.size())) + "\n";
      continue;
    }
    // "kova: DETAIL at NAME.KOV:L:C", or a detail without a place
    std::string detail(line.substr(line.starts_with("kova: ") ? 6 : 0));
    std::string where;
    const std::size_t at = detail.rfind(" at " + std::string(kMemoryName));
    if (at != std::string::npos) {
      where = ":" + detail.substr(at + 4 + kMemoryName.size());
      detail.resize(at);
    }
    const std::string_view name = kMemoryName.substr(0, kMemoryName.size() - 1);
    for (std::size_t i = detail.find(name); i != std::string::npos;
         i = detail.find(name, i + path.size()))
      detail.replace(i, name.size(), path);
    out += std::string(path) + where + ": error: " + detail + "\n";
  }
  return out;
}

// One file: its lines in source order, the error's lines at its place.
// False when it has an error.
bool CheckFile(const char* path, std::string& out) {
  std::string text;
  if (!ReadAll(path, text)) {
    std::fprintf(stderr, "kova-lsp: cannot read %s: %s\n", path, std::strerror(errno));
    return false;
  }
  kova::MemoryCompile run;
  const kova::lsp::Analysis a = kova::lsp::Analyze(text, &run);
  const kova::LineStarts lines(text);
  const std::vector<kova::lsp::Warning> warnings = kova::lsp::Warnings(text, a);
  const bool failed = a.errorNumber != 0 || a.runError != 0;
  bool errorWritten = !failed;
  for (const kova::lsp::Warning& w : warnings) {
    if (!errorWritten && w.from >= a.stop) {
      out += ErrorLines(path, run.diagnostics);
      errorWritten = true;
    }
    const kova::SourcePosition p = lines.At(w.from);
    out += std::string(path) + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) +
           ": warning: " + w.message + "\n";
  }
  if (!errorWritten) out += ErrorLines(path, run.diagnostics);
  return !failed;
}

int Check(char** files, int count) {
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    std::string out;
    ok = CheckFile(files[i], out) && ok;
    if (Print(out, stdout) != 0) return 1;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a client gone away ends the run by a write error
  opterr = 0;
  bool check = false;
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
      case kOptCheck:
        check = true;
        break;
      case ':':
        return Usage("option needs a value:", argv[optind - 1]);
      default:
        return Usage("unknown option", argv[optind - 1]);
    }
  }
  if (check) {
    if (optind == argc) return Usage("no file to check:", "--check FILE...");
    return Check(argv + optind, argc - optind);
  }
  if (optind < argc) return Usage("unexpected argument", argv[optind]);
  return kova::lsp::RunServer(0, 1);
}
