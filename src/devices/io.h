// Device operations on a compilation's context. ReadChar and WriteChar are the
// per-character paths: plain buffers, one BlockIo call per block.
#pragma once

#include "context.h"

namespace kova {

[[noreturn]] void EndRun(Context& c);
[[noreturn]] void RunError(Context& c, int number);

void RefillInput(Context& c);          // the slow side of ReadChar
void FlushOutputBlock(Context& c);     // writes a full OutBuffer
void FlushConsole(Context& c);         // writes ConsoleBuffer out

inline int ReadChar(Context& c, int dev) {
  if (dev == HISTORY_DEV) {
    if (c.HistRead == c.HistWrite) return 26;
    return c.HistoryRing[c.HistRead++];
  }
  if (c.InPos == c.InLength) {
    RefillInput(c);
    if (c.InLength == 0) return 26;  // the physical end, reported once
  }
  return c.InBuffer[c.InPos++];
}

inline void WriteChar(Context& c, int dev, int ch) {
  const auto byte = static_cast<std::uint8_t>(ch);
  switch (dev) {
    case CONSOLE_DEV:
      // A form feed would clear the screen; a line's return is what is left of it.
      c.ConsoleBuffer[c.ConsoleLength++] = byte == 12 ? 13 : byte;
      if (c.ConsoleLength == kConsoleBufferSize) FlushConsole(c);
      return;
    case FILE_DEV:
      c.OutBuffer[c.OutLength++] = byte;
      if (c.OutLength == kBlockSize) FlushOutputBlock(c);
      return;
    case HISTORY_DEV:
      c.HistoryRing[c.HistWrite++] = byte;
      if (c.HistWrite == c.HistOldest) ++c.HistOldest;
      if (c.HistWrite == c.HistRead) ++c.HistRead;
      return;
    default:
      return;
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

}  // namespace kova
