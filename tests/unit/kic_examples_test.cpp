// Every program in examples/ is compiled and run; what it prints must be
// its NAME.expected, and where a NAME.dis exists, the listing of its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/driver.h"
#include "read_file.h"
#include "kic/compare.h"
#include "kic/disassembler.h"
#include "kic/loader.h"
#include "kic/machine.h"

namespace fs = std::filesystem;

namespace kic {
namespace {

using kova::test::ReadFile;

std::vector<fs::path> Examples() {
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(KOVA_EXAMPLES_DIR))
    if (entry.path().extension() == ".kov") sources.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the order of the tests stable.
  std::sort(sources.begin(), sources.end());
  return sources;
}

class ExampleTest : public ::testing::TestWithParam<fs::path> {};

TEST_P(ExampleTest, RunsAndPrintsExpectedOutput) {
  const fs::path source = GetParam();
  const kova::MemoryCompile compiled = kova::CompileToMemory(ReadFile(source));
  // This check and the one on loading are fatal, since the later steps need code that compiled and
  // an image that loaded.
  ASSERT_EQ(compiled.status, 0) << compiled.console;
  LoadResult loaded = Load(compiled.code);
  ASSERT_TRUE(loaded.ok) << loaded.error;

  fs::path expected = source;
  expected.replace_extension(".expected");
  // A missing .expected file is a failure, while a missing .dis file just skips the listing check.
  ASSERT_TRUE(fs::exists(expected)) << expected;
  const Comparison both = RunBothWays(loaded.image, "", 50'000'000);
  // Once the two ways of running agree, checking one result and one output covers both.
  EXPECT_EQ(both.difference, "") << "the fast loop and the exact interpreter differ";
  EXPECT_EQ(both.result.outcome, Outcome::kReturned) << both.result.message;
  EXPECT_EQ(both.output, ReadFile(expected));

  fs::path listing = source;
  listing.replace_extension(".dis");
  if (fs::exists(listing)) {
    EXPECT_EQ(Disassemble(loaded.image), ReadFile(listing));
  }
}

// The file stem becomes part of the test name, so example names have to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(Examples()),
                         [](const auto& info) { return info.param.stem().string(); });

// An empty list would create no ExampleTest that could fail, so this test reports a folder without
// .kov files.
TEST(Examples, ThereAreSome) { EXPECT_FALSE(Examples().empty()); }

}  // namespace
}  // namespace kic
