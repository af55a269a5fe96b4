// The command line: the switch, the file names derived from the rest, and
// the two files opened so that the source is never harmed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "devices/io.h"
#include "driver/files.h"

namespace kova {

namespace {

int UpperCase(int ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; }

// A name ends at a comma or a carriage return, as on the old command lines.
std::string CutName(const std::string& name) {
  return name.substr(0, name.find_first_of(",\r"));
}

}  // namespace

CommandLine ReadCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  std::string joined;
  for (std::string_view arg : args) {
    if (line.switchLetter == 0 && arg.size() == 2 && arg[0] == '/') {
      line.switchLetter = UpperCase(static_cast<unsigned char>(arg[1]));
      continue;
    }
    if (!joined.empty()) joined += ' ';
    joined += arg;
  }
  std::size_t first = joined.find_first_not_of(' ');
  std::size_t last = joined.find_last_not_of(' ');
  line.name = first == std::string::npos ? std::string() : joined.substr(first, last - first + 1);

  // The extension is the last path component's from its first period on.
  std::size_t slash = line.name.rfind('/');
  std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t period = line.name.find('.', componentStart);
  line.extensionGiven = period != std::string::npos;
  std::string base = line.extensionGiven ? line.name.substr(0, period) : line.name;
  line.sourceName = CutName(line.extensionGiven ? line.name : line.name + ".KOV");
  line.codeName = CutName(base + ".KIC");
  return line;
}

CommandLineFiles::CommandLineFiles(std::span<const std::string_view> args)
    : line_(ReadCommandLine(args)) {}

CommandLineFiles::~CommandLineFiles() {
  // After an error the files are left as they are; closing writes nothing.
  if (sourceFd_ >= 0) ::close(sourceFd_);
  if (codeFd_ >= 0) ::close(codeFd_);
}

void CommandLineFiles::Open(Context& c) {
  if (line_.switchLetter == 'L') c.DevTable[1] = CONSOLE_DEV;
  c.SourceName = line_.sourceName;
  c.CodeName = line_.codeName;
  if (line_.name.empty()) RunError(c, RTE_IO, "no source file named; see kova --help");

  sourceFd_ = ::open(line_.sourceName.c_str(), O_RDONLY | O_CLOEXEC);
  int openError = errno;
  if (sourceFd_ < 0 && !line_.extensionGiven) {
    // Case-sensitive file systems: NAME.kov serves when NAME.KOV is absent.
    std::string lower = CutName(line_.name + ".kov");
    sourceFd_ = ::open(lower.c_str(), O_RDONLY | O_CLOEXEC);
    if (sourceFd_ >= 0) c.SourceName = lower;
  }
  if (sourceFd_ < 0) RunError(c, RTE_IO, "cannot open " + c.SourceName, openError);
  struct stat source;
  if (::fstat(sourceFd_, &source) != 0) RunError(c, RTE_IO, "cannot open " + c.SourceName, errno);
  if (S_ISDIR(source.st_mode)) RunError(c, RTE_IO, "cannot open " + c.SourceName, EISDIR);

  // The code file must never be the source itself.
  struct stat code;
  if (::stat(line_.codeName.c_str(), &code) == 0 && code.st_dev == source.st_dev &&
      code.st_ino == source.st_ino)
    RunError(c, RTE_IO, c.CodeName + " is the source itself; not written");
  codeFd_ = ::open(line_.codeName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (codeFd_ < 0) RunError(c, RTE_IO, "cannot create " + c.CodeName, errno);

  source_.emplace(sourceFd_);
  code_.emplace(codeFd_);
  c.SourceIo = &*source_;
  c.CodeIo = &*code_;
}

void CommandLineFiles::Close(Context& c) {
  int codeFd = codeFd_;
  int sourceFd = sourceFd_;
  codeFd_ = sourceFd_ = -1;
  if (::close(codeFd) != 0) {
    int error = errno;
    ::close(sourceFd);
    RunError(c, RTE_IO, "cannot write " + c.CodeName, error);
  }
  if (::close(sourceFd) != 0) RunError(c, RTE_IO, "cannot close " + c.SourceName, errno);
}

}  // namespace kova
