// The driver: banner, tables, files, the main block, the end checks and the
// trailer, in this order; and the exit sequence around it.
#include "driver/driver.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "driver/files.h"
#include "driver/hints.h"
#include "emitter/emitter.h"
#include "frontend/frontend.h"
#include "symbols/symbols.h"

namespace kova {

namespace {

constexpr const char* kProductText = "KOVA COMPILER";
constexpr const char* kVersionText = "  PC KOVATRANS  VER 1.0  2015-12-07 ";

// Deep but legal nesting recurses far; the compilation gets a stack of its
// own that holds kMaxDepth activations even with the sanitizers' larger frames
// (only the pages used are touched). Where the address space is limited, a
// smaller one is taken, and the stack obtained bounds the nesting
// (Context::StackLimit). That stack is mapped whole before the compilation
// starts, so unlike the main stack it cannot fail to grow later.
constexpr std::size_t kCompileStackBytes = std::size_t{512} << 20;
constexpr std::size_t kSmallestCompileStack = std::size_t{64} << 10;
// Kept free below the last nesting activation: the deepest stretch of calls
// between two guards, and the throw of the run-time error.
constexpr std::size_t kStackMargin = std::size_t{256} << 10;
// Taken of the caller's stack when no stack of its own can be had.
[[maybe_unused]] constexpr std::size_t kCallerStackBytes = std::size_t{64} << 10;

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

struct StackJob {
  Context* c;
  FileSetup* files;
  std::size_t stackBytes;
  int status;
};

std::uintptr_t FrameAddress() {
  // The frame address is on the real stack even where the sanitizer keeps
  // locals elsewhere.
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// Below the frame where the compilation starts, `bytes` of stack may be
// used, less a margin for the stretch of calls between two guards, the throw
// of the run-time error, and what the system keeps in the stack's mapping
// (its guard page, the thread's own data). The size is the one asked for:
// asking the system again may need memory that is not there.
std::uintptr_t StackLimitBelow(std::uintptr_t start, std::size_t bytes) {
  const std::size_t margin = std::min(kStackMargin, bytes / 4);
  return start > bytes ? start - bytes + margin : margin;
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

void RunJob(StackJob& job) {
  try {
    Compile(*job.c, *job.files);
  } catch (const RunEnd&) {
    // Error and the run-time errors land here with their report written.
  } catch (const std::bad_alloc&) {
    // The system's memory ran out (under a limit on the address space): the
    // same run-time error as when the pool does.
    try {
      RunError(*job.c, RTE_OUT_OF_MEMORY);
    } catch (const RunEnd&) {
    }
  }
  if (job.c->Observer != nullptr) TellFinished(*job.c);
  job.status = ExitSequence(*job.c);
}

void RunJobOnItsStack(StackJob& job) {
  job.c->StackLimit = StackLimitBelow(FrameAddress(), job.stackBytes);
  RunJob(job);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__EMSCRIPTEN__)
#define KOVA_COMPILE_ON_A_THREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVA_COMPILE_ON_A_THREAD 1
#endif
#endif

#ifdef KOVA_COMPILE_ON_A_THREAD
// The address sanitizer warns on every switch of stacks in one thread, so
// there the compilation gets a thread of its own (a browser has neither).
void* RunJobThread(void* arg) {
  RunJobOnItsStack(*static_cast<StackJob*>(arg));
  return nullptr;
}

bool RunOnStackOf(StackJob& job) {
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool started = pthread_attr_setstacksize(&attr, job.stackBytes) == 0 &&
                       pthread_create(&thread, &attr, RunJobThread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}
#else
// The same thread switches to a mapped stack and back: starting a thread,
// and waking the caller when it ends, takes longer than compiling a small
// program.
// The job of the stack being started: makecontext passes only ints.
thread_local StackJob* tSwitchedJob = nullptr;

void RunSwitchedJob() {
  RunJobOnItsStack(*tSwitchedJob);
  // Returning resumes the caller through uc_link.
}

bool RunOnStackOf(StackJob& job) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* base = ::mmap(nullptr, job.stackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return false;
  // The lowest page stays unmapped for use: running past the stack faults
  // rather than writing into whatever lies below.
  ucontext_t caller;
  ucontext_t compile;
  const bool ready = ::mprotect(base, page, PROT_NONE) == 0 && ::getcontext(&compile) == 0;
  if (ready) {
    compile.uc_stack.ss_sp = base;
    compile.uc_stack.ss_size = job.stackBytes;
    compile.uc_link = &caller;
    ::makecontext(&compile, RunSwitchedJob, 0);
    StackJob* outer = tSwitchedJob;
    tSwitchedJob = &job;
    ::swapcontext(&caller, &compile);
    tSwitchedJob = outer;
  }
  ::munmap(base, job.stackBytes);
  return ready;
}
#endif

int RunOnCompileStack(Context& c, FileSetup& files) {
  StackJob job{&c, &files, 0, 0};
  for (job.stackBytes = kCompileStackBytes; job.stackBytes >= kSmallestCompileStack;
       job.stackBytes /= 2) {
    if (RunOnStackOf(job)) return job.status;
  }
  // Not even the smallest stack could be mapped, so the caller's stack has no
  // room to grow either: only a little more of it than is in use is taken.
#ifndef __EMSCRIPTEN__
  c.StackLimit = StackLimitBelow(FrameAddress(), kCallerStackBytes);
#endif  // in a browser there are no threads, and kMaxDepth fits the engine's stack
  RunJob(job);
  return job.status;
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
  int status = RunOnCompileStack(*c, *files);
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
  result.status = RunOnCompileStack(*c, files);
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
