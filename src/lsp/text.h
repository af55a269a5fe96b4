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

#include "frontend/position.h"

namespace kova::lsp {

enum class Encoding { kUtf16, kUtf8 };

struct Position {
  std::int64_t line = 0;       // from 0
  std::int64_t character = 0;  // from 0, in the encoding's units
  bool operator==(const Position&) const = default;
};

// The most a document may hold: an edit that would make it longer is refused.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

// The compiler's lines of a whole text (kova::LineStarts), with the
// protocol's characters counted in them.
class LineIndex {
 public:
  LineIndex(std::string_view text, Encoding encoding);
  // The position of an offset; one between the CR and LF of a line end is
  // the end of that line, since a position cannot split a line break.
  Position ToPosition(std::int64_t offset) const;
  // The offset of a position; a character past the line's end is the end of
  // the line, a line past the last is the end of the text.
  std::int64_t ToOffset(Position position) const;
  std::size_t LineCount() const { return static_cast<std::size_t>(lines_.Lines()); }
  // The compiler's line and column of an offset, as its messages give them.
  SourcePosition Place(std::int64_t offset) const { return lines_.At(offset); }

 private:
  std::string_view text_;
  Encoding encoding_;
  LineStarts lines_;
};

// A text taking range edits one after another, each against the result of
// the one before. The bytes lie in a gap buffer and so do the line starts
// (those after the gap counted back from the end of the text), so that an
// edit costs its own length, the lines it touches and the distance from the
// edit before, not the length of the text.
class TextEditor {
 public:
  TextEditor(std::string_view text, Encoding encoding);
  // Replaces the text between two positions (in either order; read as
  // LineIndex::ToOffset reads them) with `with`.
  void Replace(Position from, Position to, std::string_view with);
  std::size_t Size() const { return bytes_.size() - (gapEnd_ - gapStart_); }
  std::string Text() const;

 private:
  char At(std::size_t i) const { return i < gapStart_ ? bytes_[i] : bytes_[i + (gapEnd_ - gapStart_)]; }
  std::size_t LineCount() const { return starts_.size() - (lineGapEnd_ - lineGapStart_); }
  std::size_t LineStart(std::size_t line) const {
    return line < lineGapStart_ ? starts_[line] : Size() - starts_[line + (lineGapEnd_ - lineGapStart_)];
  }
  std::size_t ToOffset(Position position) const;
  void MoveGap(std::size_t at);
  void MoveLineGap(std::size_t line);

  Encoding encoding_;
  std::string bytes_;
  std::size_t gapStart_ = 0, gapEnd_ = 0;
  std::vector<std::size_t> starts_;  // absolute before the gap, from the end after it
  std::size_t lineGapStart_ = 0, lineGapEnd_ = 0;
};

}  // namespace kova::lsp
