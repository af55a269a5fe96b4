// Any bytes as a source, compiled and then run, for sameness:
// - compiled twice, the same status, console, code and diagnostics;
// - with the listing, the same status and code;
// - everything kova writes, kic loads and lists;
// - a run with a step limit, one with exactly the steps it took and one
//   without a limit end alike; one step fewer stops at the limit;
// - the fast loop and the exact interpreter leave the same state.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "kic/compare.h"
#include "kic/console.h"
#include "kic/disassembler.h"
#include "kic/loader.h"
#include "kic/machine.h"

namespace {

constexpr std::uint64_t kStepCap = 20000;
constexpr std::string_view kInput = "12 34\nsome input\n";

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "not the same: %s\n", what);
  std::abort();
}

// Fixed input; output only counted and hashed, as a short run may write
// hundreds of megabytes.
class DigestConsole final : public kic::Console {
 public:
  std::size_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, kInput.size() - read_);
    kInput.copy(buffer, n, read_);
    read_ += n;
    return n;
  }
  void Write(std::string_view bytes) override {
    for (const char c : bytes) hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 1099511628211u;
    size_ += bytes.size();
  }
  std::uint64_t hash() const { return hash_; }
  std::uint64_t size() const { return size_; }

 private:
  std::size_t read_ = 0;
  std::uint64_t hash_ = 14695981039346656037u;
  std::uint64_t size_ = 0;
};

struct Ending {
  kic::RunResult result;
  std::uint64_t output_hash;
  std::uint64_t output_size;
};

Ending RunWith(const kic::Image& image, std::uint64_t maxSteps) {
  DigestConsole console;
  kic::Machine machine(image, console);
  kic::RunOptions options;
  options.maxSteps = maxSteps;
  Ending ending{machine.Run(options), 0, 0};
  ending.output_hash = console.hash();
  ending.output_size = console.size();
  return ending;
}

bool Alike(const Ending& a, const Ending& b) {
  return a.result.outcome == b.result.outcome && a.result.exitValue == b.result.exitValue &&
         a.result.message == b.result.message && a.output_hash == b.output_hash &&
         a.output_size == b.output_size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const kova::MemoryCompile first = kova::CompileToMemory(source);
  const kova::MemoryCompile again = kova::CompileToMemory(source);
  Check(first.status == again.status && first.console == again.console &&
            first.code == again.code && first.diagnostics == again.diagnostics,
        "a second compilation");
  const kova::MemoryCompile listed = kova::CompileToMemory(source, {.listing = true});
  Check(listed.status == first.status && listed.code == first.code, "the code with the listing");
  if (first.status != 0) return 0;

  const kic::LoadResult loaded = kic::Load(first.code);
  Check(loaded.ok, "kic loads what kova wrote");
  Check(!kic::Disassemble(loaded.image).empty(), "kic lists what kova wrote");

  const Ending capped = RunWith(loaded.image, kStepCap);
  if (capped.result.outcome == kic::Outcome::kStepLimit) {
    Check(Alike(capped, RunWith(loaded.image, kStepCap)), "a second run to the limit");
  } else {
    const std::uint64_t steps = capped.result.steps;
    Check(steps >= 1 && steps <= kStepCap, "the steps counted");
    const Ending exact = RunWith(loaded.image, steps);
    Check(Alike(capped, exact) && exact.result.steps == steps, "a limit of the steps taken");
    Check(Alike(capped, RunWith(loaded.image, 0)), "a run without a limit");
    if (steps > 1) {
      Check(RunWith(loaded.image, steps - 1).result.outcome == kic::Outcome::kStepLimit,
            "a limit of one step fewer");
    }
  }
  const kic::Comparison both = kic::RunBothWays(loaded.image, kInput, kStepCap);
  if (!both.difference.empty()) {
    std::fprintf(stderr, "fast and exact runs differ: %s\n", both.difference.c_str());
    std::abort();
  }
  return 0;
}
