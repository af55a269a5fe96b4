// Readable failures of code-file comparisons: the text listed as `kic dis`
// lists it, and two listings side by side.
#pragma once

#include <string>
#include <string_view>

namespace kova::test {

// The code text loaded by kic::Load and listed by kic::Disassemble. Text that
// does not load (a failed compilation leaves an unfinished file) is listed as
// far as it loaded, after a line with the loader's reason.
std::string ListKic(std::string_view text);

// The two listings side by side, marking the lines that differ.
std::string SideBySide(const std::string& want, const std::string& got);

}  // namespace kova::test
