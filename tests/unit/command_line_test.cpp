// How the arguments become the switch and the two file names.
#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace kova
