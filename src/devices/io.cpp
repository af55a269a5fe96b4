// The slow sides of the devices, the pool and the exit sequence.
#include "devices/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace kova {

long FdBlockIo::Read(std::span<std::uint8_t> into) {
  for (;;) {
    ssize_t n = ::read(fd_, into.data(), into.size());
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
}

bool FdBlockIo::Write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;  // a write that stores nothing is a full device
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

long MemoryBlockIo::Read(std::span<std::uint8_t> into) {
  std::size_t n = std::min(into.size(), data.size() - read);
  std::memcpy(into.data(), data.data() + read, n);
  read += n;
  return static_cast<long>(n);
}

bool MemoryBlockIo::Write(std::span<const std::uint8_t> bytes) {
  if (failWrites) return false;
  data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

void NestingTooDeep(Context& c) {
  c.RunErrorAt = c.TokenStart;
  RunError(c, RTE_OUT_OF_MEMORY, "nesting too deep");
}

void EndRun(Context&) { throw RunEnd{}; }

void RunError(Context& c, int number) {
  // The blocks held back count as written before this, block by block;
  // when that fails, the run ends with the write's error instead.
  if (!c.CodeFailed) SyncCode(c);
  c.RunErrorNumber = number;
  EndRun(c);
}

void RunError(Context& c, int number, std::string detail, int error) {
  // The first failure is the one the run ended with.
  if (c.RunErrorDetail.empty()) {
    c.RunErrorDetail = std::move(detail);
    if (error != 0) c.RunErrorDetail += ": " + std::error_code(error, std::generic_category()).message();
  }
  RunError(c, number);
}

void SyncEcho(Context& c) {
  const std::uint8_t* from = c.InBuffer + c.EchoFrom;
  int length = c.InPos - c.EchoFrom;
  c.EchoFrom = c.InPos;
  if (c.EchoDev == HISTORY_DEV) {
    // The ring keeps the last 255 characters; older ones would be dropped.
    if (length > kHistorySize) {
      from += length - kHistorySize;
      length = kHistorySize;
    }
    for (int i = 0; i < length; ++i) WriteHistory(c, from[i]);
  } else if (c.EchoDev == CONSOLE_DEV) {
    for (int i = 0; i < length; ++i) WriteConsole(c, from[i]);
  }
}

void RefillInput(Context& c) {
  SyncEcho(c);
  // The block goes; its line ends are counted first. An error may still name
  // the current token, which can begin in it.
  if (!c.InAtEnd)
    c.Lines.Consume({reinterpret_cast<const char*>(c.InBuffer), static_cast<std::size_t>(c.InLength)},
                    c.TokenStart);
  c.InBase += c.InLength;
  c.InPos = c.InLength = c.EchoFrom = 0;
  // Reading on after the end was delivered is an I/O error.
  if (c.InAtEnd || c.SourceIo == nullptr) RunError(c, RTE_IO, "read past the end of " + c.SourceName);
  long n = c.SourceIo->Read(std::span<std::uint8_t>(c.InBuffer, kInBufferSize));
  if (n < 0) RunError(c, RTE_IO, "cannot read " + c.SourceName, c.SourceIo->LastError());
  if (n == 0) {
    // The end reads as one 26, which is echoed like any character.
    c.InAtEnd = true;
    c.InBuffer[0] = 26;
    n = 1;
  }
  c.InLength = static_cast<int>(n);
  c.InBuffer[n] = 26;  // the scanners' sentinel: no token's character
  // What a scan of sixteen bytes may see beyond it is never used, but set.
  std::memset(c.InBuffer + n + 1, 0, kInBufferPad - 1);
}

SourcePosition InputPosition(const Context& c, std::int64_t offset) {
  // At the end the buffer holds the 26 that stands for it, no source byte.
  std::size_t known = c.InAtEnd ? 0 : static_cast<std::size_t>(c.InLength);
  return c.Lines.At(offset, {reinterpret_cast<const char*>(c.InBuffer), known});
}

void FlushOutputBlock(Context& c) {
  int length = c.OutLength;
  c.OutLength = 0;
  if (length == 0) return;
  if (c.CodeFailed || c.CodeIo == nullptr ||
      !c.CodeIo->Write(std::span<const std::uint8_t>(c.OutBuffer, length))) {
    c.CodeFailed = true;
    RunError(c, RTE_IO, "cannot write " + c.CodeName, c.CodeIo ? c.CodeIo->LastError() : 0);
  }
}

void SyncCode(Context& c) {
  int whole = c.OutLength / kBlockSize * kBlockSize;
  if (whole == 0) return;
  int rest = c.OutLength - whole;
  c.OutLength = whole;
  FlushOutputBlock(c);
  std::memmove(c.OutBuffer, c.OutBuffer + whole, static_cast<std::size_t>(rest));
  c.OutLength = rest;
}

void FlushConsole(Context& c) {
  int length = c.ConsoleLength;
  c.ConsoleLength = 0;
  if (c.ConsoleFailed || length == 0) return;
  if (c.ConsoleIo == nullptr ||
      !c.ConsoleIo->Write(std::span<const std::uint8_t>(c.ConsoleBuffer, length))) {
    c.ConsoleFailed = true;
    RunError(c, RTE_IO, "cannot write standard output", c.ConsoleIo ? c.ConsoleIo->LastError() : 0);
  }
}

void WriteNewline(Context& c, int dev) {
  WriteChar(c, dev, 13);
  WriteChar(c, dev, 10);
}

void WriteText(Context& c, int dev, const char* text) {
  for (; *text != '\0'; ++text) WriteChar(c, dev, static_cast<unsigned char>(*text));
}

void WriteInt(Context& c, int dev, Word n) {
  int value = n;
  if (value < 0) {
    WriteChar(c, dev, '-');
    value = -value;  // -32768 is fine in int
  }
  char digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) WriteChar(c, dev, digits[--count]);
}

void OpenInput(Context& c, int dev) {
  if (dev == HISTORY_DEV) {
    SyncEcho(c);
    c.HistRead = c.HistOldest;
  } else if (dev == FILE_DEV) {
    // The source is read from its start: a fresh file needs no rewind.
    c.InBase = 0;
    c.InPos = c.InLength = c.EchoFrom = 0;
    c.InBuffer[0] = 26;
    std::memset(c.InBuffer + 1, 0, kInBufferPad - 1);
    c.InAtEnd = false;
    c.Lines = LineCounter();
  }
}

void OpenOutput(Context& c, int dev) {
  if (dev == HISTORY_DEV) {
    c.HistWrite = c.HistOldest = c.HistRead = 0;
  } else if (dev == FILE_DEV) {
    c.OutLength = 0;
    bool blockByBlock = c.EchoDev == CONSOLE_DEV || c.Reference;
    c.OutLimit = blockByBlock ? kBlockSize : kOutBufferSize;
    c.EmitLimit = 0;
  }
}

void CloseDevice(Context& c, int dev) {
  if (dev != FILE_DEV || c.OutLength == 0) return;
  FlushOutputBlock(c);
}

void* ReserveMemory(Context& c, int bytes) {
  int start = (c.PoolUsed + 1) & ~1;  // words stay aligned
  if (bytes < 0 || start + bytes > kPoolSize)
    RunError(c, RTE_OUT_OF_MEMORY, "working memory exhausted");
  c.PoolUsed = start + bytes;
  return c.Pool + start;
}

namespace {

const char* const kRunErrorMessages[] = {
    "", ": DIV BY 0 ", ": OUT OF MEMORY ", ": I/O ERROR ",
};

}  // namespace

int ExitSequence(Context& c) {
  try {
    SyncEcho(c);
    if (c.RunErrorNumber != 0) {
      WriteChar(c, CONSOLE_DEV, 7);
      WriteNewline(c, CONSOLE_DEV);
      WriteText(c, CONSOLE_DEV, "ERROR ");
      WriteInt(c, CONSOLE_DEV, static_cast<Word>(c.RunErrorNumber));
      WriteText(c, CONSOLE_DEV, kRunErrorMessages[c.RunErrorNumber]);
      WriteNewline(c, CONSOLE_DEV);
    }
    FlushConsole(c);
  } catch (const RunEnd&) {
    // The console itself failed: the status says so.
  }
  if (c.RunErrorNumber != 0) return c.RunErrorNumber;
  return c.CompileFailed ? 4 : 0;
}

int ReportWithoutContext(BlockIo& console, int number) {
  // "ERROR " and one digit: the numbers are 1 to 3.
  char text[64] = "\a\r\nERROR ";
  std::size_t length = std::strlen(text);
  text[length++] = static_cast<char>('0' + number);
  const char* message = kRunErrorMessages[number];
  const std::size_t messageLength = std::strlen(message);
  std::memcpy(text + length, message, messageLength);
  length += messageLength;
  text[length++] = '\r';
  text[length++] = '\n';
  console.Write({reinterpret_cast<const std::uint8_t*>(text), length});
  return number;
}

}  // namespace kova
