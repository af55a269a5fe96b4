// Line and column of a source offset. PositionAt and LineCounter count with
// one function; LineStarts keeps the same rule in an index (tests compare them).
#include "frontend/position.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__) && !defined(KOVA_NO_SIMD)
#include <emmintrin.h>
#endif

namespace kova {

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
// a time without a branch: a byte ends a line when it is a CR, or an LF whose
// byte before is no CR; each of sixteen counters in a register adds the line
// ends of its place, and they are summed before any could pass 255. The next
// line starts after the last CR or LF, which a look back from the end finds.
void LineCounter::Count(State& s, std::string_view bytes) {
#if defined(__SSE2__) && !defined(KOVA_NO_SIMD)
  const std::size_t groups = bytes.size() / 16;
  if (groups == 0) return CountEach(s, bytes);
  const char* const p = bytes.data();
  const __m128i crChars = _mm_set1_epi8('\r');
  const __m128i lfChars = _mm_set1_epi8('\n');
  const auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  // 0xFF in each place of a group that ends a line, given the CRs of the
  // bytes before.
  const auto lineEnds = [&](__m128i group, __m128i crsBefore) {
    return _mm_or_si128(_mm_cmpeq_epi8(group, crChars),
                        _mm_andnot_si128(crsBefore, _mm_cmpeq_epi8(group, lfChars)));
  };
  const auto sum = [](__m128i counts) {
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  };
  // The first group's bytes before come from its own, moved one place on,
  // with the last CR of the block before in front.
  const __m128i first = load(p);
  const __m128i crsBefore = _mm_or_si128(_mm_slli_si128(_mm_cmpeq_epi8(first, crChars), 1),
                                         _mm_cvtsi32_si128(s.afterCr ? 0xFF : 0));
  __m128i counts = _mm_sub_epi8(_mm_setzero_si128(), lineEnds(first, crsBefore));
  std::size_t inCounts = 1;
  std::int64_t ends = 0;
  for (std::size_t i = 1; i < groups;) {
    for (const std::size_t stop = std::min(groups, i + 255 - inCounts); i < stop; ++i)
      counts = _mm_sub_epi8(counts, lineEnds(load(p + i * 16), _mm_cmpeq_epi8(load(p + i * 16 - 1), crChars)));
    ends += sum(counts);
    counts = _mm_setzero_si128();
    inCounts = 0;
  }
  ends += sum(counts);
  const std::int64_t lineStartBefore = s.lineStart;
  // After the last break: its index in its group is 31 - the leading zeros.
  for (std::size_t i = groups; i-- > 0;) {
    const __m128i group = load(p + i * 16);
    const unsigned breaks = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(group, crChars), _mm_cmpeq_epi8(group, lfChars))));
    if (breaks != 0) {
      s.lineStart = s.offset + static_cast<std::int64_t>(i * 16) + (31 - std::countl_zero(breaks)) + 1;
      break;
    }
  }
  const std::string_view counted = bytes.substr(0, groups * 16);
  const bool endsInCr = counted.back() == '\r';
  if (endsInCr) {
    // The line that this CR ends began after the break before it.
    std::size_t before = counted.size() - 1;
    while (before > 0 && counted[before - 1] != '\r' && counted[before - 1] != '\n') --before;
    s.crLineStart = before != 0 ? s.offset + static_cast<std::int64_t>(before) : lineStartBefore;
  }
  s.line += static_cast<int>(ends);
  s.afterCr = endsInCr;
  s.offset += static_cast<std::int64_t>(groups * 16);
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
  const std::int64_t from = state_.offset;
  const std::int64_t to = from + static_cast<std::int64_t>(block.size());
  const auto inBlock = [&](std::int64_t offset) { return offset >= from && offset < to; };
  // The positions to take on the way: the kept offset and the watched ones,
  // in the order of their offsets, and the marks not yet placed, which are
  // the innermost ones, in the order of the stack.
  struct Wanted {
    std::int64_t offset;
    SourcePosition* position;
    bool* placed;
  };
  Wanted wanted[1 + kWatchSlots];
  int count = 0;
  if (inBlock(keep)) {
    keptOffset_ = keep;
    wanted[count++] = {keep, &keptPosition_, &kept_};
  }
  for (Watched& w : watched_) {
    if (w.placed || !inBlock(w.offset)) continue;
    // Sorted as they come: there are four at most.
    int at = count++;
    for (; at > 0 && wanted[at - 1].offset > w.offset; --at) wanted[at] = wanted[at - 1];
    wanted[at] = {w.offset, &w.position, &w.placed};
  }
  Mark* mark = nullptr;  // the outermost mark to place
  for (Mark* m = top_; m != nullptr && !m->placed_; m = m->below_)
    if (inBlock(m->offset_)) mark = m;

  std::int64_t counted = from;
  const auto reach = [&](std::int64_t offset) {
    Count(state_, block.substr(static_cast<std::size_t>(counted - from),
                               static_cast<std::size_t>(offset - counted)));
    counted = offset;
    return Here(state_, static_cast<unsigned char>(block[static_cast<std::size_t>(offset - from)]));
  };
  int next = 0;
  while (next < count || mark != nullptr) {
    if (mark != nullptr && (next == count || mark->offset_ <= wanted[next].offset)) {
      mark->position_ = reach(mark->offset_);
      mark->placed_ = true;
      mark = mark->above_ != nullptr && inBlock(mark->above_->offset_) ? mark->above_ : nullptr;
    } else {
      *wanted[next].position = reach(wanted[next].offset);
      *wanted[next].placed = true;
      ++next;
    }
  }
  Count(state_, block.substr(static_cast<std::size_t>(counted - from)));
}

bool LineCounter::Known(std::int64_t offset, SourcePosition& position) const {
  if (kept_ && keptOffset_ == offset) return position = keptPosition_, true;
  for (const Watched& w : watched_)
    if (w.placed && w.offset == offset) return position = w.position, true;
  // Offsets fall from the top of the stack down.
  for (const Mark* m = top_; m != nullptr && m->offset_ >= offset; m = m->below_)
    if (m->placed_ && m->offset_ == offset) return position = m->position_, true;
  return false;
}

SourcePosition LineCounter::At(std::int64_t offset, std::string_view ahead) const {
  if (offset < state_.offset) {
    SourcePosition known;
    if (Known(offset, known)) return known;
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

SourcePosition LineCounter::Gone(std::int64_t offset) const {
  SourcePosition known;
  if (Known(offset, known)) return known;
  return kept_ ? keptPosition_ : Here(state_, -1);
}

void LineCounter::Push(Mark& mark, std::int64_t offset) {
  mark.offset_ = offset;
  // An offset whose block is gone already is placed at once, as well as it
  // can be (a token's start was kept with its block).
  mark.placed_ = offset < state_.offset;
  if (mark.placed_) mark.position_ = Gone(offset);
  mark.below_ = top_;
  mark.above_ = nullptr;
  if (top_ != nullptr) top_->above_ = &mark;
  top_ = &mark;
}

void LineCounter::Pop(Mark& mark) {
  top_ = mark.below_;
  if (top_ != nullptr) top_->above_ = nullptr;
}

void LineCounter::Watch(int slot, std::int64_t offset) {
  Watched& w = watched_[slot];
  w.placed = false;
  if (offset < state_.offset) {
    w.position = Gone(offset);
    w.placed = true;
  }
  w.offset = offset;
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
