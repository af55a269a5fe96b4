// KOVA sources in tests are written with "\n"; the compiler reads lines
// ended by carriage returns.
#pragma once

#include <string>
#include <string_view>

namespace kova::test {

inline std::string Dos(std::string_view source) {
  std::string text;
  for (char c : source) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

}  // namespace kova::test
