// The source behind a code file: where kic looks for it, when it trusts it,
// and the traceback it writes with it. The maps here are made by hand, so
// that each rule is seen apart from the compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "kic/loader.h"
#include "kic/source_lines.h"
#include "kic_helpers.h"

namespace fs = std::filesystem;

namespace kic {
namespace {

// The code every fake source compiles to.
const std::string& Code() {
  static const std::string code = testing::Kic("2401 0C43 06");
  return code;
}

kova::SourceMap FakeCompile(std::string_view source) {
  kova::SourceMap map;
  map.compiled = source != "broken";
  map.code = source == "other" ? testing::Kic("06") : Code();
  map.lines = {std::string(source)};
  return map;
}

class SourceLines : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KOVA_BINARY_DIR) / "kic_source_lines_test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  std::optional<ProgramSource> Find(const std::string& codePath, const std::string& given = "") {
    diagnostics_.clear();
    const LoadResult loaded = Load(Code());
    return FindSource(codePath, true, loaded.image, given, FakeCompile, diagnostics_);
  }

  fs::path dir_;
  std::string diagnostics_;
};

TEST_F(SourceLines, LooksForNameKovThenNameKovInSmallLetters) {
  // NAME ends at the first period of the last component, as kova names the
  // code file after the source.
  const std::string code = Write("prog.v2.KIC", Code());
  EXPECT_FALSE(Find(code).has_value());
  EXPECT_EQ(diagnostics_, "") << "no source is the common case";
  Write("prog.kov", "lower");
  ASSERT_TRUE(Find(code).has_value());
  EXPECT_EQ(Find(code)->path, (dir_ / "prog.kov").string());
  Write("prog.KOV", "upper");
  EXPECT_EQ(Find(code)->map.Line(1), "upper");
  // A period in a folder's name is no extension.
  fs::create_directories(dir_ / "a.b");
  const std::string nested = (dir_ / "a.b" / "X.KIC").string();
  Write("a.b/X.KIC", Code());
  Write("a.b/X.KOV", "nested");
  ASSERT_TRUE(Find(nested).has_value());
  EXPECT_EQ(Find(nested)->map.Line(1), "nested");
}

TEST_F(SourceLines, TrustsOnlyTheSameCode) {
  const std::string code = Write("P.KIC", Code());
  const struct {
    const char* source;
    bool found;
  } rows[] = {{"same", true}, {"other", false}, {"broken", false}};
  for (const auto& row : rows) {
    Write("P.KOV", row.source);
    EXPECT_EQ(Find(code).has_value(), row.found) << row.source;
    EXPECT_EQ(diagnostics_, row.found ? "" : "kic: " + (dir_ / "P.KOV").string() +
                                                 " does not match " + code + "; no source lines\n")
        << row.source;
  }
  // The file changed after it was loaded: its bytes are not those loaded.
  Write("P.KOV", "same");
  Write("P.KIC", testing::Kic("2402 0C43 06"));
  EXPECT_FALSE(Find(code).has_value());
}

TEST_F(SourceLines, ASourceThatCannotBeReadIsANote) {
  const std::string code = Write("P.KIC", Code());
  fs::create_directories(dir_ / "P.KOV");
  EXPECT_FALSE(Find(code).has_value());
  EXPECT_EQ(diagnostics_, "kic: cannot read " + (dir_ / "P.KOV").string() +
                              ": Is a directory; no source lines\n");
  // P.kov is not tried when P.KOV is there but unreadable.
  Write("P.kov", "same");
  EXPECT_FALSE(Find(code).has_value());
  // A source named on the command line must be there.
  EXPECT_FALSE(Find(code, "NOPE.KOV").has_value());
  EXPECT_EQ(diagnostics_, "kic: cannot read NOPE.KOV: No such file or directory; no source lines\n");
  const std::string given = Write("GIVEN.KOV", "same");
  ASSERT_TRUE(Find(code, given).has_value());
  EXPECT_EQ(Find(code, given)->path, given);
}

