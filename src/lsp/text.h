// Documents as the language server holds them: the text, its lines, and the
// conversion between source offsets and protocol positions.
//
// The server compiles a document's bytes as they stand, the bytes that
// `kova` reads from the file an editor saves in UTF-8. The protocol counts a
// position's character in UTF-16 code units by default: an ASCII byte is one
// unit, and a byte from 128 to 255 counts as part of the UTF-8 character it
// belongs to (one unit for the character, two beyond U+FFFF). A client that
// offers UTF-8 positions gets them, and then a character is a byte. Lines end
// at CR LF, CR or LF, as in the compiler's own positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::lsp {

enum class Encoding { kUtf16, kUtf8 };

struct Position {
  std::int64_t line = 0;       // from 0
  std::int64_t character = 0;  // from 0, in the encoding's units
  bool operator==(const Position&) const = default;
};

class LineIndex {
 public:
  LineIndex(std::string_view text, Encoding encoding);
  Position ToPosition(std::int64_t offset) const;
  // The offset of a position; a character past the line's end is the end of
  // the line, a line past the last is the end of the text.
  std::int64_t ToOffset(Position position) const;
  std::size_t LineCount() const { return starts_.size(); }

 private:
  std::size_t LineEnd(std::size_t line) const;  // before its line end
  std::string_view text_;
  Encoding encoding_;
  std::vector<std::size_t> starts_;
};

}  // namespace kova::lsp
