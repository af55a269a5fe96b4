// The fast loop checked against the exact interpreter: one image run by the
// fast loop with its idioms, by the fast loop without them, by the native
// tier where the build has it, and by the exact interpreter, and everything
// each run leaves observable compared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kic/image.h"
#include "kic/machine.h"

namespace kic {

struct Comparison {
  RunResult result;    // the fast run's
  std::string output;  // the fast run's output, its first kKeptOutput bytes
  // Empty when all runs agree on outcome, exit value, message, steps,
  // output, memory, ports, stack, activations and registers; otherwise what
  // differs first.
  std::string difference;
};

inline constexpr std::size_t kKeptOutput = 1 << 20;

Comparison RunBothWays(const Image& image, std::string_view input, std::uint64_t maxSteps);

}  // namespace kic
