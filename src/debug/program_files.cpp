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

// Loading narrows in stages: the program file, then its source with the line map, then the names.
// Only an unreadable program file or a misplaced `sourceFile` gives a nonzero status; a later
// stage that fails leaves its optional in `program` empty, adds a note and still returns 0.
int LoadDebugProgram(std::string path, const std::string& sourceFile, kova::SourceMapper mapper,
                     DebugInfoBuilder names, kova::SourceCompiler compiler,
                     DebugProgram& program, std::string& diagnostics) {
  kic::ProgramFile file;
  if (const int failed = kic::ReadProgramFile(path, file, compiler, diagnostics); failed != 0)
    return failed;
  program.path = path;
  program.image = std::move(file.loaded.image);
  // If `diagnostics` has not grown past this size after the lookup, no reason was given yet, so
  // the note below must name the missing source itself.
  const std::size_t before = diagnostics.size();
  if (file.source && !sourceFile.empty()) {
    diagnostics += "kic: " + path + " is a source, its own: --source names the source of a code file\n";
    return kic::kExitUsage;
  }
  program.source = file.source
                       ? kic::MapOwnSource(path, file.text, file.code, mapper, diagnostics)
                       : kic::FindSource(path, true, program.image, sourceFile, mapper, diagnostics);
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
  // A source run is compiled from the text already read.
  kic::ReadFailure failure;
  std::optional<std::string> text;
  if (file.source) text = std::move(file.text);
  else text = kic::ReadSourceText(program.source->path, failure);
  if (text) {
    try {
      program.built = names(*text);
    } catch (const std::bad_alloc&) {
      // Running out of memory here costs only the names; the image and lines already in `program`
      // stay usable.
      program.built.reset();
    }
  }
  // An unread text also ends here, with `built` empty. The emptiness test must come first, as the
  // others dereference it.
  if (!program.built || !program.built->compiled || program.built->code != program.source->map.code) {
    program.built.reset();
    diagnostics += "kic: " + program.source->path + " changed while it was read; lines only, no names\n";
  }
  return 0;
}

int OpenProgramInput(const std::string& path, std::string& why) {
  kic::OpenedFile f = kic::OpenFileOrPipe(path, false);
  // Success leaves `why` untouched, so callers must test the descriptor, not the message.
  if (f.fd < 0) why = std::move(f.why);
  return f.fd;
}

}  // namespace kova::debug
