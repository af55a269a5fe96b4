// Line and column of a source offset.
#include "frontend/position.h"

#include <algorithm>

namespace kova {

SourcePosition PositionAt(std::string_view text, std::int64_t offset) {
  std::size_t end = static_cast<std::size_t>(
      std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size())));
  SourcePosition pos;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < end; ++i) {
    char ch = text[i];
    if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The LF of a CR LF belongs to the same line end.
      if (i + 1 == end) break;
      ++i;
    } else if (ch != '\r' && ch != '\n') {
      continue;
    }
    ++pos.line;
    lineStart = i + 1;
  }
  pos.column = static_cast<int>(end - lineStart) + 1;
  return pos;
}

}  // namespace kova
