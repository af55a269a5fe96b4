// Where a running program's characters come from and go to. The machine
// buffers both directions itself, so a console sees blocks, not characters.
#pragma once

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
};

// Input from a string, output collected in a string: for tests and tools.
class StringConsole final : public Console {
 public:
  explicit StringConsole(std::string input = {}) : input_(std::move(input)) {}
  std::size_t Read(char* buffer, std::size_t capacity) override;
  void Write(std::string_view bytes) override { output_.append(bytes); }
  const std::string& output() const { return output_; }

 private:
  std::string input_;
  std::size_t read_ = 0;
  std::string output_;
};

// Standard input and output of the process.
class StdConsole final : public Console {
 public:
  std::size_t Read(char* buffer, std::size_t capacity) override;
  void Write(std::string_view bytes) override;
};

}  // namespace kic
