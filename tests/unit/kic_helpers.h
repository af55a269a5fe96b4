// Small helpers shared by the kic tests: code text from readable hex, and
// one-call runs of code text and of KOVA sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kic/machine.h"

namespace kic::testing {

// A code file from readable pieces: blanks are dropped, "|" starts a new
// line; the file gets its leading ";0000" record and the "$" trailer.
inline std::string Kic(std::string_view body) {
  std::string text = "\r\n;0000";
  for (char c : body) {
    if (c == ' ') continue;
    if (c == '|') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  return text + "$\x1A";
}

// KOVA sources in tests are written with "\n"; the compiler reads lines
// ended by carriage returns.
inline std::string Dos(std::string_view source) {
  std::string text;
  for (char c : source) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

struct Ran {
  RunResult result;
  std::string output;
  std::string load_error;  // non-empty when the text did not load
};

Ran RunText(std::string_view code_text, std::string input = {},
            std::uint64_t max_steps = 1'000'000);
// Compiles with the compiler in memory; a failed compilation shows up as a
// load_error holding the compiler's console text.
Ran RunKova(std::string_view source, std::string input = {},
            std::uint64_t max_steps = 10'000'000);

}  // namespace kic::testing
