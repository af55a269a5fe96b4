// Any bytes as a code file, loaded and run with a step limit, on the fast loop
// and on the exact interpreter: every run ends with an outcome, never a crash
// or a hang, and both ways leave the very same outcome, output, memory and
// registers. A traced run (kic run --trace) ends the same way, and listing
// each instruction it carries out, whatever the bytes, stays inside memory.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kic/compare.h"
#include "kic/console.h"
#include "kic/loader.h"
#include "kic/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kic::LoadResult loaded = kic::Load(text);
  if (!loaded.ok) return 0;
  // The limit varies with the input, so that it cuts runs at every kind of
  // instruction, fused ones included.
  std::uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  const std::uint64_t maxSteps = 1 + hash % 10000;
  const kic::Comparison both = kic::RunBothWays(loaded.image, "12 34\nsome input\n", maxSteps);
  if ((both.result.outcome == kic::Outcome::kFault ||
       both.result.outcome == kic::Outcome::kStepLimit) &&
      both.result.message.empty())
    std::abort();
  if (!both.difference.empty()) {
    std::fprintf(stderr, "fast and exact runs differ: %s\n", both.difference.c_str());
    std::abort();
  }
  static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  kic::Tracer tracer(null_fd, loaded.image, nullptr, kic::Tracer::Mode::kInstructions);
  kic::StringConsole console("12 34\nsome input\n");
  kic::RunOptions options;
  options.maxSteps = maxSteps;
  options.observer = &tracer;
  const kic::RunResult traced = kic::Machine(loaded.image, console).Run(options);
  if (traced.outcome != both.result.outcome || traced.message != both.result.message ||
      traced.steps != both.result.steps) {
    std::fprintf(stderr, "a traced run differs: %s\n", traced.message.c_str());
    std::abort();
  }
  return 0;
}
