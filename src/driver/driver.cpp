// The driver: banner, tables, files, the main block, the end checks and the
// trailer, in this order; and the exit sequence around it.
#include "driver/driver.h"

#include <pthread.h>

#include <memory>
#include <string>

#include "driver/files.h"
#include "emitter/emitter.h"
#include "frontend/frontend.h"
#include "symbols/observer.h"
#include "symbols/symbols.h"

namespace kova {

namespace {

constexpr const char* kProductText = "KOVA COMPILER";
constexpr const char* kVersionText = "  PC KOVATRANS  VER 1.0  2015-12-07 ";

// Deep but legal nesting recurses far; the compilation gets a stack of its
// own that holds kMaxDepth activations even with the sanitizers' larger frames.
constexpr std::size_t kCompileStackBytes = std::size_t{512} << 20;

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

  WriteChar(c, c.CodeDev, '$');
  SyncCode(c);
  SyncEcho(c);
  WriteNewline(c, CONSOLE_DEV);
  WriteText(c, CONSOLE_DEV, "PROGRAM LENGTH: ");
  WriteInt(c, CONSOLE_DEV, static_cast<Word>(c.Loc + 1));
  WriteNewline(c, CONSOLE_DEV);
  CloseDevice(c, c.EchoDev);
  WriteChar(c, c.CodeDev, 26);
  CloseDevice(c, c.CodeDev);
  files.Close(c);
}

struct StackJob {
  Context* c;
  FileSetup* files;
  int status;
};

void RunJob(StackJob& job) {
  try {
    Compile(*job.c, *job.files);
  } catch (const RunEnd&) {
    // Error and the run-time errors land here with their report written.
  }
  if (job.c->Symbols != nullptr) job.c->Symbols->Finished(*job.c);
  job.status = ExitSequence(*job.c);
}

void* RunJobThread(void* arg) {
  RunJob(*static_cast<StackJob*>(arg));
  return nullptr;
}

int RunOnCompileStack(Context& c, FileSetup& files) {
  StackJob job{&c, &files, 0};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setstacksize(&attr, kCompileStackBytes) == 0 &&
                 pthread_create(&thread, &attr, RunJobThread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (started) {
    pthread_join(thread, nullptr);
  } else {
    RunJob(job);  // the bound still holds; only the margin is smaller
  }
  return job.status;
}

std::string PositionText(const Context& c, std::int64_t offset) {
  SourcePosition pos = InputPosition(c, offset);
  return c.SourceName + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column);
}

// "NAME.KOV:12:7: error: ; EXPECTED (error 41)" for a compile error, in the
// form editors read; "kova: cannot open NAME.KOV: reason" for a run-time
// error. Empty after a run without failure.
std::string Diagnostics(const Context& c) {
  if (c.RunErrorNumber != 0) {
    std::string detail = c.RunErrorDetail;
    if (detail.empty()) detail = c.RunErrorNumber == RTE_DIV_BY_0 ? "division fault" : "run-time error";
    if (c.RunErrorAt >= 0) detail += " at " + PositionText(c, c.RunErrorAt);
    return "kova: " + detail + "\n";
  }
  if (c.CompileFailed) {
    return PositionText(c, c.ErrorOffset) + ": error: " + MessageText(c.ErrorNumber) +
           " (error " + std::to_string(c.ErrorNumber) + ")\n";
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

int RunCompiler(std::span<const std::string_view> args, BlockIo& console, BlockIo* errors,
                bool referenceLexer) {
  auto c = NewContext();
  c->ConsoleIo = &console;
  c->ReferenceLexer = referenceLexer;
  c->ReferenceEmitter = referenceLexer;
  CommandLineFiles files(args);
  int status = RunOnCompileStack(*c, files);
  std::string line = Diagnostics(*c);
  // Standard error is a help beside the designed report: its failure changes
  // nothing.
  if (errors != nullptr && !line.empty())
    errors->Write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  return status;
}

namespace {

MemoryCompile CompileWith(std::string_view source, bool listing, bool referenceLexer,
                          EmitObserver* observer, SymbolObserver* symbols = nullptr) {
  auto c = NewContext();
  c->Observer = observer;
  c->Symbols = symbols;
  MemoryBlockIo console;
  c->ConsoleIo = &console;
  c->ReferenceLexer = referenceLexer;
  c->ReferenceEmitter = referenceLexer;
  MemoryFiles files(source, listing);
  MemoryCompile result;
  result.status = RunOnCompileStack(*c, files);
  result.console = std::move(console.data);
  result.code = files.TakeCode();
  result.diagnostics = Diagnostics(*c);
  return result;
}

}  // namespace

MemoryCompile CompileToMemory(std::string_view source, bool listing, bool referenceLexer) {
  return CompileWith(source, listing, referenceLexer, nullptr);
}

MemoryCompile CompileToMemory(std::string_view source, EmitObserver& observer, bool listing,
                              bool referenceLexer) {
  return CompileWith(source, listing, referenceLexer, &observer);
}

MemoryCompile CompileToMemory(std::string_view source, SymbolObserver& symbols, bool listing,
                              bool referenceLexer) {
  return CompileWith(source, listing, referenceLexer, nullptr, &symbols);
}

}  // namespace kova
