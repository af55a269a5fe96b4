// The state of one compilation. Every shared variable of the compiler lives
// here under its own name, so a process can run many compilations.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compile_observer.h"
#include "device_numbers.h"
#include "source_position.h"

namespace kova {

class BlockIo;  // devices/devices.h

using Word = std::int16_t;  // the language's values; C++20 defines the wrap

// Thrown by EndRun only; the context says why the run ended.
struct RunEnd {};

// The code file is made of 1024-byte blocks: after an error it keeps only
// the whole blocks written, and a failing device stops the run at the block
// that fails. Whole blocks are held back and written many at once, but never
// past a moment when anything could tell: the console's next output, an error
// or the end (SyncCode). With the listing on the console, or through the
// reference path, each block goes out as it fills. The source is read in
// larger pieces, which nothing can tell apart.
inline constexpr int kBlockSize = 1024;
inline constexpr int kInBufferSize = 64 * kBlockSize;
inline constexpr int kInBufferPad = 16;  // the sentinel and fifteen bytes after it
inline constexpr int kOutBufferSize = 64 * kBlockSize;
inline constexpr int kHistorySize = 255;
inline constexpr int kPoolSize = 58 * 1024; // working memory left beside the program
inline constexpr int kConsoleBufferSize = 4096;
inline constexpr int kMaxSymbols = 1000;
inline constexpr int kBuckets = 256;
inline constexpr int kMaxQuits = 100;
inline constexpr int kNameLength = 16;
// Recursion of statements, expressions, tables and directives is bounded so a
// hostile nesting ends with "out of memory" instead of a stack overflow. The
// driver gives the compilation a stack that holds this depth even in the
// sanitizer build when the system lets it; where it cannot, the stack left
// bounds the depth too (Context::StackLimit).
#ifdef __EMSCRIPTEN__
// In a browser there is no such stack: WebAssembly gets the engine's own, and
// a worker's holds some 1600 levels of parentheses in Chromium. Half of that
// leaves room for other engines.
inline constexpr int kMaxDepth = 800;
#else
inline constexpr int kMaxDepth = 20000;
#endif

struct TableEntry {
  Word value;
  bool isAddress;
};

// A procedure whose block is being compiled and has not yet decided whether
// it keeps a frame; a call with a frame compiled meanwhile makes it keep one.
struct OpenProc {
  int slot;
  bool calledWithFrame;
};

class OpenList;

struct Context {
  // A fresh context holds no source yet, only the sentinel (see InBuffer).
  Context() {
    InBuffer[0] = 26;
    std::memset(InBuffer + 1, 0, kInBufferPad - 1);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Device layer.
  BlockIo* ConsoleIo = nullptr;
  BlockIo* SourceIo = nullptr;
  BlockIo* CodeIo = nullptr;
  std::uint8_t ConsoleBuffer[kConsoleBufferSize];
  int ConsoleLength = 0;
  bool ConsoleFailed = false;
  // InBuffer[InLength] holds a 26, so that a scan of blanks, letters or
  // digits stops at the end of what was read without a test of its own; the
  // bytes after it let a scan look at sixteen bytes at a time from any byte
  // up to the 26.
  std::uint8_t InBuffer[kInBufferSize + kInBufferPad];
  std::int64_t InBase = 0;  // source offset of InBuffer[0]
  int InPos = 0;
  int InLength = 0;
  int EchoFrom = 0;      // InBuffer[EchoFrom, InPos) is read but not yet echoed
  bool InAtEnd = false;  // the physical end of the file has been delivered
  LineCounter Lines;     // line ends of the blocks read before InBuffer's
  std::uint8_t OutBuffer[kOutBufferSize];
  int OutLength = 0;
  int OutLimit = kBlockSize;  // OutBuffer is written out when it holds this much
  // Emit puts an instruction straight into OutBuffer while OutLength is below
  // this; 0 leaves the next one to the emitter's other way, which sets it.
  int EmitLimit = 0;
  bool CodeFailed = false;  // a write of the code file failed
  std::uint8_t HistoryRing[256];
  std::uint8_t HistWrite = 0;
  std::uint8_t HistOldest = 0;
  std::uint8_t HistRead = 0;
  int RunErrorNumber = 0;
  std::string RunErrorDetail;    // what failed, for standard error
  std::int64_t RunErrorAt = -1;  // a source offset the failure names, or -1
  bool CompileFailed = false;  // Error ended the run
  int ErrorNumber = 0;           // the compile error's number, when one ended the run
  std::int64_t ErrorOffset = 0;  // where it was found, as a source offset
  alignas(16) std::uint8_t Pool[kPoolSize];
  int PoolUsed = 0;

  // The reference switch (CompileOptions::reference, KOVA_REFERENCE=1). It
  // selects, for the whole run, the slower forms that the fast ones must
  // equal byte for byte: the reference reader and lexer, one character at a
  // time through NextChar; expressions through the ladder of one procedure
  // per level instead of the climb by precedence; the reference emitter, one
  // character at a time through the device, each block written as it fills;
  // and the command line's code file emptied when it is opened instead of
  // cut to its first byte (driver/files.h).
  bool Reference = false;

  // Driver.
  std::string SourceName = "NAME.KOV";  // as opened, for messages
  std::string CodeName = "NAME.KIC";
  int DevTable[3] = {FILE_DEV, HISTORY_DEV, FILE_DEV};
  int CodeDev = FILE_DEV;
  int EchoDev = HISTORY_DEV;
  int SourceDev = FILE_DEV;

  // Source reader and lexer.
  int CurChar = 0;
  Word FoldCase = 0;
  unsigned ReaderMask = 1;  // the character classes NextChar cannot pass through
  std::int64_t TokenStart = 0;  // source offset of the current token's first byte
  std::int64_t PrevTokenStart = 0;  // the same for the token before it
  int TokenClass = 0;
  int TokenCode = 0;  // 16-bit code, kept as 0..65535
  Word TokenValue = 0;
  char* NameBuf = nullptr;
  int NameHash = 0;
  Word CondFlag = -1;
  Word StrMode = -1;

  // Emitter.
  std::uint16_t Loc = 0;
  std::int32_t LineLoc = -1;  // -1 until the first address record

  // Symbol table, taken from the pool.
  std::uint8_t* SymNames = nullptr;
  std::uint8_t* SymKinds = nullptr;
  Word* SymValues = nullptr;
  std::uint8_t* SymLevels = nullptr;
  Word* SymLinks = nullptr;
  Word* SymBuckets = nullptr;
  Word* QuitStack = nullptr;
  int SymCount = 0;
  int SymKind = 0;
  int SymLevel = 0;
  Word SymValue = 0;
  int SymIndex = 0;

  // Blocks and statements.
  int Level = 0;
  bool FramelessFlag = false;
  int HeldCount = 0;
  int QuitCount = 0;
  // The statement just compiled never ends normally: on every path it
  // returns, ends the run or quits, or it loops for ever. The code does not
  // depend on it; the observer hears of code that cannot run.
  bool NoWayOn = false;

  // C++ additions.
  // Tools only: told what is compiled from where. Null in a normal run, and
  // every call site only tests the pointer.
  CompileObserver* Observer = nullptr;
  int Depth = 0;
  // The lowest stack address a nesting activation may start below, leaving
  // room for the deepest stretch between two guards and for the error's
  // unwinding; 0 when the stack is not known.
  std::uintptr_t StackLimit = 0;
  std::vector<TableEntry> TableItems;  // items of the open tables, innermost last
  std::vector<OpenProc> OpenProcs;     // at most one per level

  // Where the things began that may still be open when the source ends, for
  // the note after an error found there (frontend/notes.cpp). Their places
  // are watched in Lines, since their blocks may be gone by then.
  OpenList* OpenLists = nullptr;   // the innermost statement list being compiled
  std::int64_t CommentStart = -1;  // the latest comment's first backslash
  bool CommentOpen = false;        // it ended at a line end or at the end, not at a backslash
  std::int64_t FoldStart = -1;     // the apostrophe that turned case folding on
  std::int64_t SkipStart = -1;     // the "con" whose value 0 started the skipping, while it goes on
  std::int64_t TableStart = -1;    // the "[" of the innermost constant table being read, or -1
  // The note Error wrote, if any: where the cause began and what it is. The
  // text has room of its own: an error allocates nothing.
  std::int64_t NoteOffset = -1;
  SourcePosition NotePosition;
  char NoteText[48] = {};
};

// A fresh context. Its buffers and the pool are left as they come: each byte
// is written before it is read, and zeroing some 190 KB would be half the
// work of compiling a small program. Every other member has its initializer.
inline std::unique_ptr<Context> NewContext() { return std::unique_ptr<Context>(new Context); }

[[noreturn]] void NestingTooDeep(Context& c);

// Raises the nesting depth for one recursive activation; past the bound, or
// when the stack has not room for another one, the run ends with run-time
// error 2. Inline: every expression takes one.
class DepthGuard {
 public:
  explicit DepthGuard(Context& c) : c_(c) {
    // The frame address, not a local's: the sanitizer may keep locals apart.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (++c_.Depth > kMaxDepth || here < c_.StackLimit) [[unlikely]] NestingTooDeep(c_);
  }
  ~DepthGuard() { --c_.Depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  Context& c_;
};

}  // namespace kova
