// The driver: banner, tables, files, the main block, the end checks and the
// trailer, in this order; and the exit sequence around it.
#include "driver/driver.h"

#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "driver/compile_stack.h"
#include "driver/files.h"
#include "driver/hints.h"
#include "emitter/emitter.h"
#include "frontend/frontend.h"
#include "symbols/symbols.h"

namespace kova {

namespace {

constexpr const char* kProductText = "KOVA COMPILER";
constexpr const char* kVersionText = "  PC KOVATRANS  VER 1.0  2015-12-07 ";

void AllocateTables(Context& c) {
  c.NameBuf = ReserveArray<char>(c, kNameLength);
  c.SymNames = ReserveArray<std::uint8_t>(c, kNameLength * kMaxSymbols);
  c.SymKinds = ReserveArray<std::uint8_t>(c, kMaxSymbols);
  c.SymValues = ReserveArray<Word>(c, kMaxSymbols);
  c.SymLevels = ReserveArray<std::uint8_t>(c, kMaxSymbols);
  c.SymLinks = ReserveArray<Word>(c, kMaxSymbols);
  c.SymBuckets = ReserveArray<Word>(c, kBuckets);
  c.QuitStack = ReserveArray<Word>(c, kMaxQuits);
}

void Compile(Context& c, FileSetup& files) {
  OpenInput(c, CONSOLE_DEV);
  OpenOutput(c, CONSOLE_DEV);
  WriteNewline(c, CONSOLE_DEV);
  WriteText(c, CONSOLE_DEV, kProductText);
  WriteText(c, CONSOLE_DEV, kVersionText);
  AllocateTables(c);
  c.DevTable[0] = FILE_DEV;
  c.DevTable[1] = HISTORY_DEV;
  c.DevTable[2] = FILE_DEV;
  files.Open(c);
  c.CodeDev = c.DevTable[0];
  c.EchoDev = c.DevTable[1];
  c.SourceDev = c.DevTable[2];
  OpenOutput(c, c.CodeDev);
  OpenOutput(c, c.EchoDev);
  OpenInput(c, c.SourceDev);

  c.FoldCase = 0;
  c.ReaderMask = ReaderMaskFor(c);
  c.Loc = 0;
  c.Level = 0;
  c.LineLoc = -1;
  c.HeldCount = 0;
  c.SymCount = 0;
  c.QuitCount = 0;
  for (int i = 0; i < kBuckets; ++i) c.SymBuckets[i] = -1;
  c.CondFlag = -1;
  c.StrMode = -1;

  NextChar(c);
  NextToken(c);
  c.FramelessFlag = false;
  for (int i = 0; i < kNameLength; ++i) c.NameBuf[i] = ' ';

  Block(c, 0, true);

  // Only one ";" may follow the main program.
  if (c.TokenCode == ';') NextToken(c);
  if (c.TokenCode != TOK_EOF) Error(c, 61);

  WriteChar(c, c.CodeDev, kEndMark);
  SyncCode(c);
  SyncEcho(c);
  WriteNewline(c, CONSOLE_DEV);
  WriteText(c, CONSOLE_DEV, "PROGRAM LENGTH: ");
  WriteInt(c, CONSOLE_DEV, static_cast<Word>(c.Loc + 1));
  WriteNewline(c, CONSOLE_DEV);
  CloseDevice(c, c.EchoDev);
  WriteChar(c, c.CodeDev, kEndOfFile);
  CloseDevice(c, c.CodeDev);
  files.Close(c);
}

// The names still in the table leave it with the run; then the run's end.
void TellFinished(Context& c) {
  TellSymbolsClosed(c, 0, kNoOrigin);
  CompileEnd end;
  end.codeEnd = c.Loc;
  if (c.RunErrorNumber != 0) {
    end.runError = c.RunErrorNumber;
    end.runErrorOffset = c.RunErrorAt >= 0 ? c.RunErrorAt : CurrentOffset(c);
  } else if (c.CompileFailed) {
    end.errorNumber = c.ErrorNumber;
    end.errorOffset = c.ErrorOffset;
  }
  std::optional<Hint> hint;
  if (c.CompileFailed) {
    if (c.NoteOffset >= 0) {
      end.noteOffset = c.NoteOffset;
      end.note = c.NoteText;
    }
    try {
      hint = FindHint(c);
    } catch (const std::bad_alloc&) {
      // No memory for a hint: the listener hears the error without one.
    }
    if (hint) {
      end.hintOffset = hint->offset;
      end.hint = hint->text;
    }
  }
  c.Observer->Finished(end);
}

// The compilation and what follows it, on the compile stack: the errors that
// end the run are caught here, and the exit sequence gives the status.
int RunJob(Context& c, FileSetup& files) {
  try {
    Compile(c, files);
  } catch (const RunEnd&) {
    // Error and the run-time errors land here with their report written.
  } catch (const std::bad_alloc&) {
    // The system's memory ran out (under a limit on the address space): the
    // same run-time error as when the pool does.
    try {
      RunError(c, RTE_OUT_OF_MEMORY);
    } catch (const RunEnd&) {
    }
  }
  if (c.Observer != nullptr) TellFinished(c);
  return ExitSequence(c);
}

int RunOnItsStack(Context& c, FileSetup& files) {
  int status = 0;
  RunOnCompileStack(c, [&](Context& context) { status = RunJob(context, files); });
  return status;
}

std::string PositionText(const Context& c, SourcePosition pos) {
  return c.SourceName + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column);
}

std::string PositionText(const Context& c, std::int64_t offset) {
  return PositionText(c, InputPosition(c, offset));
}

// "NAME.KOV:12:7: error: ; EXPECTED (error 41)" for a compile error, in the
// form editors read, and after it, as compilers write them, a note on where
// what the end of the source left open began and a hint on a habit of
// another language that the source shows there; "kova: cannot open
// NAME.KOV: reason" for a run-time error. Empty after a run without failure.
std::string Diagnostics(const Context& c) {
  if (c.RunErrorNumber != 0) {
    std::string detail = c.RunErrorDetail;
    if (detail.empty()) detail = c.RunErrorNumber == RTE_DIV_BY_0 ? "division fault" : "run-time error";
    if (c.RunErrorAt >= 0) detail += " at " + PositionText(c, c.RunErrorAt);
    return "kova: " + detail + "\n";
  }
  if (c.CompileFailed) {
    std::string lines = PositionText(c, c.ErrorOffset) + ": error: " + MessageText(c.ErrorNumber) +
                        " (error " + std::to_string(c.ErrorNumber) + ")\n";
    if (c.NoteOffset >= 0) lines += PositionText(c, c.NotePosition) + ": note: " + c.NoteText + "\n";
    if (const std::optional<Hint> hint = FindHint(c))
      lines += PositionText(c, hint->offset) + ": hint: " + hint->text + "\n";
    return lines;
  }
  return {};
}

class MemoryFiles final : public FileSetup {
 public:
  MemoryFiles(std::string_view source, bool listing) : source_(std::string(source)), listing_(listing) {}
  void Open(Context& c) override {
    if (listing_) c.DevTable[1] = CONSOLE_DEV;
    c.SourceIo = &source_;
    c.CodeIo = &code_;
  }
  void Close(Context&) override {}
  std::string TakeCode() { return std::move(code_.data); }

