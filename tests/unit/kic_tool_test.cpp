// The real `kic` program with standard input and output: the bytes, the
// exit status and the message line pass through the process unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kic_helpers.h"
#include "read_file.h"

namespace fs = std::filesystem;

namespace kic {
namespace {

using kova::test::ReadFile;

class KicTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = fs::path(KOVA_BINARY_DIR) / "kic";
    if (!fs::exists(tool_)) GTEST_SKIP() << "no kic program built at " << tool_;
    // Tests may run at once in separate processes: a folder for each.
    dir_ = fs::path(KOVA_BINARY_DIR) / "kic_tool_test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }

  // Runs `kic ARGS < input`; returns the exit status.
  int Run(const std::string& args, const std::string& input) {
    std::ofstream(dir_ / "in", std::ios::binary) << input;
    const std::string command = "'" + tool_.string() + "' " + args + " < '" +
                                (dir_ / "in").string() + "' > '" + (dir_ / "out").string() +
                                "' 2> '" + (dir_ / "err").string() + "'";
    const int status = std::system(command.c_str());
    out_ = ReadFile(dir_ / "out");
    err_ = ReadFile(dir_ / "err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Code(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << testing::Kic(body);
    return "'" + path.string() + "'";
  }

  fs::path tool_;
  fs::path dir_;
  std::string out_;
  std::string err_;
};

TEST_F(KicTool, EchoesInputAndExitsWithResult) {
  // Copies input to output until its end (GET_CHAR gives -1 there, and
  // JUMP_FALSE at 000D leaves the loop to 0016), then ends by "exi 5".
  const std::string file = Code(
      "ECHO.KIC",
      "090400 0C42 03000200 81 24FF 13 08*0016 81 0C41 07*0003 2405 03000000 00");
  EXPECT_EQ(Run("run " + file, "line one\nline two\n"), 5);
  EXPECT_EQ(out_, "line one\nline two\n");
  EXPECT_EQ(err_, "");
}

TEST_F(KicTool, RunTimeErrorGoesToStandardError) {
  const std::string file = Code("FAIL.KIC", "2441 0C41 2401 2400 10 06");
  EXPECT_EQ(Run("run " + file, ""), 70);
  EXPECT_EQ(out_, "A");
  EXPECT_EQ(err_, "kic: run-time error at location 0008 (DIV): division by zero\n");
}

TEST_F(KicTool, UsageWithoutArguments) {
  EXPECT_EQ(Run("", ""), 64);
  EXPECT_EQ(out_, "");
  EXPECT_NE(err_.find("usage: kic run"), std::string::npos);
}

}  // namespace
}  // namespace kic