TEST(Traceback, InnermostFirstWithThePlainLineWhereNoTokenStands) {
  ProgramSource source;
  source.path = "P.KOV";
  source.map.places.resize(30);
  source.map.places[7] = {2, 5};
  source.map.places[12] = {4, 3};
  source.map.places[25] = {6, 1};
  source.map.routines = {{"Inner", false, {1, 5}, 6, 10}, {"Outer", true, {3, 5}, 3, 20}};
  const std::uint32_t sites[] = {12, 25};
  EXPECT_EQ(Traceback(source, "run-time error: division by zero", "kic: plain", 7, sites),
            "P.KOV:2:5: run-time error: division by zero\n"
            "  in Inner, called at P.KOV:4:3\n"
            "  in Outer, called at P.KOV:6:1\n"
            "  in the main program\n");
  const std::uint32_t unplaced[] = {13};
  EXPECT_EQ(Traceback(source, "stopped", "kic: stopped at location 0008", 8, unplaced),
            "kic: stopped at location 0008\n"
            "  in Inner, called at location 000D\n"
            "  in the main program\n");
  EXPECT_EQ(Traceback(source, "interrupted", "", 25, {}), "P.KOV:6:1: interrupted\n  in the main program\n");
}

TEST(Traceback, IdenticalCallsInARowAreOneLineWithTheirCount) {
  // Fib at [3, 20) calls itself at 12 (line 4); the main program calls it at
  // 25 (line 6).
  ProgramSource source;
  source.path = "R.KOV";
  source.map.places.resize(30);
  source.map.places[7] = {2, 5};
  source.map.places[12] = {4, 3};
  source.map.places[25] = {6, 1};
  source.map.routines = {{"Fib", true, {1, 5}, 3, 20}};
  const struct {
    std::size_t recursive;  // calls from line 4
    const char* folded;
  } cases[] = {
      {1, "  in Fib, called at R.KOV:4:3\n"},
      {2, "  in Fib, called at R.KOV:4:3 (2 times)\n"},
      {21, "  in Fib, called at R.KOV:4:3 (21 times)\n"},
      {16383, "  in Fib, called at R.KOV:4:3 (16383 times)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> sites(c.recursive, 12);
    sites.push_back(25);
    EXPECT_EQ(Traceback(source, "run-time error: too many nested calls", "", 7, sites),
              std::string("R.KOV:2:5: run-time error: too many nested calls\n") + c.folded +
                  "  in Fib, called at R.KOV:6:1\n  in the main program\n")
        << c.recursive;
  }
}

TEST(Traceback, ARecursionThroughTwoRoutinesShowsItsEndsAndCountsTheMiddle) {
  // Even at [3, 10) calls Odd at 5 (line 2); Odd at [10, 20) calls Even at
  // 12 (line 4); the main program calls Even at 25 (line 6). Lines that
  // alternate do not fold: of more than 21 the ten innermost and the ten
  // outermost are shown, and the calls between them counted.
  ProgramSource source;
  source.path = "M.KOV";
  source.map.places.resize(30);
  source.map.places[5] = {2, 3};
  source.map.places[7] = {2, 9};
  source.map.places[12] = {4, 3};
  source.map.places[25] = {6, 1};
  source.map.routines = {{"Even", true, {1, 5}, 3, 10}, {"Odd", true, {3, 5}, 10, 20}};
  const std::string inOdd = "  in Odd, called at M.KOV:2:3\n";
  const std::string inEven = "  in Even, called at M.KOV:4:3\n";
  for (const std::size_t depth : {21u, 22u, 16384u}) {
    // The run stopped in Even (at 7): the innermost call is Even's, from 12.
    std::vector<std::uint32_t> sites;
    for (std::size_t k = 0; k + 1 < depth; ++k) sites.push_back(k % 2 == 0 ? 12 : 5);
    sites.push_back(25);
    std::vector<std::string> lines;
    for (std::size_t k = 0; k + 1 < depth; ++k) lines.push_back(k % 2 == 0 ? inEven : inOdd);
    lines.push_back((depth - 1) % 2 == 0 ? "  in Even, called at M.KOV:6:1\n" : "  in Odd, called at M.KOV:6:1\n");
    std::string expected = "M.KOV:2:9: run-time error: too many nested calls\n";
    if (depth <= 21) {
      for (const std::string& line : lines) expected += line;
    } else {
      for (std::size_t k = 0; k < 10; ++k) expected += lines[k];
      expected += "  ... " + std::to_string(depth - 20) + " more calls ...\n";
      for (std::size_t k = depth - 10; k < depth; ++k) expected += lines[k];
    }
    expected += "  in the main program\n";
    EXPECT_EQ(Traceback(source, "run-time error: too many nested calls", "", 7, sites), expected)
        << depth;
  }
}

}  // namespace
}  // namespace kic
