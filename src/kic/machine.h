// The KIC machine: runs a loaded image until the program ends or fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kic/console.h"
#include "kic/image.h"
#include "kic/runtime_library.h"

namespace kic {

enum class Outcome {
  kReturned,   // the main program's return instruction
  kExited,     // opcode 0 ("exi")
  kFault,      // an error of the running program
  kStepLimit,  // the step limit ran out
};

struct RunResult {
  Outcome outcome = Outcome::kReturned;
  // kExited: the low byte of the result word (level 0, offset 0).
  int exit_value = 0;
  // kFault and kStepLimit: one line, "location XXXX: what went wrong".
  std::string message;
  std::uint64_t steps = 0;
};

struct RunOptions {
  std::uint64_t max_steps = 0;  // 0: no limit
};

inline constexpr std::size_t kStackWords = 16384;  // evaluation stack
inline constexpr std::size_t kMaxCalls = 16384;    // activations at once

class Machine {
 public:
  Machine(const Image& image, Console& console);

  RunResult Run(const RunOptions& options = {});

  // Inspection after a run.
  const std::vector<std::uint8_t>& memory() const { return memory_; }
  std::uint16_t port(std::uint16_t number) const { return library_.port(number); }
  std::size_t stack_depth() const { return sp_; }
  std::uint16_t stack_word(std::size_t from_top) const {
    return stack_[sp_ - 1 - from_top];
  }
  // Where the main program's frame begins: above the code, word aligned.
  std::uint16_t frame_base() const { return frame_base_; }

 private:
  struct Activation {
    std::uint16_t return_pc;
    std::uint16_t saved_display;  // display entry the call replaced
    std::uint32_t saved_top;      // frame top of the caller
    std::uint32_t saved_args_end;
    std::uint8_t level;
    bool frame;                   // opcode 5 opened one, opcode 38 did not
  };

  RunResult Execute(std::uint64_t max_steps);
  // Opcode 60; returns why it cannot, or an empty string.
  std::string SetUpArray(std::size_t& sp, std::uint32_t& top);

  std::vector<std::uint8_t> memory_;  // kMemorySize bytes and a little slack
  std::uint32_t code_end_;
  std::uint16_t frame_base_;
  std::vector<std::uint16_t> stack_;
  std::size_t sp_ = 0;
  std::vector<Activation> calls_;
  RuntimeLibrary library_;
};

// Loads nothing, only runs: a convenience for one-shot runs.
RunResult RunImage(const Image& image, Console& console, const RunOptions& options = {});

}  // namespace kic
