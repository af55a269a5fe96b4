// Any bytes as a code file, loaded and run with a step limit: the machine
// ends every run with an outcome, never a crash or a hang.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kic/console.h"
#include "kic/loader.h"
#include "kic/machine.h"

namespace {

// Input from a fixed text, output counted and dropped: within its step limit
// a program may still write 64 KB per string, far more than is worth keeping.
class DiscardConsole final : public kic::Console {
 public:
  std::size_t Read(char* buffer, std::size_t capacity) override {
    static constexpr std::string_view kInput = "12 34\nsome input\n";
    std::size_t n = std::min(capacity, kInput.size() - read_);
    kInput.copy(buffer, n, read_);
    read_ += n;
    return n;
  }
  void Write(std::string_view bytes) override { written_ += bytes.size(); }

 private:
  std::size_t read_ = 0;
  std::size_t written_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kic::LoadResult loaded = kic::Load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!loaded.ok) return 0;
  DiscardConsole console;
  kic::RunOptions options;
  options.max_steps = 20000;
  kic::RunResult result = kic::RunImage(loaded.image, console, options);
  if ((result.outcome == kic::Outcome::kFault || result.outcome == kic::Outcome::kStepLimit) &&
      result.message.empty())
    std::abort();
  return 0;
}
