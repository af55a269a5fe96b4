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

// Each test writes small code files with Write, calls the command's Main in this process through
// Run, then checks the returned status against output_ and diagnostics_. Both strings describe the
// latest Run only, so a test must check them before it calls Run again. Tests that need a console
// of their own call Main directly and leave both members untouched.
class KicCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests run at once in separate processes, and several write a file of
    // the same name with other code: a folder for each.
    dir_ = fs::path(KOVA_BINARY_DIR) / "kic_cli_test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Does nothing when the folder is left over from an earlier run, so old files may still lie in
    // it. A test that needs a missing file must use a name that no run of that test writes.
    fs::create_directories(dir_);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // Binary mode keeps the CR LF pairs and the final 0x1A byte as given. The unnamed stream is
    // closed at the end of this statement, so the file is complete before its path is handed out.
    // Opening it also truncates, so a shorter program leaves no tail of a longer one.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  int Run(std::vector<std::string> args) {
    // The views point into args, which is taken by value and so outlives the call of Main.
    std::vector<std::string_view> views(args.begin(), args.end());
    StringConsole console;
    // Cleared first so that the exact comparisons see this run's messages alone.
    diagnostics_.clear();
    const int status = Main(views, console, diagnostics_);
    output_ = console.Output();
    return status;
  }

  fs::path dir_;
  std::string output_;
  std::string diagnostics_;
};

// The second program stores 300, which is 012C hex and is written low byte first as 2C01; its low
// byte 2C gives status 44. The last one prints 1 before it divides by zero, so output made before
// a fault must still come out.
TEST_F(KicCommand, ExitStatusOfPrograms) {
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
  // The two constants take two bytes each, at 0000 and 0002, which puts the division at 0004, the
  // location named in the message.
  const std::string path = Write("DIV.KIC", testing::Kic("2401 2400 10 06"));
  EXPECT_EQ(Run({"run", path}), kExitFault);
  EXPECT_EQ(diagnostics_, "kic: run-time error at location 0004 (DIV): division by zero\n");
}

TEST_F(KicCommand, StepLimit) {
  // A jump to itself: it never ends on its own, and each pass counts as one instruction, so the
  // location is 0000 whatever the limit.
  const std::string path = Write("LOOP.KIC", testing::Kic("07*0000"));
  EXPECT_EQ(Run({"run", "--max-steps", "100", path}), kExitStepLimit);
  EXPECT_EQ(diagnostics_, "kic: stopped at location 0000: step limit of 100 instructions reached\n");
  const std::vector<std::vector<std::string>> forms = {
      {"run", path, "--max-steps", "100"},  // after the file
      {"run", "--max-steps=100", path},
      {"--max-steps", "100", "run", path},  // before the command
      {"run", "--max-steps", "100", "--", path},
  };
  for (const auto& args : forms) {
    EXPECT_EQ(Run(args), kExitStepLimit) << ::testing::PrintToString(args);
    EXPECT_EQ(diagnostics_,
              "kic: stopped at location 0000: step limit of 100 instructions reached\n");
  }
  // The checks above compare with the constant's name and would follow a changed value; this one
  // pins the number that a calling script sees.
  EXPECT_EQ(kExitStepLimit, 75) << "EX_TEMPFAIL";
}

// Statuses and messages must match those of a run without the option, which is accepted before or
// after the file name.
TEST_F(KicCommand, ExactRunsTheSameOneInstructionAtATime) {
  const std::string loop = Write("LOOP.KIC", testing::Kic("07*0000"));
  EXPECT_EQ(Run({"run", "--exact", "--max-steps", "100", loop}), kExitStepLimit);
  EXPECT_EQ(diagnostics_, "kic: stopped at location 0000: step limit of 100 instructions reached\n");
  const std::string div = Write("DIV.KIC", testing::Kic("2401 2400 10 06"));
  EXPECT_EQ(Run({"run", div, "--exact"}), kExitFault);
  EXPECT_EQ(diagnostics_, "kic: run-time error at location 0004 (DIV): division by zero\n");
  const std::string hello = Write("SEVEN.KIC", testing::Kic("2407 0C43 06"));
  EXPECT_EQ(Run({"run", "--exact", hello}), 0);
  EXPECT_EQ(output_, "7");
}

