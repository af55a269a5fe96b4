// The `kic` command: options parsed, the code file loaded, then listed or
// run, and how a run ended turned into one line on standard error and a status.
#include "kic/cli.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>

#include "format/format.h"
#include "kic/disassembler.h"
#include "kic/file_or_pipe.h"
#include "kic/loader.h"
#include "kic/source_lines.h"
#include "kic/stop_report.h"
#include "kic/trace.h"

namespace kic {
namespace {

constexpr std::string_view kSynopsis =
    "usage: kic run [--max-steps N] [--exact] [--no-idioms] [--no-jit] [--check] [--source=FILE] "
    "[--trace[=FILE|=lines]] PROG.KIC\n"
    "       kic dis [-S] [--source=FILE] PROG.KIC\n"
    "       kic run|dis [OPTIONS] PROG.KOV\n"
    "       kic -h | --help\n"
    "       kic -v | -V | --version\n";

constexpr std::string_view kHelp =
    "Commands:\n"
    "  run              load PROG.KIC and run it; its input is standard input,\n"
    "                   its output standard output\n"
    "  dis              list the code, one instruction a line\n"
    "Options:\n"
    "  --max-steps N    (run) stop after N instructions, with status 75\n"
    "  --exact          (run) on the exact interpreter alone: slower, for checking\n"
    "  --no-idioms      (run) the fast loop without its idioms (the slots that take\n"
    "                   in a whole statement or loop of one shape): for measuring\n"
    "                   and checking them; no effect with --exact, --trace, --check\n"
    "  --no-jit         (run) on the fast loop, without the native tier (the code\n"
    "                   translated to the host's instructions, x86-64 Linux only),\n"
    "                   which runs by default (--jit); the same output; no effect\n"
    "                   with --exact, --trace, --check\n"
    "  -S, --source     (dis) show the source lines and routine names\n"
    "  --source=FILE    take FILE as the program's source (dis: implies -S);\n"
    "                   also --source FILE before or after PROG.KIC\n"
    "  --trace[=FILE]   (run) each instruction with the stack's top and its source\n"
    "                   place, to standard error or FILE; exact interpreter\n"
    "  --trace=lines    (run) a line each time the source line changes\n"
    "  --check          (run) on the exact interpreter, stop at an index out of an\n"
    "                   array's bounds or a call with the wrong number of\n"
    "                   arguments, and warn of a function that gives no result\n"
    "                   and of a variable read before its routine wrote it\n"
    "  -h, --help       show this text and exit\n"
    "  -v, -V, --version  show the version and exit\n"
    "  --               end of the options\n"
    "PROG.KIC may be given without its extension (PROG), or as prog.kic when only\n"
    "prog.KIC exists; \"-\" reads the code from standard input. A run-time error\n"
    "names the source's line when NAME.KOV beside the code file compiles to it.\n"
    "PROG.KOV, a KOVA source (or any regular file that cannot begin code text),\n"
    "is compiled in memory, then run or listed as its code file would be; no\n"
    "file is written, and kova's report shows only when it does not compile.\n"
    "Examples with the source beside the code file:\n"
    "  kic run DEEP.KIC          DEEP.KOV:5:11: run-time error: division by zero\n"
    "                              in Ratio, called at DEEP.KOV:8:7 ...\n"
    "  kic dis -S HALF.KIC       \"; 5:   Putn(N / 2);\" before that line's code\n"
    "  kic run --trace HALF.KIC  0013  CONST_SHORT  7  top 7  HALF.KOV:7:8 ...\n"
    "  kic run HALF.KOV          compile HALF.KOV in memory and run it\n"
    "Exit status: 0, or the program's \"exi\" value; 64 bad command line,\n"
    "65 malformed code file or a source that does not compile, 66 unreadable\n"
    "file, 70 run-time error, 71 no standard descriptors, 73 trace file not\n"
    "created, 74 output failed, 75 step limit; SIGINT and SIGTERM end kic by\n"
    "the signal.\n";

constexpr std::string_view kVersion = "kic 1.0\n";

// Long options without a short form get codes above the character range.
enum OptionCode {
  kOptMaxSteps = 256,
  kOptExact,
  kOptNoIdioms,
  kOptTrace,
  kOptCheck,
  kOptJit,
  kOptNoJit
};

// The leading ":" tells a missing value from an unknown option.
constexpr const char* kShortOptions = ":hvVS";
const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"max-steps", required_argument, nullptr, kOptMaxSteps},
    {"exact", no_argument, nullptr, kOptExact},
    {"no-idioms", no_argument, nullptr, kOptNoIdioms},
    {"jit", no_argument, nullptr, kOptJit},
    {"no-jit", no_argument, nullptr, kOptNoJit},
    {"check", no_argument, nullptr, kOptCheck},
    {"source", optional_argument, nullptr, 'S'},  // a file as --source=FILE (see JoinSourceFile)
    {"trace", optional_argument, nullptr, kOptTrace},  // likewise --trace=FILE
    {nullptr, 0, nullptr, 0},
};

