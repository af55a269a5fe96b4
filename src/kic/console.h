// Where a running program's characters come from and go to. The machine
// buffers both directions itself, so a console sees blocks, not characters.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace kic {

class Console {
 public:
  virtual ~Console() = default;
  // Fills up to `capacity` bytes; returns 0 at the end of the input.
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
  virtual void Write(std::string_view bytes) = 0;
  // True when each line is to be handed over as soon as it ends (a
  // terminal); otherwise output goes in blocks.
  virtual bool LineBuffered() const { return false; }
  // Why output failed, or "" while it has not. Once it has failed, the
  // console drops what it is given and the run is to stop.
  const std::string& WriteError() const { return writeError_; }

 protected:
  std::string writeError_;
};

// Input from a string, output collected in a string: for tests and tools.
class StringConsole final : public Console {
 public:
  explicit StringConsole(std::string input = {}) : input_(std::move(input)) {}
  std::size_t Read(char* buffer, std::size_t capacity) override;
  void Write(std::string_view bytes) override { output_.append(bytes); }
  const std::string& Output() const { return output_; }

 private:
  std::string input_;
  std::size_t read_ = 0;
  std::string output_;
};

// Standard input and output of the process.
class StdConsole final : public Console {
 public:
  StdConsole();
  std::size_t Read(char* buffer, std::size_t capacity) override;
  void Write(std::string_view bytes) override;
  bool LineBuffered() const override { return terminal_; }

 private:
  bool terminal_;
};

// Set from a signal handler (to the signal's number): a running machine
// stops before its next instruction, and a console waiting for input gives
// up. Lock-free, so a handler may store into it.
extern std::atomic<int> InterruptSignal;

}  // namespace kic