TEST_F(KicCommand, RefusesMalformedAndUnfinishedFiles) {
  const std::string bad = Write("BAD.KIC", "\r\n;0000 01$\x1A");
  EXPECT_EQ(Run({"run", bad}), kExitBadFile);
  EXPECT_EQ(diagnostics_, "kic: " + bad + ": line 2, column 6: unexpected byte 0x20\n");
  const std::string cut = Write("CUT.KIC", "\r\n;000007*0000");
  EXPECT_EQ(Run({"dis", cut}), kExitBadFile);
  EXPECT_EQ(diagnostics_,
            "kic: " + cut + ": line 2, column 13: no end mark \"$\": the code file is unfinished\n");
  EXPECT_EQ(output_, "");
}

TEST_F(KicCommand, UnreadableFileGivesTheSystemsReason) {
  const std::string path = (dir_ / "NONE.KIC").string();
  EXPECT_EQ(Run({"run", path}), kExitNoInput);
  EXPECT_EQ(diagnostics_, "kic: cannot read " + path + ": No such file or directory\n");
  // The message has to name the file as the user typed it, not a spelling with the extension
  // added.
  EXPECT_EQ(Run({"run", (dir_ / "NONE").string()}), kExitNoInput) << "extension left out";
  EXPECT_EQ(diagnostics_,
            "kic: cannot read " + (dir_ / "NONE").string() + ": No such file or directory\n");
  EXPECT_EQ(Run({"dis", dir_.string()}), kExitNoInput);
  EXPECT_EQ(diagnostics_, "kic: cannot read " + dir_.string() + ": Is a directory\n");
}

// A console whose output fails after `room` bytes, as a full disk does; it
// keeps the size of each piece it was handed.
class FailingConsole final : public Console {
 public:
  explicit FailingConsole(std::size_t room) : room_(room) {}
  std::size_t Read(char*, std::size_t) override { return 0; }
  void Write(std::string_view bytes) override {
    // Counted before the room is checked, so a failed write counts too.
    ++writes_;
    // A piece that does not fit fails whole. Setting the room to 0 makes every later non-empty
    // piece fail as well, and the inherited writeError_ carries the reason, since Write returns
    // nothing.
    if (bytes.size() > room_) {
      room_ = 0;
      writeError_ = "No space left on device";
      return;
    }
    room_ -= bytes.size();
  }
  int writes() const { return writes_; }

 private:
  std::size_t room_;
  int writes_ = 0;
};

// No step limit is given, so a run that ignored the failed write would hang this test instead of
// failing it.
TEST_F(KicCommand, FailedOutputEndsTheRunWithStatus74) {
  // Prints "A" for ever: the run must stop at the first failed write.
  const std::string loop = Write("LOOP.KIC", testing::Kic("2441 0C41 07*0000"));
  const std::string once = Write("ONCE.KIC", testing::Kic("2441 0C41 06"));
  const std::string message = "kic: cannot write standard output: No space left on device\n";
  const struct {
    std::vector<std::string> args;
    std::size_t room;
  } cases[] = {
      {{"run", loop}, 0},
      {{"run", loop}, 100000},       // after some blocks went out
      {{"run", once}, 0},            // the last piece, when the program has ended
      {{"dis", once}, 0},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    // A new console for each case, because the room is used up by the writes.
    FailingConsole console(c.room);
    std::string diagnostics;
    EXPECT_EQ(Main(views, console, diagnostics), kExitIoError) << c.args[0] << " " << c.room;
    EXPECT_EQ(diagnostics, message) << c.args[0] << " " << c.room;
  }
  // The failure stops the program where it is: one failed piece, no more.
  FailingConsole console(0);
  std::string diagnostics;
  const std::vector<std::string_view> args = {"run", loop};
  Main(args, console, diagnostics);
  // A second attempt, whether from the program running on or from a last flush at its end, would
  // make this 2.
  EXPECT_EQ(console.writes(), 1);
}

