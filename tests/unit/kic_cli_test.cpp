// The `kic` command on real files: exit statuses and the one-line messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "kic/cli.h"
#include "kic_helpers.h"

namespace fs = std::filesystem;

namespace kic {
namespace {

// Run leaves the console output and diagnostics of its latest call in output_ and diagnostics_, so
// a test has to check them before it calls Run again.
class KicCommand : public ::testing::Test {
 protected:
  // The folder stays between runs and is shared by the tests; Write replaces whatever an earlier
  // run left under the same name.
  void SetUp() override {
    dir_ = fs::path(KOVA_BINARY_DIR) / "kic_cli_test";
    fs::create_directories(dir_);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // Binary mode keeps the \r\n and the final \x1A as given. The temporary stream closes at the
    // end of this statement, so the text is written out before a command opens the path.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  int Run(std::vector<std::string> args) {
    // The views point into args, which must live until Main returns; taking args by value ensures
    // that.
    std::vector<std::string_view> views(args.begin(), args.end());
    StringConsole console;
    diagnostics_.clear();
    const int status = Main(views, console, diagnostics_);
    output_ = console.output();
    return status;
  }

  fs::path dir_;
  std::string output_;
  std::string diagnostics_;
};

TEST_F(KicCommand, ExitStatusOfPrograms) {
  // Operands stand low byte first: 2C01 is 0x012C = 300, and 300 - 256 gives status 44. The last
  // row shows that output written before a fault is kept.
  const struct {
    const char* code;
    int status;
    const char* output;
  } cases[] = {
      {"2401 0C43 06", 0, "1"},                // return of the main program
      {"090200 0B2C01 03000000 00", 44, ""},   // exi 300: low byte
      {"090200 00", 0, ""},                    // exi without value: result word 0
      {"2401 0C43 2400 10 06", kExitFault, "1"},
  };
  for (const auto& c : cases) {
    const std::string path = Write("STATUS.KIC", testing::Kic(c.code));
    EXPECT_EQ(Run({"run", path}), c.status) << c.code;
    EXPECT_EQ(output_, c.output) << c.code;
  }
}

TEST_F(KicCommand, RunTimeErrorIsOneLine) {
  const std::string path = Write("DIV.KIC", testing::Kic("2401 2400 10 06"));
  EXPECT_EQ(Run({"run", path}), kExitFault);
  // Two instructions of two bytes come first, at 0000 and 0002, which puts the failing one at
  // 0004.
  EXPECT_EQ(diagnostics_, "kic: run-time error at location 0004 (DIV): division by zero\n");
}

TEST_F(KicCommand, StepLimit) {
  // The jump at 0000 goes to itself, so nothing but the step limit ends the run.
  const std::string path = Write("LOOP.KIC", testing::Kic("07*0000"));
  EXPECT_EQ(Run({"run", "--max-steps", "100", path}), kExitStepLimit);
  EXPECT_EQ(diagnostics_, "kic: stopped at location 0000: step limit of 100 instructions reached\n");
  EXPECT_EQ(Run({"run", path, "--max-steps", "100"}), kExitStepLimit) << "option after the file";
}

TEST_F(KicCommand, RefusesMalformedAndUnfinishedFiles) {
  // Written by hand because Kic drops blanks: after ";" and four digits, the blank stands in
  // column 6.
  const std::string bad = Write("BAD.KIC", "\r\n;0000 01$\x1A");
  EXPECT_EQ(Run({"run", bad}), kExitBadFile);
  EXPECT_EQ(diagnostics_, "kic: " + bad + ": line 2, column 6: unexpected byte 0x20\n");
  const std::string cut = Write("CUT.KIC", "\r\n;000007*0000");
  EXPECT_EQ(Run({"dis", cut}), kExitBadFile);
  EXPECT_EQ(diagnostics_,
            "kic: " + cut + ": line 2, column 13: no end mark \"$\": the code file is unfinished\n");
  EXPECT_EQ(output_, "");
}

TEST_F(KicCommand, MissingFile) {
  const std::string path = (dir_ / "NONE.KIC").string();
  EXPECT_EQ(Run({"run", path}), kExitBadFile);
  EXPECT_EQ(diagnostics_, "kic: cannot read " + path + "\n");
  EXPECT_EQ(Run({"dis", dir_.string()}), kExitBadFile);
  EXPECT_EQ(diagnostics_, "kic: cannot read " + dir_.string() + "\n") << "a folder";
}

TEST_F(KicCommand, ExtensionMayBeLeftOut) {
  Write("PLAIN.KIC", testing::Kic("2407 0C43 06"));
  EXPECT_EQ(Run({"run", (dir_ / "PLAIN").string()}), 0) << diagnostics_;
  EXPECT_EQ(output_, "7");
}

TEST_F(KicCommand, DisListsTheCode) {
  const std::string path = Write("DIS.KIC", testing::Kic("2407 0C43 06"));
  EXPECT_EQ(Run({"dis", path}), 0);
  EXPECT_EQ(output_,
            "0000  24 07        CONST_SHORT      7\n"
            "0002  0C 43        INTRINSIC        67  (#3 PUT_NUMBER)\n"
            "0004  06           RETURN\n");
}

TEST_F(KicCommand, HelpAndVersionAlone) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_EQ(output_.rfind("usage: kic run [--max-steps N] PROG.KIC", 0), 0u) << output_;
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(output_, "kic 1.0\n");
  EXPECT_EQ(diagnostics_, "");
  EXPECT_EQ(Run({"--help", "run"}), kExitUsage) << "only as the single argument";
}

TEST_F(KicCommand, UsageErrors) {
  // A valid program, so that the refusals come from the arguments and not from the file.
  const std::string path = Write("OK.KIC", testing::Kic("06"));
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"go", path},
      {"run"},
      {"run", path, path},
      {"run", "--max-steps"},
      {"run", "--max-steps", "0", path},
      {"run", "--max-steps", "12x", path},
      {"dis", "--max-steps", "5", path},
      {"run", "--fast", path},
  };
  for (const auto& args : bad) {
    EXPECT_EQ(Run(args), kExitUsage) << ::testing::PrintToString(args);
    EXPECT_NE(diagnostics_.find("usage: kic run"), std::string::npos);
  }
}

}  // namespace
}  // namespace kic
