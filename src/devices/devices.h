// The device layer: numbered character devices (console, file device,
// history ring), the file services, the working-memory pool and the run-time
// fatal errors. Everything the compiler reads or writes goes through here.
#pragma once

#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "device_numbers.h"

namespace kova {

// Where a device's blocks come from or go to: a file descriptor in real runs,
// memory in tests. One call per block, never per character.
class BlockIo {
 public:
  virtual ~BlockIo() = default;
  // Bytes read into `into` (0 at the end), or -1 on failure.
  virtual long Read(std::span<std::uint8_t> into) = 0;
  // True when every byte was stored.
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // The system's error number of the last failure, 0 when none is known.
  virtual int LastError() const { return 0; }
};

class FdBlockIo final : public BlockIo {
 public:
  explicit FdBlockIo(int fd) : fd_(fd) {}
  long Read(std::span<std::uint8_t> into) override;
  bool Write(std::span<const std::uint8_t> bytes) override;
  int LastError() const override { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  int error_ = 0;
};

class MemoryBlockIo final : public BlockIo {
 public:
  MemoryBlockIo() = default;
  explicit MemoryBlockIo(std::string input) : data(std::move(input)) {}
  long Read(std::span<std::uint8_t> into) override;
  bool Write(std::span<const std::uint8_t> bytes) override;
  int LastError() const override { return failWrites ? ENOSPC : 0; }

  std::string data;      // input still to be read, or everything written
  std::size_t read = 0;  // how much of `data` has been read
  bool failWrites = false;  // every write fails, as on a full device
};

}  // namespace kova