// A console that keeps each piece it was handed, on a terminal or not.
class PieceConsole final : public Console {
 public:
  explicit PieceConsole(bool terminal) : terminal_(terminal) {}
  std::size_t Read(char*, std::size_t) override { return 0; }
  void Write(std::string_view bytes) override { pieces_.emplace_back(bytes); }
  // The only difference between the two consoles of the test below: true asks for output as lines
  // end, false lets it be gathered.
  bool LineBuffered() const override { return terminal_; }
  const std::vector<std::string>& pieces() const { return pieces_; }

 private:
  bool terminal_;
  std::vector<std::string> pieces_;
};

// The string's address is written by hand: 0B1400 loads 0014, the byte just after the RETURN at
// 0013. Adding or removing code before the string means changing that constant. D9 is "Y" (59 hex)
// with bit 7 set.
TEST_F(KicCommand, LinesGoOutAsTheyEndOnlyOnATerminal) {
  // PUT_CHAR "A", NEW_LINE, PUT_NUMBER 12, a string "X\nY" (bit-7 end),
  // PUT_CHAR "B": each kind of output routine that can end a line.
  const std::string path = Write("LINES.KIC", testing::Kic(
      "2441 0C41 0C45 240C 0C43 0B1400 0C4C 2442 0C41 06 580AD9"));
  const std::vector<std::string_view> args = {"run", path};
  std::string diagnostics;
  PieceConsole terminal(true);
  ASSERT_EQ(Main(args, terminal, diagnostics), 0) << diagnostics;
  // Output goes out after the routine that wrote a line break, not at the break itself, so "Y"
  // leaves together with "12X\n". "B" ends no line and goes out when the program ends.
  EXPECT_EQ(terminal.pieces(), (std::vector<std::string>{"A\n", "12X\nY", "B"}));
  PieceConsole file(false);
  ASSERT_EQ(Main(args, file, diagnostics), 0) << diagnostics;
  EXPECT_EQ(file.pieces(), (std::vector<std::string>{"A\n12X\nYB"}));
}

TEST_F(KicCommand, OtherNamesOfTheCodeFile) {
  Write("PLAIN.KIC", testing::Kic("2407 0C43 06"));
  Write("lower.KIC", testing::Kic("2408 0C43 06"));
  Write("-dash.KIC", testing::Kic("2409 0C43 06"));
  const struct {
    std::vector<std::string> args;
    const char* output;
  } cases[] = {
      {{"run", (dir_ / "PLAIN").string()}, "7"},      // the extension left out
      {{"run", (dir_ / "lower.kic").string()}, "8"},  // as kova wrote it
      {{"run", (dir_ / "lower.Kic").string()}, "8"},
      {{"run", (dir_ / "lower").string()}, "8"},
  };
  // Each file prints a different digit, so the output shows which one was opened.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), 0) << c.args[1] << ": " << diagnostics_;
    EXPECT_EQ(output_, c.output) << c.args[1];
  }
  // "--" ends the options: a name that starts with "-" is a file.
  const fs::path here = fs::current_path();
  // The name has to begin with "-" itself, which a path through dir_ would not. The working folder
  // belongs to the whole process, so it is put back below; the checks in between are EXPECT, which
  // do not leave the test early.
  fs::current_path(dir_);
  EXPECT_EQ(Run({"run", "--", "-dash.KIC"}), 0) << diagnostics_;
  EXPECT_EQ(output_, "9");
  EXPECT_EQ(Run({"run", "-dash.KIC"}), kExitUsage);
  fs::current_path(here);
  // A name that exists is taken as it stands, and nothing else is tried for
  // a name with another extension.
  Write("lower.kix", "");
  // The empty file has no end mark and is refused, which shows that it was opened itself and
  // lower.KIC was not run in its place.
  EXPECT_EQ(Run({"run", (dir_ / "lower.kix").string()}), kExitBadFile);
  // PLAIN.KIC exists beside it, yet must not be picked up for this name.
  EXPECT_EQ(Run({"run", (dir_ / "PLAIN.K").string()}), kExitNoInput);
}

