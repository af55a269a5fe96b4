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

LineIndex::LineIndex(std::string_view text, Encoding encoding)
    : text_(text), encoding_(encoding), lines_(text) {}

Position LineIndex::ToPosition(std::int64_t offset) const {
  std::size_t end = static_cast<std::size_t>(
      std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text_.size())));
  // The compiler counts the LF of a CR LF as a column past the CR; the
  // protocol puts it at the line's end, before the CR.
  if (end > 0 && end < text_.size() && text_[end] == '\n' && text_[end - 1] == '\r') --end;
  const SourcePosition place = lines_.At(static_cast<std::int64_t>(end));
  Position position{place.line - 1, place.column - 1};
  if (encoding_ == Encoding::kUtf8) return position;
  position.character = 0;
  for (std::size_t i = end - static_cast<std::size_t>(place.column - 1); i < end; ++i) {
    unsigned char byte = static_cast<unsigned char>(text_[i]);
    if (!IsContinuation(byte)) position.character += Units(byte);
  }
  return position;
}

std::int64_t LineIndex::ToOffset(Position position) const {
  if (position.line < 0) return 0;
  if (position.line >= lines_.Lines()) return static_cast<std::int64_t>(text_.size());
  // The line without its line end, a view into the text.
  const std::string_view line = lines_.Line(static_cast<int>(position.line) + 1);
  std::size_t i = static_cast<std::size_t>(line.data() - text_.data());
  const std::size_t end = i + line.size();
  if (encoding_ == Encoding::kUtf8) {
    if (position.character <= 0) return static_cast<std::int64_t>(i);
    return static_cast<std::int64_t>(
        i + std::min<std::uint64_t>(line.size(), static_cast<std::uint64_t>(position.character)));
  }
  std::int64_t units = 0;
  while (i < end && units < position.character) {
    units += Units(static_cast<unsigned char>(text_[i]));
    ++i;
    while (i < end && IsContinuation(static_cast<unsigned char>(text_[i]))) ++i;
  }
  return static_cast<std::int64_t>(i);
}

TextEditor::TextEditor(std::string_view text, Encoding encoding) : encoding_(encoding), bytes_(text) {
  gapStart_ = gapEnd_ = bytes_.size();
  LineIndex lines(text, encoding);
  starts_.reserve(lines.LineCount());
  for (std::size_t line = 0; line < lines.LineCount(); ++line)
    starts_.push_back(static_cast<std::size_t>(lines.ToOffset({static_cast<std::int64_t>(line), 0})));
  lineGapStart_ = lineGapEnd_ = starts_.size();
}

std::string TextEditor::Text() const {
  std::string text(bytes_, 0, gapStart_);
  text.append(bytes_, gapEnd_, std::string::npos);
  return text;
}

std::size_t TextEditor::ToOffset(Position position) const {
  // As LineIndex::ToOffset, over the gap.
  if (position.line < 0) return 0;
  if (static_cast<std::uint64_t>(position.line) >= LineCount()) return Size();
  std::size_t line = static_cast<std::size_t>(position.line);
  std::size_t i = LineStart(line);
  std::size_t end = Size();
  if (line + 1 < LineCount()) {
    end = LineStart(line + 1) - 1;
    if (end > i && At(end) == '\n' && At(end - 1) == '\r') --end;
  }
  if (position.character <= 0) return i;
  if (encoding_ == Encoding::kUtf8)
    return i + static_cast<std::size_t>(std::min<std::uint64_t>(end - i, static_cast<std::uint64_t>(position.character)));
  std::int64_t units = 0;
  while (i < end && units < position.character) {
    units += Units(static_cast<unsigned char>(At(i)));
    ++i;
    while (i < end && IsContinuation(static_cast<unsigned char>(At(i)))) ++i;
  }
  return i;
}

void TextEditor::MoveGap(std::size_t at) {
  if (at < gapStart_) {
    std::size_t n = gapStart_ - at;
    std::copy_backward(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(gapStart_),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(gapEnd_));
    gapStart_ -= n;
    gapEnd_ -= n;
  } else if (at > gapStart_) {
    std::size_t n = at - gapStart_;
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(gapEnd_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(gapEnd_ + n),
              bytes_.begin() + static_cast<std::ptrdiff_t>(gapStart_));
    gapStart_ += n;
    gapEnd_ += n;
  }
}

void TextEditor::MoveLineGap(std::size_t line) {
  const std::size_t size = Size();
  while (lineGapStart_ > line) starts_[--lineGapEnd_] = size - starts_[--lineGapStart_];
  while (lineGapStart_ < line) starts_[lineGapStart_++] = size - starts_[lineGapEnd_++];
}

void TextEditor::Replace(Position fromPosition, Position toPosition, std::string_view with) {
  std::size_t from = ToOffset(fromPosition);
  std::size_t to = ToOffset(toPosition);
  if (to < from) std::swap(from, to);
  // A line starts at s when byte s-1 ends a line: an LF, or a CR with no LF
  // at s. The starts in [from, to] hang on bytes the edit changes; the line
  // at 0 always stays.
  const std::size_t low = std::max<std::size_t>(from, 1);
  std::size_t first = 1, last = LineCount();
  while (first < last) {
    std::size_t mid = first + (last - first) / 2;
    if (LineStart(mid) < low) first = mid + 1;
    else last = mid;
  }
  MoveLineGap(first);
  const std::size_t oldSize = Size();
  while (lineGapEnd_ < starts_.size() && oldSize - starts_[lineGapEnd_] <= to) ++lineGapEnd_;

  MoveGap(from);
  gapEnd_ += to - from;
  if (gapEnd_ - gapStart_ < with.size()) {
    // Room for the new bytes and as much again, so that growing is paid once.
    std::size_t after = bytes_.size() - gapEnd_;
    std::size_t gap = with.size() + Size() / 2 + 64;
    std::string grown(gapStart_ + gap + after, '\0');
    std::copy(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(gapStart_), grown.begin());
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(gapEnd_), bytes_.end(),
              grown.begin() + static_cast<std::ptrdiff_t>(gapStart_ + gap));
    bytes_ = std::move(grown);
    gapEnd_ = gapStart_ + gap;
  }
  std::copy(with.begin(), with.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(gapStart_));
  gapStart_ += with.size();

  // The starts the new bytes make (entries after the gap keep their distance
  // from the end, which the edit leaves as it was).
  const std::size_t size = Size();
  for (std::size_t s = low; s <= from + with.size(); ++s) {
    char ch = At(s - 1);
    if (ch != '\n' && (ch != '\r' || (s < size && At(s) == '\n'))) continue;
    if (lineGapStart_ == lineGapEnd_) {
      std::size_t more = starts_.size() / 2 + 16;
      starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(lineGapEnd_), more, 0);
      lineGapEnd_ += more;
    }
    starts_[lineGapStart_++] = s;
  }
}

}  // namespace kova::lsp