// The code file, opened for reading, or -1 with `why` saying why not: a
// regular file or a pipe only (kic/file_or_pipe.h), a pipe waited for until
// it has a writer. "-" is standard input, under the same rule.
int OpenCodeFile(const std::string& path, std::string& why) {
  if (path == "-") {
    struct stat info;
    int error = 0;
    if (::fstat(0, &info) != 0) {
      why = std::strerror(errno);
      return -1;
    }
    return IsFileOrPipe(info, error, why) ? ::dup(0) : -1;
  }
  OpenedFile f = OpenFileOrPipe(path, true);
  if (f.fd < 0) why = std::move(f.why);
  return f.fd;
}

// kova rewrites a code file in place and holds it locked while it does: a
// load waits this long for it, looking every kLockPollMs. A writer that does
// not lock is caught by the file's state before and after the load, which is
// read again from the start this many times in all before kic gives up.
constexpr int kLockWaitMs = 10000;
constexpr int kLockPollMs = 10;
constexpr int kLoadAttempts = 4;

enum class LockWait { kHeld, kBusy, kInterrupted };

// A shared lock on the code file, waited for while kova writes it. Where the
// file system has no locks the load goes on without one; the check of the
// file's state still holds.
LockWait LockForLoading(int fd) {
  for (int waited = 0;; waited += kLockPollMs) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return LockWait::kHeld;
    if (errno != EWOULDBLOCK && errno != EINTR) return LockWait::kHeld;
    if (InterruptSignal.load(std::memory_order_relaxed) != 0) return LockWait::kInterrupted;
    if (waited >= kLockWaitMs) return LockWait::kBusy;
    const struct timespec pause = {0, kLockPollMs * 1000000L};
    ::nanosleep(&pause, nullptr);  // a signal cuts it short, and is seen above
  }
}

// Whether anything wrote the file between two looks at it: the same file,
// of the same size, with the same modification and change times.
bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// How a program file is to be read.
enum class Reading {
  kCode,    // code text, whatever it holds
  kSource,  // a KOVA source, by its name
  kSniff,   // code text, or a source when its first bytes cannot begin code
};

// The first bytes looked at: line breaks may come before the first item.
constexpr std::size_t kSniffBytes = 4096;

// Whether `head`, the start of a file, can begin code text: its first
// character other than a line break starts an item (a hex digit, ";", "^",
// "*" or "$") or is the byte 26, which the loader reports. A file of line
// breaks alone, or an empty one, is code that is unfinished. A KOVA source
// cannot begin so: it begins with a blank, a comment, an apostrophe, a
// reserved word in small letters or "[" (a name in capitals must have been
// declared first).
bool BeginsAsCode(std::string_view head) {
  for (const char c : head) {
    if (c == '\r' || c == '\n') continue;
    return kova::HexValue(c) >= 0 || c == kova::kAddressMark || c == kova::kFixUpMark ||
           c == kova::kLocationMark || c == kova::kEndMark || c == kova::kEndOfFile;
  }
  return true;
}

// Whether the name says "a KOVA source": NAME.KOV or NAME.kov, as kova looks
// for them.
bool NamedAsSource(const std::string& path) {
  return path.ends_with(".KOV") || path.ends_with(".kov");
}

