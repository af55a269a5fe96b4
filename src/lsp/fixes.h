// Quick fixes for the commonest compile errors: the ";", "then", "do" or
// "of" that the compiler looked for, a declaration of an undeclared name,
// and the closing quote of a string or backslash of a comment that the end
// of the source cut off. Each is a set of insertions which, made, let the
// compiler read past the place of the error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analysis.h"

namespace kova::lsp {

struct Insertion {
  std::int64_t offset = 0;  // before the byte at this offset of the text
  std::string text;
};

struct Fix {
  std::string title;
  std::vector<Insertion> edits;  // at distinct offsets, in source order
};

// The fixes for the compile error that `a` ends with, on `text`; none for
// an error without one, and none without an error.
std::vector<Fix> Fixes(std::string_view text, const Analysis& a);

}  // namespace kova::lsp
