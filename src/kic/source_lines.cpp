// Finding the source beside a code file, and the run-time messages that
// point into it.
#include "kic/source_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "format/format.h"
#include "kic/console.h"
#include "kic/file_or_pipe.h"
#include "kic/loader.h"

namespace kic {
namespace {

// The most of a source (or of the code file read again) taken into memory:
// far beyond any program the 16-bit machine can hold, and a bound on a file
// that grows while it is read.
constexpr std::size_t kReadLimit = std::size_t{64} << 20;

// PROG.KIC and dir/prog.v2.KIC give PROG and dir/prog, as kova names the code
// file after the source's name up to its extension.
std::string BaseName(const std::string& codePath) {
  const std::size_t slash = codePath.find_last_of('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return codePath.substr(0, codePath.find('.', start));
}

std::string Place(const std::string& path, kova::SourcePlace place) {
  return path + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
}

}  // namespace

// The whole file, or nothing with `failure` set. The rule of the code file:
// only a regular file or a pipe, looked at before the open and again on the
// descriptor, opened without waiting for a pipe's writer.
std::optional<std::string> ReadSourceText(const std::string& path, ReadFailure& failure) {
  OpenedFile opened = OpenFileOrPipe(path, false);
  if (opened.fd < 0) {
    failure.error = opened.error;
    failure.why = opened.why.empty() ? std::strerror(opened.error) : std::move(opened.why);
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{opened.fd};
  return ReadTextFrom(opened.fd, opened.info, failure);
}

// No more than kReadLimit bytes. An interrupt (SIGINT, SIGTERM) while it
// reads gives the file up, so that the interrupt can end kic.
std::optional<std::string> ReadTextFrom(int fd, const struct stat& info, ReadFailure& failure) {
  auto fail = [&](int error, std::string why) -> std::optional<std::string> {
    failure.error = error;
    failure.why = why.empty() ? std::strerror(error) : std::move(why);
    return std::nullopt;
  };
  const std::string tooLarge = "larger than " + std::to_string(kReadLimit >> 20) + " MiB";
  if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > kReadLimit)
    return fail(EFBIG, tooLarge);
  // A run already interrupted still reports with its source; a second
  // signal ends kic at once.
  const bool interruptible = InterruptSignal.load(std::memory_order_relaxed) == 0;
  try {
    std::string text;
    if (S_ISREG(info.st_mode)) text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
      if (interruptible && InterruptSignal.load(std::memory_order_relaxed) != 0)
        return fail(EINTR, "interrupted");
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        if (static_cast<std::size_t>(n) > kReadLimit - text.size()) return fail(EFBIG, tooLarge);
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        // A pipe with no writer ends at once.
        if (text.empty() && S_ISFIFO(info.st_mode)) return fail(0, "an empty pipe, or one without a writer");
        return text;
      } else if (errno != EINTR) {
        return fail(errno, {});
      }
    }
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM, "not enough memory to hold it");
  }
}

std::string ProgramSource::Where(std::uint32_t location) const {
  const kova::SourcePlace place = map.At(location);
  return place.Known() ? Place(path, place) : std::string();
}

std::optional<ProgramSource> FindSource(const std::string& codePath, bool reread,
                                        const Image& loaded,
                                        const std::string& given, kova::SourceMapper mapper,
                                        std::string& diagnostics) {
  if (mapper == nullptr) return std::nullopt;
  ProgramSource source;
  std::optional<std::string> text;
  ReadFailure failure;
  if (!given.empty()) {
    source.path = given;
    text = ReadSourceText(given, failure);
  } else {
    const std::string base = BaseName(codePath);
    for (const char* extension : {".KOV", ".kov"}) {
      source.path = base + extension;
      failure = {};
      text = ReadSourceText(source.path, failure);
      if (text || failure.error != ENOENT) break;
    }
    // No source beside the code file is the common case: no note.
    if (!text && failure.error == ENOENT) return std::nullopt;
  }
  if (!text) {
    diagnostics += "kic: cannot read " + source.path + ": " + failure.why + "; no source lines\n";
    return std::nullopt;
  }
  // The compilation in memory takes memory of the source's size too; when
  // there is not enough, the run goes on without the source.
  try {
    source.map = mapper(*text);
    text.reset();
    // Code from standard input cannot be read again: the image must do.
    ReadFailure codeFailure;
    const std::optional<std::string> code =
        reread ? ReadSourceText(codePath, codeFailure) : std::nullopt;
    bool same = source.map.compiled && (!reread || (code && source.map.code == *code));
    if (same) {
      const LoadResult again = Load(source.map.code);
      same = again.ok && again.image.codeEnd == loaded.codeEnd &&
             again.image.memory == loaded.memory && again.image.marks == loaded.marks;
    }
    if (!same) {
      diagnostics += "kic: " + source.path + " does not match " + codePath + "; no source lines\n";
      return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    diagnostics += "kic: cannot read " + source.path + ": not enough memory to compile it; no source lines\n";
    return std::nullopt;
  }
  return source;
}

std::optional<ProgramSource> MapOwnSource(const std::string& path, std::string_view text,
                                          std::string_view code, kova::SourceMapper mapper,
                                          std::string& diagnostics) {
  if (mapper == nullptr) return std::nullopt;
  try {
    ProgramSource source{path, mapper(text)};
    // The same compiler on the same text: only a fault of its own differs.
    if (!source.map.compiled || source.map.code != code) {
      diagnostics += "kic: " + path + " maps to other code than it compiled to; no source lines\n";
      return std::nullopt;
    }
    return source;
  } catch (const std::bad_alloc&) {
    diagnostics += "kic: cannot map " + path + ": not enough memory; no source lines\n";
    return std::nullopt;
  }
}

std::string Traceback(const ProgramSource& source, std::string_view what, std::string_view plain,
                      std::uint32_t location, std::span<const std::uint32_t> callSites) {
  // Code that no token stands for (inline data run as code, a store into
  // the code) keeps the location, which is all there is to point at.
  const std::string where = source.Where(location);
  std::string text =
      where.empty() ? std::string(plain) + "\n" : where + ": " + std::string(what) + "\n";
  // A runaway recursion repeats one call thousands of times: it becomes one
  // line with its count.
  struct Frame {
    std::string line;
    std::size_t calls;
  };
  std::vector<Frame> frames;
  std::uint32_t at = location;
  for (const std::uint32_t site : callSites) {
    const kova::SourceRoutine* routine = source.map.RoutineAt(at);
    const std::string called = source.Where(site);
    std::string line = "  in " + (routine ? routine->name : std::string("?")) + ", called at " +
                       (called.empty() ? "location " + kova::Hex(site, 4) : called);
    if (!frames.empty() && frames.back().line == line) {
      ++frames.back().calls;
    } else {
      frames.push_back({std::move(line), 1});
    }
    at = site;
  }
  // Recursions through several routines do not fold: the innermost and the
  // outermost calls tell the story, the middle is counted.
  constexpr std::size_t kInnermost = 10, kOutermost = 10;
  const std::size_t n = frames.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (n > kInnermost + kOutermost + 1 && k == kInnermost) {
      std::size_t skipped = 0;
      for (; k < n - kOutermost; ++k) skipped += frames[k].calls;
      text += "  ... " + std::to_string(skipped) + " more calls ...\n";
      --k;
      continue;
    }
    text += frames[k].line;
    if (frames[k].calls > 1) text += " (" + std::to_string(frames[k].calls) + " times)";
    text += "\n";
  }
  text += "  in the main program\n";
  return text;
}

}  // namespace kic
