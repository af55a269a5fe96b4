// The command line: the switch, the file names derived from the rest, and
// the two files opened so that the source is never harmed.
#include <fcntl.h>
#include <sys/file.h>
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

// A source is a file that ends: a regular file, or a pipe. A device (such as
// one that gives zeros forever), a socket or a folder is not.
bool SourceType(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode); }

// What a name that is not a plain file is, for the report.
const char* KindOf(mode_t mode) {
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// The source's descriptor, or -1 with `error` (an errno value) set, or with
// `refused` naming what the name is when it is there but no source. The type
// is looked at before the open, so that no device is opened, and again on
// the descriptor, which is what will be read.
int OpenSource(const std::string& name, int& error, const char*& refused) {
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) {
    error = errno;
    return -1;
  }
  if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
    return -1;
  }
  if (!SourceType(info.st_mode)) {
    refused = KindOf(info.st_mode);
    return -1;
  }
  int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (!SourceType(info.st_mode)) {
    refused = KindOf(info.st_mode);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The code file is rewritten in place, so a reader that loads it while it is
// cut and written would see old and new text at once: kova holds it locked
// from the cut until it is closed, and kic takes a shared lock to load it.
// Another compilation of the same file holds it meanwhile: that one is
// waited for, after a note saying why. Where the file system has no locks
// (or the lock fails otherwise) the file is written as it was before locks.
// True when it waited: the file may have changed meanwhile.
bool LockCodeFile(int fd, const std::string& name) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return false;
  const std::string note = "kova: " + name + " is being written by another program; waiting for it\n";
  [[maybe_unused]] const ssize_t n = ::write(2, note.data(), note.size());
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return true;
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

CommandLineFiles::CommandLineFiles(std::span<const std::string_view> args,
                                   CodeFileEmptying emptying, bool listing)
    : line_(ReadCommandLine(args)), emptying_(emptying), listing_(listing) {}

CommandLineFiles::~CommandLineFiles() {
  // After an error the code file keeps what was written; closing writes
  // nothing.
  if (sourceFd_ >= 0) ::close(sourceFd_);
  if (codeFd_ >= 0) {
    DropKeptByte();
    ::close(codeFd_);
  }
}

bool CommandLineFiles::DropKeptByte() {
  if (!keptByte_) return true;
  keptByte_ = false;
  const off_t written = ::lseek(codeFd_, 0, SEEK_CUR);
  if (written < 0) return false;
  return written > 0 || ::ftruncate(codeFd_, 0) == 0;
}

void CommandLineFiles::Open(Context& c) {
  if (listing_ || line_.switchLetter == 'L') c.DevTable[1] = CONSOLE_DEV;
  c.SourceName = line_.sourceName;
  c.CodeName = line_.codeName;
  if (line_.name.empty()) RunError(c, RTE_IO, "no source file named; see kova --help");

  int openError = 0;
  const char* refused = nullptr;
  // The names tried, for the message when neither is there.
  std::string tried = line_.sourceName;
  sourceFd_ = OpenSource(line_.sourceName, openError, refused);
  if (sourceFd_ < 0 && openError == ENOENT && !line_.extensionGiven) {
    // Case-sensitive file systems: NAME.kov serves when NAME.KOV is absent.
    std::string lower = CutName(line_.name + ".kov");
    int lowerError = 0;
    sourceFd_ = OpenSource(lower, lowerError, refused);
    if (sourceFd_ >= 0 || lowerError != ENOENT) {
      c.SourceName = lower;
      openError = lowerError;
      tried = lower;
    } else if (lower != tried) {
      tried += " or " + lower;
    }
  }
  if (refused) RunError(c, RTE_IO, c.SourceName + " is " + refused + ", not a file; not read");
  if (sourceFd_ < 0) RunError(c, RTE_IO, "cannot open " + tried, openError);
  struct stat source;
  if (::fstat(sourceFd_, &source) != 0) RunError(c, RTE_IO, "cannot open " + c.SourceName, errno);

  // An existing code file must be a plain file, and not the source itself.
  // The look before the open keeps devices and pipes from being opened at
  // all; the name may change after it, so the opened descriptor is checked
  // again, and only then emptied.
  struct stat code;
  auto checkCode = [&] {
    if (S_ISDIR(code.st_mode)) RunError(c, RTE_IO, "cannot create " + c.CodeName, EISDIR);
    if (!S_ISREG(code.st_mode))
      RunError(c, RTE_IO, c.CodeName + " is " + KindOf(code.st_mode) + ", not a file; not written");
    if (SameFile(code, source)) RunError(c, RTE_IO, c.CodeName + " is the source itself; not written");
  };
  if (::stat(line_.codeName.c_str(), &code) == 0) checkCode();
  // Not blocking: a pipe put in the name's place meanwhile must not hold the run.
  codeFd_ = ::open(line_.codeName.c_str(),
                   O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (codeFd_ < 0) RunError(c, RTE_IO, "cannot create " + c.CodeName, errno);
  if (::fstat(codeFd_, &code) != 0) RunError(c, RTE_IO, "cannot create " + c.CodeName, errno);
  checkCode();
  int flags = ::fcntl(codeFd_, F_GETFL);
  if (flags < 0 || ::fcntl(codeFd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
    RunError(c, RTE_IO, "cannot create " + c.CodeName, errno);
  if (LockCodeFile(codeFd_, c.CodeName) && ::fstat(codeFd_, &code) != 0)
    RunError(c, RTE_IO, "cannot create " + c.CodeName, errno);
  if (emptying_ == CodeFileEmptying::kEmptyAtOpen) {
    if (::ftruncate(codeFd_, 0) != 0) RunError(c, RTE_IO, "cannot empty " + c.CodeName, errno);
  } else if (code.st_size > 0) {
    if (code.st_size > 1 && ::ftruncate(codeFd_, 1) != 0)
      RunError(c, RTE_IO, "cannot empty " + c.CodeName, errno);
    keptByte_ = true;
  }

  source_.emplace(sourceFd_);
  code_.emplace(codeFd_);
  c.SourceIo = &*source_;
  c.CodeIo = &*code_;
}

void CommandLineFiles::Close(Context& c) {
  int codeFd = codeFd_;
  int sourceFd = sourceFd_;
  const bool dropped = DropKeptByte();
  const int dropError = errno;
  codeFd_ = sourceFd_ = -1;
  if (!dropped) {
    ::close(codeFd);
    ::close(sourceFd);
    RunError(c, RTE_IO, "cannot empty " + c.CodeName, dropError);
  }
  if (::close(codeFd) != 0) {
    int error = errno;
    ::close(sourceFd);
    RunError(c, RTE_IO, "cannot write " + c.CodeName, error);
  }
  if (::close(sourceFd) != 0) RunError(c, RTE_IO, "cannot close " + c.SourceName, errno);
}

}  // namespace kova
