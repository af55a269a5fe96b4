// Device operations on a compilation's context. ReadChar and WriteChar are the
// per-character paths: plain buffers, one BlockIo call per block.
//
// Every byte taken from the file device's input is echoed to the echo device
// (the history ring, or the console for a listing). The echo is written in
// spans, by SyncEcho, before anything could see it: before the input buffer
// is refilled, before the ring is replayed and before other console output.
#pragma once

#include <cstring>
#include <string>

#include "context.h"
#include "devices/devices.h"

namespace kova {

[[noreturn]] void EndRun(Context& c);
[[noreturn]] void RunError(Context& c, int number);
// The same, with what failed for the line on standard error ("cannot write
// NAME") and the system's error number, if one is known, for its reason.
[[noreturn]] void RunError(Context& c, int number, std::string detail, int error = 0);

void RefillInput(Context& c);       // the slow side of ReadChar
void FlushOutputBlock(Context& c);  // writes the full OutBuffer
// Writes the whole blocks held in OutBuffer, as block-by-block writing would
// have by now; the part of a block stays.
void SyncCode(Context& c);
void FlushConsole(Context& c);      // writes ConsoleBuffer out
void SyncEcho(Context& c);
// The line and column of a source offset at or after the current token's
// start (as Error and the nesting bound record them), without the source
// held whole: the blocks already read were counted as they went.
SourcePosition InputPosition(const Context& c, std::int64_t offset);

inline int ReadChar(Context& c, int dev) {
  if (dev == HISTORY_DEV) {
    if (c.HistRead == c.HistWrite) return 26;
    return c.HistoryRing[c.HistRead++];
  }
  if (c.InPos == c.InLength) RefillInput(c);
  return c.InBuffer[c.InPos++];
}

// In-place access to the buffers of the source and code devices, for the
// scanners and writers that work on many characters at once (the lexer's
// names, numbers and blanks, Emit's whole instructions) instead of one call
// per character. The fields stay the device layer's.
//
// The code: CodeAhead(c) is where the next byte goes; CodeFits(c, n) tells
// whether n bytes go in and leave the block short of full (a full block is
// written out at once, so a writer that would fill it goes through
// WriteCode); CodeWritten(c, n) keeps the n bytes put there.
inline std::uint8_t* CodeAhead(Context& c) { return c.OutBuffer + c.OutLength; }
inline bool CodeFits(const Context& c, int n) { return c.OutLength + n < c.OutLimit; }
inline void CodeWritten(Context& c, int n) { c.OutLength += n; }

inline void WriteCode(Context& c, int ch) {
  c.OutBuffer[c.OutLength++] = static_cast<std::uint8_t>(ch);
  if (c.OutLength == c.OutLimit) FlushOutputBlock(c);
}

// Several code characters at once; the block boundary still falls where
// character-by-character writing would put it.
inline void WriteCodeText(Context& c, const char* text, int length) {
  if (CodeFits(c, length)) {
    std::memcpy(CodeAhead(c), text, static_cast<std::size_t>(length));
    CodeWritten(c, length);
    return;
  }
  for (int i = 0; i < length; ++i) WriteCode(c, text[i]);
}

// The source: SourceBytes(c) holds the bytes read from the file, from the
// next one not yet taken (SourcePos) to the end of what was read
// (SourceEnd), where a 26 lies, so that a scan of a class without 26 stops
// there by itself. TakeSourceTo(c, pos) takes the bytes before pos.
inline const std::uint8_t* SourceBytes(const Context& c) { return c.InBuffer; }
// One of them; indexing the buffer itself lets the compiler see that the
// byte is not another field of the context.
inline int SourceByte(const Context& c, int pos) { return c.InBuffer[pos]; }
inline int SourcePos(const Context& c) { return c.InPos; }
inline int SourceEnd(const Context& c) { return c.InLength; }
inline void TakeSourceTo(Context& c, int pos) { c.InPos = pos; }
// The source offset of the next byte not yet taken.
inline std::int64_t SourceOffset(const Context& c) { return c.InBase + c.InPos; }
// Every byte of the file has been taken.
inline bool SourceDrained(const Context& c) { return c.InAtEnd && c.InPos == c.InLength; }

inline void WriteConsole(Context& c, int ch) {
  // A form feed would clear the screen; a line's return is what is left of it.
  c.ConsoleBuffer[c.ConsoleLength++] = static_cast<std::uint8_t>(ch == 12 ? 13 : ch);
  if (c.ConsoleLength == kConsoleBufferSize) FlushConsole(c);
}

inline void WriteHistory(Context& c, int ch) {
  c.HistoryRing[c.HistWrite++] = static_cast<std::uint8_t>(ch);
  if (c.HistWrite == c.HistOldest) ++c.HistOldest;
  if (c.HistWrite == c.HistRead) ++c.HistRead;
}

inline void WriteChar(Context& c, int dev, int ch) {
  switch (dev) {
    case CONSOLE_DEV: return WriteConsole(c, ch);
    case FILE_DEV: return WriteCode(c, ch);
    case HISTORY_DEV: return WriteHistory(c, ch);
    default: return;
  }
}

void WriteNewline(Context& c, int dev);
// Texts of the compiler are plain strings here; the last character ends them.
void WriteText(Context& c, int dev, const char* text);
void WriteInt(Context& c, int dev, Word n);
void OpenInput(Context& c, int dev);
void OpenOutput(Context& c, int dev);
void CloseDevice(Context& c, int dev);

// The working-memory pool: storage lives for the whole run.
void* ReserveMemory(Context& c, int bytes);

template <typename T>
T* ReserveArray(Context& c, int count) {
  void* raw = ReserveMemory(c, count * static_cast<int>(sizeof(T)));
  T* first = static_cast<T*>(raw);
  for (int i = 0; i < count; ++i) new (first + i) T();
  return first;
}

// After the driver or EndRun: the run-time report, the console flushed, the
// exit status.
int ExitSequence(Context& c);

// The run-time report of error `number` straight to `console`, for a run
// that has no context to report through (its memory could not be had). It
// allocates nothing. Gives `number`, the exit status.
int ReportWithoutContext(BlockIo& console, int number);

}  // namespace kova
