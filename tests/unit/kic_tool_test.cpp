// The real `kic` program with standard input and output: the bytes, the
// exit status and the message line pass through the process unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "driver/driver.h"
#include "dos_text.h"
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

TEST_F(KicTool, DashReadsTheCodeFromStandardInput) {
  EXPECT_EQ(Run("run -", testing::Kic("2407 0C43 06")), 0) << err_;
  EXPECT_EQ(out_, "7");
  EXPECT_EQ(Run("dis -", testing::Kic("06")), 0) << err_;
  EXPECT_EQ(out_, "0000  06           RETURN\n");
  EXPECT_EQ(Run("run -", "\r\n;0000 06$"), 65);
  EXPECT_EQ(err_, "kic: standard input: line 2, column 6: unexpected byte 0x20\n");
}

TEST_F(KicTool, FullOutputIsStatus74) {
  const std::string file = Code("ONE.KIC", "2441 0C41 06");
  for (const std::string command : {"run", "dis"}) {
    const std::string line = "'" + tool_.string() + "' " + command + " " + file + " >/dev/full 2>'" +
                             (dir_ / "err").string() + "'";
    const int status = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 74) << command << ": " << status;
    EXPECT_EQ(ReadFile(dir_ / "err"),
              "kic: cannot write standard output: No space left on device\n")
        << command;
  }
}

// A run stopped by a signal: what the program printed reaches its file, one
// line names the location on standard error, and kic ends by the signal.
class KicInterrupt : public KicTool {
 protected:
  // Starts `kic run CODE` with input from `input` and output into files.
  pid_t Start(const std::string& source, const char* input) {
    const kova::MemoryCompile compiled = kova::CompileToMemory(kova::test::Dos(source));
    EXPECT_EQ(compiled.status, 0) << compiled.console;
    const fs::path code = dir_ / "PROG.KIC";
    std::ofstream(code, std::ios::binary) << compiled.code;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDWR, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Signals caught or blocked here must not reach the child so.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, both;
    sigemptyset(&none);
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &both);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string tool = tool_.string(), run = "run", path = code.string();
    char* argv[] = {tool.data(), run.data(), path.data(),
                    nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, tool.c_str(), &actions, &attributes, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
  }

  // Waits (at most 20 s) until the output file holds `size` bytes.
  bool OutputReaches(std::size_t size) {
    for (int k = 0; k < 2000; ++k) {
      std::error_code error;
      if (fs::file_size(dir_ / "out", error) >= size && !error) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends `signal` and gives the way kic ended.
  int Stop(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // Starts `kic run` on `source`, waits until `size` bytes of output show
  // that the program runs, lets it go on for `settle`, then sends `signal`.
  // Gives the way kic ended, or nothing when the output never came.
  std::optional<int> InterruptAfterOutput(const std::string& source, const char* input,
                                          std::size_t size, int signal,
                                          std::chrono::milliseconds settle) {
    const pid_t pid = Start(source, input);
    if (pid <= 0) return std::nullopt;
    if (!OutputReaches(size)) {
      Stop(pid, SIGKILL);
      return std::nullopt;
    }
    std::this_thread::sleep_for(settle);
    return Stop(pid, signal);
  }
};

TEST_F(KicInterrupt, SignalWritesOutWhatWasPrintedAndEndsBySignal) {
  // 9000 letters: the first 8192 go out as a block, which shows that the
  // program runs; the rest waits in the buffer while the program loops.
  const std::string source =
      "code Putc(C) = 1, Nl = 5;\n"
      "integer I;\n"
      "begin for I := 1 to 9000 do Putc(^A); Nl; while true do I := 0 end\n";
  for (const int signal : {SIGINT, SIGTERM}) {
    const std::optional<int> ended =
        InterruptAfterOutput(source, "/dev/null", 8192, signal, std::chrono::milliseconds(200));
    ASSERT_TRUE(ended) << "no output from the program";
    const int status = *ended;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(ReadFile(dir_ / "out"), std::string(9000, 'A') + "\n") << signal;
    const std::string err = ReadFile(dir_ / "err");
    EXPECT_TRUE(std::regex_match(err, std::regex("kic: interrupted at location [0-9A-F]{4}\n")))
        << err;
  }
}

TEST_F(KicInterrupt, WithTheSourceBesideTheStopIsALineAndATraceback) {
  const std::string source =
      "code Putc(C) = 1, Nl = 5;\n"
      "integer I;\n"
      "procedure Spin; while true do I := 0;\n"
      "begin for I := 1 to 9000 do Putc(^A); Nl; Spin end\n";
  std::ofstream(dir_ / "PROG.KOV", std::ios::binary) << kova::test::Dos(source);
  const std::optional<int> ended =
      InterruptAfterOutput(source, "/dev/null", 8192, SIGINT, std::chrono::milliseconds(200));
  ASSERT_TRUE(ended) << "no output from the program";
  const int status = *ended;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // Somewhere in the loop on line 3; Spin is called at line 4, column 43.
  const std::string err = ReadFile(dir_ / "err");
  EXPECT_TRUE(std::regex_match(
      err, std::regex(".*/PROG\\.KOV:3:[0-9]+: interrupted\n"
                      "  in Spin, called at .*/PROG\\.KOV:4:43\n"
                      "  in the main program\n")))
      << err;
}

TEST_F(KicInterrupt, SignalEndsAWaitForInput) {
  // The prompt goes out before the program waits; the wait never ends by
  // itself, since the input is a pipe that nobody writes into.
  const fs::path fifo = dir_ / "fifo";
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string source =
      "code Putc(C) = 1, Getc = 2;\n"
      "integer C;\n"
      "begin Putc(^P); C := Getc; Putc(^Q) end\n";
  const std::optional<int> ended =
      InterruptAfterOutput(source, fifo.c_str(), 1, SIGTERM, std::chrono::milliseconds(100));
  ASSERT_TRUE(ended) << "no prompt from the program";
  const int status = *ended;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(ReadFile(dir_ / "out"), "P");
  EXPECT_TRUE(std::regex_match(ReadFile(dir_ / "err"),
                               std::regex("kic: interrupted at location [0-9A-F]{4}\n")));
}

}  // namespace
}  // namespace kic
