// How the arguments become the switch and the two file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/files.h"

namespace kova {
namespace {

TEST(ReadCommandLine, SwitchAndNames) {
  struct Row {
    std::vector<std::string_view> args;
    int letter;
    const char* source;
    const char* code;
  };
  const Row rows[] = {
      {{"FOO"}, 0, "FOO.KOV", "FOO.KIC"},
      {{"FOO.SRC"}, 0, "FOO.SRC", "FOO.KIC"},
      {{"FOO.S"}, 0, "FOO.S", "FOO.KIC"},
      {{"FOO.SOURCE"}, 0, "FOO.SOURCE", "FOO.KIC"},
      {{"/L", "FOO"}, 'L', "FOO.KOV", "FOO.KIC"},
      {{"/l", "FOO"}, 'L', "FOO.KOV", "FOO.KIC"},
      {{"FOO", "/L"}, 'L', "FOO.KOV", "FOO.KIC"},
      {{"/X", "FOO"}, 'X', "FOO.KOV", "FOO.KIC"},
      // Only the first switch counts; a later one is part of the name.
      {{"FOO", "/L", "/L"}, 'L', "FOO /L.KOV", "FOO /L.KIC"},
      // The extension is looked for in the last path component only.
      {{"../dir.v2/FOO"}, 0, "../dir.v2/FOO.KOV", "../dir.v2/FOO.KIC"},
      {{"/abs/path/FOO.X"}, 0, "/abs/path/FOO.X", "/abs/path/FOO.KIC"},
      // A comma ends the name.
      {{"FOO,X"}, 0, "FOO", "FOO"},
      {{"FOO.A,B"}, 0, "FOO.A", "FOO.KIC"},
      {{"MY", "PROG"}, 0, "MY PROG.KOV", "MY PROG.KIC"},
      {{}, 0, ".KOV", ".KIC"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    CommandLine line = ReadCommandLine(r.args);
    EXPECT_EQ(line.switchLetter, r.letter);
    EXPECT_EQ(line.sourceName, r.source);
    EXPECT_EQ(line.codeName, r.code);
  }
  EXPECT_TRUE(ReadCommandLine(std::vector<std::string_view>{}).name.empty());
  EXPECT_TRUE(ReadCommandLine(std::vector<std::string_view>{"/L"}).name.empty());
}

// The listing asked for by the options is the listing of "/L": the source on
// the console instead of the last characters read, and the same code file.
TEST(RunCompiler, ListingOptionListsAsTheSwitchDoes) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "kova_listing_option";
  std::filesystem::create_directories(dir);
  const std::string name = (dir / "LIST").string();
  std::ofstream(name + ".KOV", std::ios::binary) << "int X;\r\nX := 1\r\n";
  auto compile = [&](std::vector<std::string_view> args, CompileOptions options, std::string& code) {
    MemoryBlockIo console;
    EXPECT_EQ(RunCompiler(args, console, nullptr, options), kStatusOk);
    std::ifstream in(name + ".KIC", std::ios::binary);
    code.assign(std::istreambuf_iterator<char>(in), {});
    return console.data;
  };
  std::string plainCode, switchCode, optionCode;
  const std::string plain = compile({name}, {}, plainCode);
  const std::string listed = compile({"/L", name}, {}, switchCode);
  EXPECT_NE(listed, plain);
  EXPECT_NE(listed.find("X := 1"), std::string::npos);
  EXPECT_EQ(compile({name}, {.listing = true}, optionCode), listed);
  EXPECT_EQ(optionCode, plainCode);
  EXPECT_EQ(switchCode, plainCode);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kova
