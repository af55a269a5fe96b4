// Line and column of a source offset. PositionAt and LineCounter count with
// one function; LineStarts keeps the same rule in an index (tests compare them).
#include "frontend/position.h"

#include <algorithm>
#include <cstring>

namespace kova {

// Every byte of the source goes through here: eight bytes at a time pass in
// one test when none of them is below 14, so none is a CR or an LF.
void LineCounter::Count(State& s, std::string_view bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::int64_t at = s.offset;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    if (end - p >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, p, 8);
      if (((eight - kOnes * 14) & ~eight & kHighs) == 0) {
        p += 8;
        at += 8;
        s.afterCr = false;
        continue;
      }
    }
    char ch = *p++;
    ++at;
    if (ch == '\r') {
      s.crLineStart = s.lineStart;
      ++s.line;
      s.lineStart = at;
      s.afterCr = true;
      continue;
    }
    if (ch == '\n') {
      // The LF of a CR LF only moves the start past itself.
      if (!s.afterCr) ++s.line;
      s.lineStart = at;
    }
    s.afterCr = false;
  }
  s.offset = at;
}

// The position of the byte at s.offset, whose value is `next` (-1: none).
SourcePosition LineCounter::Here(const State& s, int next) {
  if (next == '\n' && s.afterCr)
    return {s.line - 1, static_cast<int>(s.offset - s.crLineStart) + 1};
  return {s.line, static_cast<int>(s.offset - s.lineStart) + 1};
}

void LineCounter::Consume(std::string_view block, std::int64_t keep) {
  std::int64_t from = state_.offset;
  std::int64_t to = from + static_cast<std::int64_t>(block.size());
  if (keep >= from && keep < to) {
    std::size_t split = static_cast<std::size_t>(keep - from);
    Count(state_, block.substr(0, split));
    kept_ = true;
    keptOffset_ = keep;
    keptPosition_ = Here(state_, static_cast<unsigned char>(block[split]));
    Count(state_, block.substr(split));
    return;
  }
  Count(state_, block);
}

SourcePosition LineCounter::At(std::int64_t offset, std::string_view ahead) const {
  if (offset < state_.offset) {
    if (kept_) return keptPosition_;
    offset = state_.offset;
  }
  std::size_t length = static_cast<std::size_t>(
      std::min<std::int64_t>(offset - state_.offset, static_cast<std::int64_t>(ahead.size())));
  State s = state_;
  Count(s, ahead.substr(0, length));
  int next = length < ahead.size() ? static_cast<unsigned char>(ahead[length]) : -1;
  return Here(s, next);
}

SourcePosition PositionAt(std::string_view text, std::int64_t offset) {
  return LineCounter().At(std::max<std::int64_t>(offset, 0), text);
}

LineStarts::LineStarts(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    else if (text[i] != '\r' && text[i] != '\n') continue;
    starts_.push_back(static_cast<std::int64_t>(i + 1));
  }
}

SourcePosition LineStarts::At(std::int64_t offset) const {
  std::int64_t size = static_cast<std::int64_t>(text_.size());
  offset = std::clamp<std::int64_t>(offset, 0, size);
  // The LF of a CR LF stays on the line that the CR ends.
  std::int64_t probe = offset;
  if (offset > 0 && offset < size && text_[offset] == '\n' && text_[offset - 1] == '\r')
    probe = offset - 1;
  auto next = std::upper_bound(starts_.begin(), starts_.end(), probe);
  int line = static_cast<int>(next - starts_.begin());
  return {line, static_cast<int>(offset - starts_[line - 1]) + 1};
}

std::string_view LineStarts::Line(int line) const {
  if (line < 1 || line > Lines()) return {};
  std::size_t start = static_cast<std::size_t>(starts_[line - 1]);
  std::size_t end = line < Lines() ? static_cast<std::size_t>(starts_[line]) : text_.size();
  while (end > start && (text_[end - 1] == '\n' || text_[end - 1] == '\r')) --end;
  return text_.substr(start, end - start);
}

}  // namespace kova