// Reads the program file from `fd`, as it stands: code text through the
// loader (in pieces), or a source's whole text. 0, or the status to end with
// (its message in `diagnostics`); a failure of the code's read is left in
// file.loaded.readError.
int ReadOnce(int fd, const struct stat& info, const std::string& path, Reading reading,
             ProgramFile& file, std::string& diagnostics) {
  file.source = reading == Reading::kSource;
  if (reading == Reading::kSniff) {
    // Read in place, so that the load after it starts at the beginning.
    char head[kSniffBytes];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    file.source = n > 0 && !BeginsAsCode(std::string_view(head, static_cast<std::size_t>(n)));
  }
  if (!file.source) {
    file.loaded = LoadFrom(fd);
    return 0;
  }
  ReadFailure failure;
  std::optional<std::string> text = ReadTextFrom(fd, info, failure);
  if (!text) {
    diagnostics += failure.error == EINTR ? "kic: interrupted while reading " + path + "\n"
                                          : "kic: cannot read " + path + ": " + failure.why + "\n";
    return kExitNoInput;
  }
  file.text = std::move(*text);
  return 0;
}

// Reads a regular program file as one state of it: under a shared lock, and
// again from the start when it changed while it was read. 0, or the status
// to end with (its message in `diagnostics`).
int ReadWhole(int fd, const std::string& path, Reading reading, ProgramFile& file,
              std::string& diagnostics) {
  LoadResult& loaded = file.loaded;
  switch (LockForLoading(fd)) {
    case LockWait::kHeld: break;
    case LockWait::kInterrupted: return kExitNoInput;  // the signal ends kic
    case LockWait::kBusy:
      diagnostics += "kic: " + path + " is being written by another program; it was still locked after " +
                     std::to_string(kLockWaitMs / 1000) + " s, try again when it is done\n";
      return kExitNoInput;
  }
  for (int attempt = 1;; ++attempt) {
    struct stat before, after;
    if (::fstat(fd, &before) != 0) {
      loaded.readError = errno;
      return 0;
    }
    if (const int failed = ReadOnce(fd, before, path, reading, file, diagnostics); failed != 0)
      return failed;
    if (loaded.readError != 0) return 0;
    if (::fstat(fd, &after) != 0) {
      loaded.readError = errno;
      return 0;
    }
    if (Unchanged(before, after)) return 0;
    if (attempt == kLoadAttempts) {
      diagnostics += "kic: " + path + " changed while it was read, each of " +
                     std::to_string(kLoadAttempts) + " times; try again when it is no longer written\n";
      return kExitBadFile;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
      loaded.readError = errno;
      return 0;
    }
  }
}

// A character as the loader names it: 'H', or byte 0x89.
std::string CharacterNamed(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 32 && u < 127) return std::string("'") + c + "'";
  return "byte 0x" + kova::Hex(u, 2);
}

// Why a file that was taken for a source by its first character alone is
// neither: what code text begins with, what the compiler said of it as a
// source, and the two ways from a source to a run.
std::string NeitherCodeNorSource(const std::string& path, std::string_view text,
                                 std::string_view diagnostic) {
  const std::size_t first = text.find_first_not_of("\r\n");
  // The error's line; notes the compiler adds to it are for a source.
  diagnostic = diagnostic.substr(0, diagnostic.find('\n'));
  return "kic: " + path + " is neither KIC code nor a KOVA source: code text begins with a hex " +
         "digit or one of \";^*$\", not " +
         (first == std::string_view::npos ? std::string("line breaks alone") : CharacterNamed(text[first])) +
         "; as a source, " +
         std::string(diagnostic) + "\n" +
         "kic: \"kova NAME\" compiles the source NAME.KOV into the code file NAME.KIC; " +
         "\"kic run NAME.KOV\" compiles a source in memory and runs it\n";
}

