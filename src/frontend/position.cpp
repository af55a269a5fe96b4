// Line and column of a source offset. PositionAt and LineCounter count with
// one function; LineStarts keeps the same rule in an index (tests compare them).
#include "frontend/position.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kova {

#if defined(__SSE2__)
namespace {

// The number of bits set in each byte value.
constexpr std::array<std::uint8_t, 256> MakeBitCounts() {
  std::array<std::uint8_t, 256> table{};
  for (int n = 1; n < 256; ++n) table[n] = static_cast<std::uint8_t>((n & 1) + table[n >> 1]);
  return table;
}
constexpr std::array<std::uint8_t, 256> kBitCounts = MakeBitCounts();

inline int BitCount16(unsigned bits) { return kBitCounts[bits & 255] + kBitCounts[bits >> 8]; }

}  // namespace
#endif

// The character by character rule, for what is left over at the end of a
// block, and on machines without the sixteen-byte form.
void LineCounter::CountEach(State& s, std::string_view bytes) {
  std::int64_t at = s.offset;
  for (char ch : bytes) {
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

// Every byte of the source goes through here, so sixteen bytes are taken at
// a time without a branch: the line ends among them are counted by their bits
// (each CR, each LF whose byte before is no CR), and the next line starts
// after the last CR or LF.
void LineCounter::Count(State& s, std::string_view bytes) {
#if defined(__SSE2__)
  const std::size_t groups = bytes.size() / 16;
  if (groups == 0) return CountEach(s, bytes);
  const char* p = bytes.data();
  const __m128i crChars = _mm_set1_epi8('\r');
  const __m128i lfChars = _mm_set1_epi8('\n');
  unsigned crBefore = s.afterCr ? 1 : 0;  // CR bits moved one byte on
  int ends = 0;
  std::int64_t lineStart = s.lineStart;
  std::int64_t base = s.offset;
  for (std::size_t i = 0; i < groups; ++i, p += 16, base += 16) {
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(group, crChars)));
    const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(group, lfChars)));
    ends += BitCount16(crs) + BitCount16(lfs & ~((crs << 1) | crBefore) & 0xFFFF);
    crBefore = crs >> 15;
    const unsigned breaks = crs | lfs;
    // After the last break: its index is 31 - the leading zeros.
    const std::int64_t after = base + (31 - std::countl_zero(breaks)) + 1;
    lineStart = breaks != 0 ? after : lineStart;
  }
  const std::string_view counted = bytes.substr(0, groups * 16);
  const bool endsInCr = counted.back() == '\r';
  if (endsInCr) {
    // The line that this CR ends began after the break before it.
    std::size_t before = counted.size() - 1;
    while (before > 0 && counted[before - 1] != '\r' && counted[before - 1] != '\n') --before;
    s.crLineStart = before != 0 ? s.offset + static_cast<std::int64_t>(before) : s.lineStart;
  }
  s.line += ends;
  s.lineStart = lineStart;
  s.afterCr = endsInCr;
  s.offset = base;
  CountEach(s, bytes.substr(groups * 16));
#else
  CountEach(s, bytes);
#endif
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
