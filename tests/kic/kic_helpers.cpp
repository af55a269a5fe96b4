// Runs of code text for the machine's tests, each on both interpreters.
#include "kic_helpers.h"

#include <gtest/gtest.h>

#include "kic/compare.h"
#include "kic/loader.h"

namespace kic::testing {

Ran RunText(std::string_view code_text, std::string input, std::uint64_t maxSteps) {
  Ran ran;
  LoadResult loaded = Load(code_text);
  if (!loaded.ok) {
    ran.load_error = loaded.error;
    return ran;
  }
  // Every run in the tests is also a check of the fast loop.
  Comparison both = RunBothWays(loaded.image, input, maxSteps);
  EXPECT_EQ(both.difference, "") << "the fast loop and the exact interpreter differ";
  ran.result = std::move(both.result);
  ran.output = std::move(both.output);
  return ran;
}

}  // namespace kic::testing
