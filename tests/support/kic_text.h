// Reads KIC text the way a loader would, for readable test failures: the code
// image after every item has been applied, and a line per instruction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::test {

struct KicImage {
  std::vector<int> bytes;  // -1 where nothing was written
  std::vector<std::string> fixups;  // "^0003 = 0008" in file order
  bool ended = false;               // "$" seen
  std::string problem;              // empty when the text was well formed
};

KicImage ApplyKic(std::string_view text);

// One instruction per line, decoded with the opcode table: "0002  08 0008  JUMP_FALSE".
std::string ListKic(std::string_view text);

// The two listings side by side, marking the lines that differ.
std::string SideBySide(const std::string& want, const std::string& got);

}  // namespace kova::test