TEST_F(KicCommand, DisListsTheCode) {
  const std::string path = Write("DIS.KIC", testing::Kic("2407 0C43 06"));
  EXPECT_EQ(Run({"dis", path}), 0);
  // Intrinsic bytes count from 64, so 43 hex, which is 67, is listed as routine #3.
  EXPECT_EQ(output_,
            "0000  24 07        CONST_SHORT      7\n"
            "0002  0C 43        INTRINSIC        67  (#3 PUT_NUMBER)\n"
            "0004  06           RETURN\n");
}

TEST_F(KicCommand, HelpAndVersion) {
  // Help wins over the rest of the line: "run" without a file gives no usage error, and FILE,
  // which this test never creates, is not reported as missing.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"run", "-h"}, {"dis", "FILE", "--help"}}) {
    EXPECT_EQ(Run(args), 0) << args[0];
    EXPECT_EQ(diagnostics_, "");
    // Searching backwards from position 0 can match only there, so this tests how the text begins.
    EXPECT_EQ(output_.rfind("usage: kic run [--max-steps N] ", 0), 0u) << output_;
    // Every command and option is listed.
    for (const char* word : {"  run ", "  dis ", "--max-steps N", "--exact", "-S, --source", "--source=FILE",
                             "-h, --help", "-V, --version", "  -- ", "\"-\""}) {
      EXPECT_NE(output_.find(word), std::string::npos) << word;
    }
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-V"}}) {
    EXPECT_EQ(Run(args), 0);
    EXPECT_EQ(output_, "kic 1.0\n");
  }
}

TEST_F(KicCommand, UsageErrors) {
  // A valid program, so that a refusal below can come only from the arguments.
  const std::string path = Write("OK.KIC", testing::Kic("06"));
  // Besides missing, extra and unknown words, this covers limits that are zero, empty or followed
  // by other characters, and options given to the wrong command, such as "--exact" with "dis" or
  // "-S" with "run".
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"go", path},
      {"run"},
      {"run", path, path},
      {"run", "--max-steps"},
      {"run", path, "--max-steps"},
      {"run", "--max-steps", "0", path},
      {"run", "--max-steps=12x", path},
      {"run", "--max-steps=", path},
      {"dis", "--max-steps", "5", path},
      {"dis", "--exact", path},
      {"run", "--fast", path},
      {"run", "-S", path},
      {"dis", "--source=", path},
      {"run", "-x", path},
      {"run", "--help=1", path},
      {"run", "--trace=", path},
      {"dis", "--trace", path},
  };
  for (const auto& args : bad) {
    EXPECT_EQ(Run(args), kExitUsage) << ::testing::PrintToString(args);
    // The usage text belongs with the diagnostics; standard output must stay empty so that a pipe
    // receives nothing.
    EXPECT_NE(diagnostics_.find("usage: kic run"), std::string::npos);
    EXPECT_EQ(output_, "");
  }
  Run({"run", "-x", path});
  // Only the first line is compared, because the usage text follows it.
  EXPECT_EQ(diagnostics_.substr(0, diagnostics_.find('\n')), "kic: unknown option \"-x\"");
  Run({"run", "--fast", path});
  EXPECT_EQ(diagnostics_.substr(0, diagnostics_.find('\n')), "kic: unknown option \"--fast\"");
  Run({"run", "--help=1", path});
  EXPECT_EQ(diagnostics_.substr(0, diagnostics_.find('\n')),
            "kic: option \"--help\" takes no value");
  // The option is the last word, so nothing is left to serve as its value; the file name before it
  // is not taken.
  Run({"run", path, "--max-steps"});
  EXPECT_EQ(diagnostics_.substr(0, diagnostics_.find('\n')),
            "kic: option \"--max-steps\" needs a value");
}

}  // namespace
}  // namespace kic
