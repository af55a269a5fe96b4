// The files a debugging session reads.
#include "debug/program_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "kic/cli.h"
#include "kic/file_or_pipe.h"

namespace kova::debug {

int LoadDebugProgram(std::string path, const std::string& sourceFile, kova::SourceMapper mapper,
                     DebugInfoBuilder names, DebugProgram& program, std::string& diagnostics) {
  kic::LoadResult loaded;
  if (const int failed = kic::ReadCodeFile(path, loaded, diagnostics); failed != 0) return failed;
  program.path = path;
  program.image = std::move(loaded.image);
  const std::size_t before = diagnostics.size();
  program.source = kic::FindSource(path, true, program.image, sourceFile, mapper, diagnostics);
  if (!program.source) {
    diagnostics += diagnostics.size() == before
                       ? "kic: no source found for " + path + (sourceFile.empty() ? " beside it" : "") +
                             "; debugging by instructions\n"
                       : "kic: debugging by instructions\n";
    return 0;
  }
  if (names == nullptr) return 0;
  // The names come from compiling the source once more; they are trusted
  // for the very code the source map was checked against, and for no other.
  kic::ReadFailure failure;
  if (const std::optional<std::string> text = kic::ReadSourceText(program.source->path, failure)) {
    try {
      program.built = names(*text);
    } catch (const std::bad_alloc&) {
      program.built.reset();
    }
  }
  if (!program.built || !program.built->compiled || program.built->code != program.source->map.code) {
    program.built.reset();
    diagnostics += "kic: " + program.source->path + " changed while it was read; lines only, no names\n";
  }
  return 0;
}

int OpenProgramInput(const std::string& path, std::string& why) {
  kic::OpenedFile f = kic::OpenFileOrPipe(path, false);
  if (f.fd < 0) why = std::move(f.why);
  return f.fd;
}

}  // namespace kova::debug