// The source in file.text compiled into file.loaded. 0, or the status to end
// with.
int CompileProgram(const std::string& path, Reading reading, kova::SourceCompiler compiler,
                   ProgramFile& file, std::string& diagnostics) {
  kova::CompiledSource compiled;
  try {
    compiled = compiler(file.text, path);
  } catch (const std::bad_alloc&) {
    diagnostics += "kic: cannot read " + path + ": not enough memory to compile it\n";
    return kExitNoInput;
  }
  if (!compiled.compiled) {
    // As kova reports it: the console report, then the line for editors.
    diagnostics += reading == Reading::kSource
                       ? compiled.report + compiled.diagnostic
                       : NeitherCodeNorSource(path, file.text, compiled.diagnostic);
    return kExitBadFile;
  }
  file.loaded = Load(compiled.code);
  file.code = std::move(compiled.code);
  if (!file.loaded.ok) {
    diagnostics += "kic: " + path + " compiles to code that does not load: " + file.loaded.error + "\n";
    return kExitBadFile;
  }
  return 0;
}

// When standard output has failed: one message, and the status that says so.
int OutputFailed(const Console& console, std::string& diagnostics) {
  diagnostics += "kic: cannot write standard output: " + console.WriteError() + "\n";
  return kExitIoError;
}

// The name to try when `path` does not exist: PROG.KIC for PROG, and
// prog.KIC for prog.kic, since kova writes the extension in capitals.
std::optional<std::string> OtherName(const std::string& path) {
  const std::size_t start = path.find_last_of('/') + 1;  // 0 without a slash
  const std::size_t dot = path.find('.', start);
  if (dot == std::string::npos) return path + ".KIC";
  const std::string_view extension = std::string_view(path).substr(dot);
  if (extension.size() != 4 || extension == ".KIC") return std::nullopt;
  for (std::size_t k = 1; k < 4; ++k) {
    if ((extension[k] | 0x20) != ".kic"[k]) return std::nullopt;
  }
  return path.substr(0, dot) + ".KIC";
}

int Usage(std::string& diagnostics, const std::string& why) {
  diagnostics += "kic: " + why + "\n";
  diagnostics += kSynopsis;
  diagnostics += "Try 'kic --help' for more.\n";
  return kExitUsage;
}

// Text asked for by an option: written, or status 74.
int Informational(std::string_view text, Console& console, std::string& diagnostics) {
  console.Write(text);
  return console.WriteError().empty() ? 0 : OutputFailed(console, diagnostics);
}

// "--source FILE" names the source as "--source=FILE" does when the
// arguments hold three operands (the command, FILE and the code file); with
// two, a bare "--source" is -S, as in "kic dis --source PROG.KIC".
void JoinSourceFile(std::vector<std::string>& strings) {
  std::size_t operands = 0;
  std::size_t bare = 0;  // the index of a bare "--source", if any
  for (std::size_t k = 1; k < strings.size(); ++k) {
    const std::string& arg = strings[k];
    if (arg == "--") {
      operands += strings.size() - k - 1;
      break;
    }
    if (arg == "--max-steps") {
      ++k;  // its value
    } else if (arg == "--source") {
      bare = k;
    } else if (arg == "-" || !arg.starts_with("-")) {
      ++operands;
    }
  }
  if (bare == 0 || operands != 3 || bare + 1 >= strings.size()) return;
  const std::string& next = strings[bare + 1];
  if (next == "--" || (next.starts_with("-") && next != "-")) return;
  strings[bare] = "--source=" + next;
  strings.erase(strings.begin() + static_cast<std::ptrdiff_t>(bare) + 1);
}

}  // namespace

