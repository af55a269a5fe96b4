// Source positions for people: a byte offset as a line and a column. Lines
// end at CR LF, CR or LF (CR LF counts once); columns count bytes from 1.
#pragma once

#include <cstdint>
#include <string_view>

namespace kova {

struct SourcePosition {
  int line = 1;
  int column = 1;
};

// The position of the byte at `offset` of `text`; an offset at or past the
// end is the position right after the last byte.
SourcePosition PositionAt(std::string_view text, std::int64_t offset);

}  // namespace kova
