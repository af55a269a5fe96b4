// Where a run's source and code file come from: the command line and real
// files, or memory.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace kova {

class FileSetup {
 public:
  virtual ~FileSetup() = default;
  // Attaches the source and the code file (and may switch the echo to the
  // console); a failure is run-time error 3.
  virtual void Open(Context& c) = 0;
  virtual void Close(Context& c) = 0;
};

// The command line taken apart: the switch letter (0 without one) and the
// names of the two files.
struct CommandLine {
  int switchLetter = 0;
  std::string name;        // the arguments but the switch, joined with blanks
  std::string sourceName;  // with ".KOV" when no extension was given
  std::string codeName;    // the extension replaced by ".KIC"
  bool extensionGiven = false;
};
CommandLine ReadCommandLine(std::span<const std::string_view> args);

// How an existing code file loses its old text. kEmptyAtOpen empties it
// before the first character is compiled. kCutToOneByte keeps only its
// first byte, which the first write covers (and which is cut away if nothing
// is written): the file system then frees no block of a small file, which
// costs more than compiling a small program, and no old text can follow new.
enum class CodeFileEmptying { kCutToOneByte, kEmptyAtOpen };

class CommandLineFiles final : public FileSetup {
 public:
  // `listing` lists the source as a "/L" among `args` does.
  explicit CommandLineFiles(std::span<const std::string_view> args,
                            CodeFileEmptying emptying = CodeFileEmptying::kCutToOneByte,
                            bool listing = false);
  ~CommandLineFiles() override;
  void Open(Context& c) override;
  void Close(Context& c) override;

 private:
  // After the run: the old first byte goes if nothing covered it.
  bool DropKeptByte();

  CommandLine line_;
  CodeFileEmptying emptying_;
  bool listing_;
  bool keptByte_ = false;
  int sourceFd_ = -1;
  int codeFd_ = -1;
  std::optional<FdBlockIo> source_;
  std::optional<FdBlockIo> code_;
};

}  // namespace kova
