// The run-time library behind intrinsic numbers (opcode 12, byte = number
// + 64) and external numbers (opcode 41). Each routine takes a fixed number
// of argument words from the evaluation stack, first argument deepest, and
// either leaves one result word or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kic/console.h"

namespace kic {

struct Routine {
  int number;
  const char* name;
  int arguments;
  bool result;
};

// The routine with this number, or nullptr.
const Routine* FindRoutine(int number);

// State of the library for one run: console buffers and the port space.
class RuntimeLibrary {
 public:
  RuntimeLibrary(Console& console, const std::vector<std::uint8_t>& memory);

  // Runs `routine` on `args` (routine.arguments words, first argument first).
  // Leaves the result in `result` when the routine has one. Returns false
  // when the run must stop, with the reason in `stop` (left alone
  // otherwise: a routine runs for every character a program prints, and
  // makes no string when all is well).
  bool Call(const Routine& routine, const std::uint16_t* args, std::uint16_t& result,
            std::string& stop);

  // Hands buffered output to the console; false once output has failed.
  bool Flush();
  bool OutputFailed() const { return outputFailed_; }

  // A port never written reads 0.
  std::uint16_t Port(std::uint16_t number) const {
    return ports_.empty() ? 0 : ports_[number];
  }
  // Every port, or nothing while no port has been written.
  const std::vector<std::uint16_t>& Ports() const { return ports_; }
  void SetPort(std::uint16_t number, std::uint16_t value) {
    if (ports_.empty()) ports_.assign(0x10000, 0);
    ports_[number] = value;
  }

  // What a machine's snapshot keeps of the library: the output not yet
  // handed to the console, the input taken from it but not yet read, and
  // the ports.
  struct State {
    std::string output;
    std::string unread;
    bool inputEnded = false;
    bool outputFailed = false;
    std::vector<std::uint16_t> ports;
    friend bool operator==(const State&, const State&) = default;
  };
  State Save() const;
  void Restore(const State& state);

 private:
  void Put(char c) {
    output_.push_back(c);
    if (output_.size() >= kOutputBlock || (c == '\n' && lineBuffered_)) Flush();
  }
  // After text went into the buffer at `from`: flushes a full block, or a
  // finished line on a line-buffered console.
  void Wrote(std::size_t from);
  bool Run(const Routine& routine, const std::uint16_t* args, std::uint16_t& result,
           std::string& stop);
  void PutText(const std::string& text);
  int Peek();  // next input byte or -1 at the end; does not consume it
  int Get();
  bool PutString(std::uint16_t address, bool zeroTerminated, std::string& stop);
  std::uint16_t GetNumber();

  static constexpr std::size_t kOutputBlock = 8192;
  static constexpr std::size_t kInputBlock = 4096;

  Console& console_;
  const std::vector<std::uint8_t>& memory_;
  std::string output_;
  const bool lineBuffered_;
  bool outputFailed_ = false;
  std::vector<char> input_;
  std::size_t inputRead_ = 0;
  std::size_t inputSize_ = 0;
  bool inputEnded_ = false;
  std::vector<std::uint16_t> ports_;  // empty until a port is written
};

}  // namespace kic
