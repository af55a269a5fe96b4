// Small helpers shared by the kic tests: code text from readable hex, and
// one-call runs of code text (on the fast loop and the exact interpreter).
// They need the machine's library only, not the compiler's.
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

struct Ran {
  RunResult result;
  std::string output;
  std::string load_error;  // non-empty when the text did not load
};

Ran RunText(std::string_view code_text, std::string input = {},
            std::uint64_t maxSteps = 1'000'000);

}  // namespace kic::testing
