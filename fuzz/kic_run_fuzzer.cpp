// Any bytes as a code file, loaded and run with a step limit: the machine
// ends every run with an outcome, never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kic/console.h"
#include "kic/loader.h"
#include "kic/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kic::LoadResult loaded = kic::Load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!loaded.ok) return 0;
  kic::StringConsole console("12 34\nsome input\n");
  kic::RunOptions options;
  options.max_steps = 20000;
  kic::RunResult result = kic::RunImage(loaded.image, console, options);
  if ((result.outcome == kic::Outcome::kFault || result.outcome == kic::Outcome::kStepLimit) &&
      result.message.empty())
    std::abort();
  return 0;
}
