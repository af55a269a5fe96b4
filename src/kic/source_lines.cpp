// Finding the source beside a code file, and the run-time messages that
// point into it.
#include "kic/source_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format/format.h"
#include "kic/loader.h"

namespace kic {
namespace {

// The whole file, or nothing with the system's error number in `error`.
std::optional<std::string> ReadSource(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : 0;  // a folder opens, and fails here
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
  }
}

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
  int error = 0;
  if (!given.empty()) {
    source.path = given;
    text = ReadSource(given, error);
  } else {
    const std::string base = BaseName(codePath);
    for (const char* extension : {".KOV", ".kov"}) {
      source.path = base + extension;
      text = ReadSource(source.path, error);
      if (text || error != ENOENT) break;
    }
    // No source beside the code file is the common case: no note.
    if (!text && error == ENOENT) return std::nullopt;
  }
  if (!text) {
    diagnostics += "kic: cannot read " + source.path + ": " + std::strerror(error) +
                   "; no source lines\n";
    return std::nullopt;
  }
  source.map = mapper(*text);
  // Code from standard input cannot be read again: the image must do.
  int codeError = 0;
  const std::optional<std::string> code = reread ? ReadSource(codePath, codeError) : std::nullopt;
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
  return source;
}

std::string Traceback(const ProgramSource& source, std::string_view what, std::string_view plain,
                      std::uint32_t location, std::span<const std::uint32_t> callSites) {
  // Code that no token stands for (inline data run as code, a store into
  // the code) keeps the location, which is all there is to point at.
  const std::string where = source.Where(location);
  std::string text =
      where.empty() ? std::string(plain) + "\n" : where + ": " + std::string(what) + "\n";
  // A runaway recursion holds thousands of calls: the innermost and the
  // outermost ones tell the story, the middle is counted.
  constexpr std::size_t kInnermost = 10, kOutermost = 10;
  const std::size_t n = callSites.size();
  std::uint32_t at = location;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t site = callSites[k];
    if (n > kInnermost + kOutermost + 1 && k == kInnermost) {
      text += "  ... " + std::to_string(n - kInnermost - kOutermost) + " more calls ...\n";
      k = n - kOutermost - 1;
      at = callSites[k];
      continue;
    }
    const kova::SourceRoutine* routine = source.map.RoutineAt(at);
    const std::string called = source.Where(site);
    text += "  in " + (routine ? routine->name : std::string("?")) + ", called at " +
            (called.empty() ? "location " + kova::Hex(site, 4) : called) + "\n";
    at = site;
  }
  text += "  in the main program\n";
  return text;
}

}  // namespace kic