 private:
  MemoryBlockIo source_;
  MemoryBlockIo code_;
  bool listing_;
};

}  // namespace

int NoMemoryForTheRun(BlockIo& console, BlockIo* errors) {
  char banner[80] = "\r\n";
  std::strcat(banner, kProductText);
  std::strcat(banner, kVersionText);
  console.Write({reinterpret_cast<const std::uint8_t*>(banner), std::strlen(banner)});
  const int status = ReportWithoutContext(console, RTE_OUT_OF_MEMORY);
  if (errors != nullptr) {
    constexpr std::string_view kLine = "kova: out of memory before the compilation could start\n";
    errors->Write({reinterpret_cast<const std::uint8_t*>(kLine.data()), kLine.size()});
  }
  return status;
}

int RunCompiler(std::span<const std::string_view> args, BlockIo& console, BlockIo* errors,
                CompileOptions options) {
  // Under a tight limit on the address space the context itself may not fit.
  // It is taken with malloc: there may be no memory to throw an exception
  // either, and even the nothrow form of new throws one inside.
  struct Free {
    void operator()(Context* c) const {
      c->~Context();
      std::free(c);
    }
  };
  void* room = std::malloc(sizeof(Context));
  if (room == nullptr) return NoMemoryForTheRun(console, errors);
  const std::unique_ptr<Context, Free> c(new (room) Context);
  c->ConsoleIo = &console;
  c->Reference = options.reference;
  std::optional<CommandLineFiles> files;
  try {
    files.emplace(args,
                  options.reference ? CodeFileEmptying::kEmptyAtOpen : CodeFileEmptying::kCutToOneByte,
                  options.listing);
  } catch (const std::bad_alloc&) {
    return NoMemoryForTheRun(console, errors);
  }
  int status = RunOnItsStack(*c, *files);
  std::string line;
  try {
    line = Diagnostics(*c);
  } catch (const std::bad_alloc&) {
    // Without memory there is no line; the report on the console stands.
  }
  // Standard error is a help beside the console report: its failure changes
  // nothing.
  if (errors != nullptr && !line.empty())
    errors->Write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  return status;
}

namespace {

MemoryCompile CompileWith(std::string_view source, CompileOptions options,
                          CompileObserver* observer) {
  auto c = NewContext();
  c->Observer = observer;
  MemoryBlockIo console;
  c->ConsoleIo = &console;
  c->Reference = options.reference;
  MemoryFiles files(source, options.listing);
  MemoryCompile result;
  result.status = RunOnItsStack(*c, files);
  result.console = std::move(console.data);
  result.code = files.TakeCode();
  result.diagnostics = Diagnostics(*c);
  return result;
}

}  // namespace

MemoryCompile CompileToMemory(std::string_view source, CompileOptions options) {
  return CompileWith(source, options, nullptr);
}

MemoryCompile CompileToMemory(std::string_view source, CompileObserver& observer,
                              CompileOptions options) {
  return CompileWith(source, options, &observer);
}

}  // namespace kova
