// Offsets and positions.
#include "lsp/text.h"

#include <algorithm>

namespace kova::lsp {

namespace {

// Records where each line starts, then uses those starts to convert between byte offsets and line
// and character positions. One direction searches the starts and counts units up to the offset;
// the other jumps to the line's start and walks forward, stopping before its line end.
// Out-of-range input is clamped both ways. The text is held as a view, so its bytes must outlive
// the index.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// UTF-16 units of the character whose first byte is `lead`.
int Units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

}  // namespace

LineIndex::LineIndex(std::string_view text, Encoding encoding) : text_(text), encoding_(encoding) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    // Stepping onto the LF makes the pair end one line, not two: "a\r\nb" gets starts 0 and 3.
    if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    else if (ch != '\r' && ch != '\n') continue;
    starts_.push_back(i + 1);
  }
}

std::size_t LineIndex::LineEnd(std::size_t line) const {
  if (line + 1 >= starts_.size()) return text_.size();
  std::size_t end = starts_[line + 1] - 1;
  if (end > starts_[line] && text_[end] == '\n' && text_[end - 1] == '\r') --end;
  return end;
}

Position LineIndex::ToPosition(std::int64_t offset) const {
  std::size_t end = static_cast<std::size_t>(
      std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text_.size())));
  // The first start is 0, so upper_bound is past begin() even for offset 0 and the subtraction
  // can't wrap.
  std::size_t line = static_cast<std::size_t>(
      std::upper_bound(starts_.begin(), starts_.end(), end) - starts_.begin() - 1);
  std::size_t start = starts_[line];
  Position position{static_cast<std::int64_t>(line), 0};
  if (encoding_ == Encoding::kUtf8) {
    position.character = static_cast<std::int64_t>(end - start);
    return position;
  }
  for (std::size_t i = start; i < end; ++i) {
    unsigned char byte = static_cast<unsigned char>(text_[i]);
    if (!IsContinuation(byte)) position.character += Units(byte);
  }
  return position;
}

std::int64_t LineIndex::ToOffset(Position position) const {
  if (position.line < 0) return 0;
  if (static_cast<std::uint64_t>(position.line) >= starts_.size())
    return static_cast<std::int64_t>(text_.size());
  std::size_t line = static_cast<std::size_t>(position.line);
  std::size_t i = starts_[line];
  std::size_t end = LineEnd(line);
  if (encoding_ == Encoding::kUtf8) {
    if (position.character <= 0) return static_cast<std::int64_t>(i);
    std::uint64_t room = end - i;
    return static_cast<std::int64_t>(
        i + std::min<std::uint64_t>(room, static_cast<std::uint64_t>(position.character)));
  }
  std::int64_t units = 0;
  // Whole characters are consumed, so character 1 inside a two-unit character gives the offset
  // after it.
  while (i < end && units < position.character) {
    units += Units(static_cast<unsigned char>(text_[i]));
    ++i;
    while (i < end && IsContinuation(static_cast<unsigned char>(text_[i]))) ++i;
  }
  return static_cast<std::int64_t>(i);
}

}  // namespace kova::lsp