int ReadProgramFile(std::string& path, ProgramFile& file, kova::SourceCompiler compiler,
                    std::string& diagnostics) {
  std::string why;
  int fd = OpenCodeFile(path, why);
  std::error_code existsError;
  if (fd < 0 && path != "-" && !std::filesystem::exists(path, existsError)) {
    // The name the user gave is the one a failure reports.
    if (const std::optional<std::string> other = OtherName(path)) {
      std::string otherWhy;
      fd = OpenCodeFile(*other, otherWhy);
      if (fd >= 0) path = *other;
    }
  }
  const bool fromStdin = path == "-";
  if (fromStdin) path = "standard input";
  if (fd < 0) {
    diagnostics += "kic: cannot read " + path + ": " + why + "\n";
    return kExitNoInput;
  }
  // Standard input is code: what it holds cannot be looked at before it is
  // read. Nor can a pipe's, which is a source only by its name.
  struct stat info {};
  const int statError = ::fstat(fd, &info) == 0 ? 0 : errno;
  const bool regular = !fromStdin && statError == 0 && S_ISREG(info.st_mode);
  Reading reading = Reading::kCode;
  if (compiler != nullptr && !fromStdin) {
    reading = NamedAsSource(path) ? Reading::kSource : regular ? Reading::kSniff : Reading::kCode;
  }
  LoadResult& loaded = file.loaded;
  // A pipe is read once, as it comes; it is not rewritten in place.
  int failed = 0;
  if (regular) {
    failed = ReadWhole(fd, path, reading, file, diagnostics);
  } else if (reading == Reading::kSource && statError != 0) {
    loaded.readError = statError;
  } else {
    failed = ReadOnce(fd, info, path, reading, file, diagnostics);
  }
  ::close(fd);  // and with it the lock
  if (failed != 0) return failed;
  if (loaded.readError == EINTR) {
    diagnostics += "kic: interrupted while reading " + path + "\n";
    return kExitNoInput;
  }
  if (loaded.readError != 0) {
    diagnostics += "kic: cannot read " + path + ": " + std::strerror(loaded.readError) + "\n";
    return kExitNoInput;
  }
  if (file.source) return CompileProgram(path, reading, compiler, file, diagnostics);
  if (!loaded.ok) {
    diagnostics += "kic: " + path + ": " + loaded.error + "\n";
    return kExitBadFile;
  }
  return 0;
}

int ExitStatus(const RunResult& result) {
  switch (result.outcome) {
    case Outcome::kReturned: return 0;
    case Outcome::kExited: return result.exitValue & 0xFF;
    case Outcome::kFault: return kExitFault;
    case Outcome::kStepLimit: return kExitStepLimit;
    case Outcome::kOutputFailed: return kExitIoError;
    case Outcome::kInterrupted: return 128 + InterruptSignal.load();
  }
  return kExitFault;
}

namespace {

// The functions of the compiler's that tools/kic.cpp links in (each may be
// missing): the source mapper, the source compiler and the run checker.
struct Linked {
  kova::SourceMapper mapper = nullptr;
  kova::SourceCompiler compiler = nullptr;
  CheckerMaker checker = nullptr;
};

enum class Command { kHelp, kVersion, kRun, kDis };

// The command line, parsed once for every command.
struct Options {
  Command command = Command::kRun;
  std::string path;         // the program file
  // The native tier where the build has it, unless --no-jit.
  RunOptions run{.native = true};
  const char* nativeGiven = nullptr;  // "--jit" or "--no-jit", the last given
  bool maxStepsGiven = false;
  std::string sourceFile;   // --source=FILE
  bool showSource = false;  // dis -S
  bool showGiven = false;   // -S or --source without a file
  bool trace = false;       // --trace, to standard error or traceFile
  bool check = false;       // --check
  std::string traceFile;    // "lines": only when the source line changes
};

// The value of --max-steps into `options`. 0, or the usage error's status.
int ParseMaxSteps(std::string_view number, Options& options, std::string& diagnostics) {
  const auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), options.run.maxSteps);
  if (error != std::errc() || end != number.data() + number.size() || options.run.maxSteps == 0) {
    return Usage(diagnostics,
                 "--max-steps needs a positive number, not \"" + std::string(number) + "\"");
  }
  options.maxStepsGiven = true;
  return 0;
}

// The usage error of an option getopt_long did not take: an unknown long
// option, or one given a value it does not take, is the last argument
// looked at; an unknown short one is optopt.
int BadOption(std::string_view arg, std::string& diagnostics) {
  if (arg.starts_with("--")) {
    const std::size_t equals = arg.find('=');
    if (equals != std::string_view::npos && optopt != 0) {
      return Usage(diagnostics,
                   "option \"" + std::string(arg.substr(0, equals)) + "\" takes no value");
    }
    return Usage(diagnostics, "unknown option \"" + std::string(arg) + "\"");
  }
  return Usage(diagnostics, "unknown option \"-" + std::string(1, static_cast<char>(optopt)) + "\"");
}

