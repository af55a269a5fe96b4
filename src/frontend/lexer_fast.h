// The fast lexer's hot part, inline so that the parser's hottest places
// (after an operator, after an operand's name or number) each read the next
// token with branches of their own, which predict better than one shared
// NextToken. It must give exactly the tokens of NextTokenReference.
#pragma once

#include <array>
#include <bit>

#if defined(__SSE2__) && !defined(KOVA_NO_SIMD)
#include <emmintrin.h>
#endif

#include "frontend/frontend.h"
#include "frontend/lexer_steps.h"

namespace kova {

// What a character starts, for the one dispatch of a token.
enum CharClass : std::uint8_t {
  kBlankStart,   // 0 to 32 but 26
  kWordStart,    // a small letter: a reserved word
  kNameStart,    // a capital or "_"
  kNumberStart,  // a digit
  kEndStart,     // 26, the end of the source (also the buffer's sentinel)
  kHexStart,     // "$"
  kBinaryStart,  // "%"
  kCharStart,    // "^"
  kStringStart,  // a double quote
  kOperatorStart,
};
constexpr std::array<std::uint8_t, 256> MakeCharClasses() {
  std::array<std::uint8_t, 256> table{};
  for (int ch = 0; ch < 256; ++ch) table[ch] = kOperatorStart;
  for (int ch = 0; ch <= ' '; ++ch) table[ch] = kBlankStart;
  table[26] = kEndStart;
  for (int ch = 'a'; ch <= 'z'; ++ch) table[ch] = kWordStart;
  for (int ch = 'A'; ch <= 'Z'; ++ch) table[ch] = kNameStart;
  table['_'] = kNameStart;
  for (int ch = '0'; ch <= '9'; ++ch) table[ch] = kNumberStart;
  table['$'] = kHexStart;
  table['%'] = kBinaryStart;
  table['^'] = kCharStart;
  table['"'] = kStringStart;
  return table;
}
inline constexpr std::array<std::uint8_t, 256> kCharClasses = MakeCharClasses();

// Takes the next source byte as NextChar would, when the reader has
// nothing to do with it; false when the reader must (a comment, an
// apostrophe, a capital while folding, or the end of the buffer).
inline bool TakePlain(Context& c, int& ch) {
  int pos = SourcePos(c);
  int next = SourceByte(c, pos);
  if ((kReaderClass[next] & c.ReaderMask) == 0) {
    TakeSourceTo(c, pos + 1);
    ch = next;
    return true;
  }
  return false;
}

#if defined(__SSE2__) && !defined(KOVA_NO_SIMD)
// Sixteen source bytes from `at`: the buffer has room for them past its
// sentinel, and a scan stops at the sentinel before it looks further.
inline __m128i SourceGroup(const std::uint8_t* buffer, int at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + at));
}

#endif

// The scans out of line: a name, a number, a reserved word, blanks that need
// the reader, and the rarer first characters of a token.
void ReadName(Context& c);
void ReadDecimal(Context& c);
void ScanWord(Context& c);
int SkipBlanksOn(Context& c);
void NextTokenOther(Context& c, int start);

// Blanks straight from the buffer up to the sentinel; the first character
// after them is taken here when the reader has nothing to do with it. Most
// blanks stand alone between two tokens; a run of them (a line's end and
// indentation) is passed sixteen at a time.
inline int SkipBlanks(Context& c) {
  const std::uint8_t* const buffer = SourceBytes(c);
  int pos = SourcePos(c);
#if defined(__SSE2__) && !defined(KOVA_NO_SIMD)
  if (kCharClasses[buffer[pos]] == kBlankStart) {
    for (;;) {
      // Blanks are the bytes up to 32 but 26.
      const __m128i bytes = SourceGroup(buffer, pos);
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(' ')), bytes);
      const __m128i blanks = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(26)), low);
      const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(blanks));
      if (bits != 0xFFFF) {
        pos += std::countr_zero(~bits);
        break;
      }
      pos += 16;
    }
  }
#else
  while (kCharClasses[buffer[pos]] == kBlankStart) ++pos;
#endif
  TakeSourceTo(c, pos);
  int ch;
  if (TakePlain(c, ch)) [[likely]] {
    c.CurChar = ch;
    return ch;
  }
  return SkipBlanksOn(c);
}

// One table look for the first character's class; blanks, names and
// numbers scanned in the buffer, one-character operators taken at once.
[[gnu::always_inline]] inline void NextTokenHere(Context& c) {
  c.PrevTokenStart = c.TokenStart;
  if (c.Reference) [[unlikely]]
    return NextTokenReference(c);
  int ch = c.CurChar;
  if (kCharClasses[ch] == kBlankStart) ch = SkipBlanks(c);
  c.TokenStart = CurrentOffset(c);
  // The four commonest classes by tests in the order of their frequency in
  // programs, which predict better than one jump by a table.
  const int start = kCharClasses[ch];
  if (start == kOperatorStart) {
    // An operator of one character when the next one neither extends it
    // nor needs the reader.
    const int pos = SourcePos(c);
    const int next = SourceByte(c, pos);
    if ((kReaderClass[next] & (c.ReaderMask | kOperatorTail)) == 0) {
      TakeSourceTo(c, pos + 1);
      c.TokenClass = TK_SPECIAL;
      c.TokenCode = ch;
      c.CurChar = next;
      return;
    }
    return ReadOperator(c);
  }
  if (start == kNameStart) return ReadName(c);
  if (start == kNumberStart) return ReadDecimal(c);
  if (start == kWordStart) return ScanWord(c);
  NextTokenOther(c, start);
}

}  // namespace kova
