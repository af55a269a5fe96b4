// Source positions for people: a byte offset as a line and a column. Lines
// end at CR LF, CR or LF (CR LF counts once); columns count bytes from 1.
//
// Three ways to the same answer: PositionAt for one offset of a text held
// whole; LineStarts for many offsets of a text held whole; LineCounter for a
// text that goes by in blocks and is never held whole (the compiler's source),
// declared on the ground floor (source_position.h) since the context holds one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "source_position.h"

namespace kova {

// The position of the byte at `offset` of `text`; an offset at or past the
// end is the position right after the last byte. The line feed of a CR LF
// belongs to the line that the CR ends.
SourcePosition PositionAt(std::string_view text, std::int64_t offset);

// The start of every line of a whole text, for many look-ups.
class LineStarts {
 public:
  explicit LineStarts(std::string_view text);
  SourcePosition At(std::int64_t offset) const;
  int Lines() const { return static_cast<int>(starts_.size()); }
  // The text of line `line` (from 1) without its line end.
  std::string_view Line(int line) const;

 private:
  std::string_view text_;
  std::vector<std::int64_t> starts_;  // starts_[k]: first byte of line k + 1
};

}  // namespace kova