// The operands after the options: the command, its one file, and the
// options that belong to the other command. 0, or the usage error's status.
int CheckOperands(const std::vector<std::string>& operands, Options& options,
                  std::string& diagnostics) {
  if (operands.empty()) return Usage(diagnostics, "no command");
  const std::string& command = operands[0];
  if (command != "run" && command != "dis") {
    return Usage(diagnostics, "unknown command \"" + command + "\"");
  }
  options.command = command == "run" ? Command::kRun : Command::kDis;
  if (operands.size() < 2) return Usage(diagnostics, "no code file");
  if (operands.size() > 2) return Usage(diagnostics, "more than one code file");
  const bool dis = options.command == Command::kDis;
  const bool runOnly = options.maxStepsGiven || options.run.exact || !options.run.idioms ||
                       options.nativeGiven || options.trace || options.check;
  if (runOnly && dis) {
    return Usage(diagnostics, std::string(options.maxStepsGiven ? "--max-steps"
                                          : options.run.exact   ? "--exact"
                                          : !options.run.idioms ? "--no-idioms"
                                          : options.nativeGiven ? options.nativeGiven
                                          : options.trace       ? "--trace"
                                                                : "--check") +
                                  " is an option of \"run\"");
  }
  if (options.showGiven && !dis) return Usage(diagnostics, "-S is an option of \"dis\"");
  options.path = operands[1];
  return 0;
}

// The arguments into `options` (getopt_long, options anywhere). 0, or the
// usage error's status; -h and -v end the parse at once as the command.
int ParseOptions(std::span<const std::string_view> args, Options& options,
                 std::string& diagnostics) {
  // getopt_long takes a C argument vector, which it reorders: the operands
  // (the command and the file) go behind the options, so options may come
  // anywhere; "--" ends them.
  std::vector<std::string> strings{"kic"};
  strings.insert(strings.end(), args.begin(), args.end());
  JoinSourceFile(strings);
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(strings.size());

  optind = 0;  // glibc: start afresh on every call
  opterr = 0;  // the messages are ours
  for (int code; (code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions,
                                     nullptr)) != -1;) {
    switch (code) {
      case 'h':
        options.command = Command::kHelp;
        return 0;
      case 'v':
      case 'V':
        options.command = Command::kVersion;
        return 0;
      case kOptMaxSteps:
        if (const int failed = ParseMaxSteps(optarg, options, diagnostics); failed != 0)
          return failed;
        break;
      case kOptExact:
        options.run.exact = true;
        break;
      case kOptNoIdioms:
        options.run.idioms = false;
        break;
      case kOptJit:
      case kOptNoJit:
        options.run.native = code == kOptJit;
        options.nativeGiven = code == kOptJit ? "--jit" : "--no-jit";
        break;
      case kOptCheck:
        options.check = true;
        break;
      case kOptTrace:
        options.trace = true;
        options.traceFile = optarg != nullptr ? optarg : "";
        if (optarg != nullptr && options.traceFile.empty())
          return Usage(diagnostics, "--trace= needs a file name or \"lines\"");
        break;
      case 'S':
        if (optarg != nullptr) {
          options.sourceFile = optarg;
          if (options.sourceFile.empty()) return Usage(diagnostics, "--source= needs a file name");
        } else {
          options.showGiven = true;
        }
        options.showSource = true;
        break;
      case ':':
        return Usage(diagnostics, "option \"" + std::string(argv[optind - 1]) + "\" needs a value");
      default:
        return BadOption(argv[optind - 1], diagnostics);
    }
  }
  return CheckOperands(std::vector<std::string>(argv.begin() + optind, argv.end() - 1), options,
                       diagnostics);
}

// The program file that `run` and `dis` work on, and the source of its
// lines, looked for once when first asked for.
class Program {
 public:
  Program(const Options& options, const Linked& linked)
      : options_(options), linked_(linked), path_(options.path) {}

  // Reads the file. 0, or the status to end with (its message in
  // `diagnostics`).
  int Read(std::string& diagnostics) {
    if (const int failed = ReadProgramFile(path_, file_, linked_.compiler, diagnostics); failed != 0)
      return failed;
    if (file_.source && !options_.sourceFile.empty()) {
      return Usage(diagnostics, path_ + " is a source, its own: --source=FILE names the source of a code file");
    }
    return 0;
  }

  const std::string& Path() const { return path_; }
  const ProgramFile& File() const { return file_; }
  const Image& Code() const { return file_.loaded.image; }
  // Code from standard input has no file beside which a source could lie.
  bool FromStdin() const { return options_.path == "-"; }
  bool SourceCanBeFound() const { return !FromStdin() || !options_.sourceFile.empty(); }

  // The source of the lines, or nothing (with a note, when one is due): a
  // source run is its own; a code file's is looked for beside it, or is the
  // one --source names.
  const ProgramSource* Source(std::string& diagnostics) {
    if (!looked_) {
      looked_ = true;
      if (file_.source) {
        source_ = MapOwnSource(path_, file_.text, file_.code, linked_.mapper, diagnostics);
      } else if (SourceCanBeFound()) {
        source_ = FindSource(path_, !FromStdin(), Code(), options_.sourceFile, linked_.mapper,
                             diagnostics);
      }
    }
    return source_ ? &*source_ : nullptr;
  }

 private:
  const Options& options_;
  const Linked& linked_;
  std::string path_;  // as read: PROG.KIC for PROG, "standard input" for "-"
  ProgramFile file_;
  bool looked_ = false;
  std::optional<ProgramSource> source_;
};

// The end of `run` and `dis`: output that did not arrive is the command's
// failure, whatever the program did.
int Finished(int status, const Console& console, std::string& diagnostics) {
  if (!console.WriteError().empty()) return OutputFailed(console, diagnostics);
  return status;
}

// `dis`: the listing, with the source's lines when -S asks and a source is
// found (one note otherwise).
int Dis(const Options& options, const Linked& linked, Console& console, std::string& diagnostics) {
  Program program(options, linked);
  if (const int failed = program.Read(diagnostics); failed != 0) return failed;
  const ProgramSource* source = nullptr;
  if (options.showSource && !program.SourceCanBeFound() && !program.File().source) {
    diagnostics += "kic: code from standard input has no source beside it; --source=FILE names one\n";
  } else if (options.showSource) {
    const std::size_t notes = diagnostics.size();
    source = program.Source(diagnostics);
    // One note says why the listing has no lines: the one FindSource gave
    // (unreadable, or other code), or this one (none there).
    if (source == nullptr && diagnostics.size() == notes) {
      diagnostics += linked.mapper == nullptr
                         ? "kic: this kic compiles no sources; no source lines\n"
                         : "kic: no source found for " + program.Path() + " beside it; no source lines\n";
    }
  }
  console.Write(Disassemble(program.Code(), source ? &source->map : nullptr));
  return Finished(0, console, diagnostics);
}

// The trace of a run, when --trace asks for one, and where it goes.
struct Trace {
  std::optional<Tracer> tracer;
  int fd = 2;  // standard error, or the --trace file
};

// Sets up the trace that --trace asks for. 0, or the status to end with.
int StartTrace(const Options& options, Program& program, Trace& trace, std::string& diagnostics) {
  const bool lines = options.traceFile == "lines";
  if (!options.traceFile.empty() && !lines) {
    trace.fd = ::open(options.traceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (trace.fd < 0) {
      diagnostics += "kic: cannot create " + options.traceFile + ": " + std::strerror(errno) + "\n";
      return kExitCantCreate;
    }
  }
  // A trace needs the source from the start.
  const ProgramSource* source = program.Source(diagnostics);
  if (lines && source == nullptr) {
    diagnostics += "kic: --trace=lines needs the program's source; no trace\n";
  } else {
    trace.tracer.emplace(trace.fd, program.Code(), source,
                         lines ? Tracer::Mode::kLines : Tracer::Mode::kInstructions);
  }
  return 0;
}

// The trace written out and its file closed; false when that failed (with
// its message).
bool EndTrace(const Options& options, Trace& trace, std::string& diagnostics) {
  bool failed = false;
  if (trace.tracer && !trace.tracer->Flush()) {
    diagnostics += "kic: cannot write the trace to " +
                   (trace.fd == 2 ? std::string("standard error") : options.traceFile) + ": " +
                   std::strerror(trace.tracer->Error()) + "\n";
    failed = true;
  }
  if (trace.fd != 2 && ::close(trace.fd) != 0 && !failed) {
    diagnostics += "kic: cannot write the trace to " + options.traceFile + ": " + std::strerror(errno) + "\n";
    failed = true;
  }
  return !failed;
}

// The checker of a checked run, riding the exact interpreter beside
// `also` (the tracer, if any); nothing, with a note, when it cannot check.
std::unique_ptr<StepObserver> StartCheck(Program& program, const Linked& linked, StepObserver* also,
                                         std::string& diagnostics) {
  const ProgramSource* source = program.Source(diagnostics);
  if (source == nullptr) {
    diagnostics += "kic: --check needs the program's source; the run is not checked\n";
    return nullptr;
  }
  if (linked.checker == nullptr) {
    diagnostics += "kic: this kic checks no runs; the run is not checked\n";
    return nullptr;
  }
  const ProgramFile& file = program.File();
  return linked.checker(program.Code(), *source, file.source ? file.text : std::string_view(), also,
                        diagnostics);
}

// `run`: the program on the machine, traced or checked when asked, and how
// it ended as a status with a line on standard error. The source is looked
// for only when the run stops short (or a trace or check needs it), so that
// a run that ends well never pays for compiling it.
int Run(const Options& options, const Linked& linked, Console& console, std::string& diagnostics) {
  Program program(options, linked);
  if (const int failed = program.Read(diagnostics); failed != 0) return failed;
  RunOptions run = options.run;
  // --no-idioms is about the fast loop: it runs there unless --jit says not.
  if (!run.idioms && options.nativeGiven == nullptr) run.native = false;
  Trace trace;
  if (options.trace) {
    if (const int failed = StartTrace(options, program, trace, diagnostics); failed != 0) return failed;
    if (trace.tracer) run.observer = &*trace.tracer;
  }
  std::unique_ptr<StepObserver> checker;
  if (options.check) {
    checker = StartCheck(program, linked, run.observer, diagnostics);
    if (checker) run.observer = checker.get();
  }
  // The notes so far come before a trace on standard error, not after it.
  if (options.trace && trace.fd == 2 && !diagnostics.empty()) {
    [[maybe_unused]] const ssize_t n = ::write(2, diagnostics.data(), diagnostics.size());
    diagnostics.clear();
  }
  // While tracing, the program's output and the trace go out in the order
  // they were made, so that one file that takes both (2>&1) reads in that
  // order: each instruction's output right after its line.
  Tracer* tracer = trace.tracer ? &*trace.tracer : nullptr;
  TracedConsole traced(console, tracer);
  Machine machine(program.Code(), tracer ? static_cast<Console&>(traced) : console);
  if (tracer) tracer->FlushOutputOf(&machine);
  const RunResult result = machine.Run(run);
  const bool traceWritten = EndTrace(options, trace, diagnostics);
  if (StopKind(result.outcome) != nullptr) {
    const ProgramSource* source = program.Source(diagnostics);  // a note of its own first
    diagnostics += StopReport(result, source, machine.CallSites());
  }
  return Finished(traceWritten ? ExitStatus(result) : kExitIoError, console, diagnostics);
}

}  // namespace

int Main(std::span<const std::string_view> args, Console& console, std::string& diagnostics,
         kova::SourceMapper mapper, DebugCommand debug, DebugCommand dap,
         kova::SourceCompiler compiler, CheckerMaker checker) {
  // The debuggers take their own options, after the word.
  if (debug != nullptr && !args.empty() && args[0] == "debug")
    return debug(args.subspan(1), console, diagnostics, mapper);
  if (dap != nullptr && !args.empty() && args[0] == "dap")
    return dap(args.subspan(1), console, diagnostics, mapper);
  Options options;
  if (const int failed = ParseOptions(args, options, diagnostics); failed != 0) return failed;
  const Linked linked{mapper, compiler, checker};
  switch (options.command) {
    case Command::kHelp:
      return Informational(std::string(kSynopsis) + std::string(kHelp), console, diagnostics);
    case Command::kVersion: return Informational(kVersion, console, diagnostics);
    case Command::kRun: return Run(options, linked, console, diagnostics);
    case Command::kDis: return Dis(options, linked, console, diagnostics);
  }
  return kExitUsage;
}

}  // namespace kic
