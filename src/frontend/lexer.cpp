// The lexer: one token of look-ahead, and the two directives ("con", "str")
// carried out here so that no parser ever sees them.
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__) && !defined(KOVA_NO_SIMD)
#include <emmintrin.h>
#endif

#include "expr/expr.h"
#include "frontend/lexer_fast.h"
#include "frontend/lexer_steps.h"

namespace kova {

void SetNumber(Context& c, Word value) {
  c.TokenClass = TK_NUMBER;
  c.TokenCode = 0;
  c.TokenValue = value;
}

void ReadWord(Context& c) {
  unsigned code = static_cast<unsigned>(c.CurChar);
  NextChar(c);
  // The second character belongs to the word whatever it is.
  code = ((code << 5) ^ static_cast<unsigned>(c.CurChar)) & 0xFFFF;
  NextChar(c);
  if (IsLetter(c.CurChar)) code = ((code << 5) ^ static_cast<unsigned>(c.CurChar)) & 0xFFFF;
  while (IsLetter(c.CurChar)) NextChar(c);
  WordToken(c, static_cast<int>(code));
}

void WordToken(Context& c, int code) {
  c.TokenClass = TK_SPECIAL;
  c.TokenCode = code;
  switch (code) {
    case TOK_TRU:
      return SetNumber(c, -1);
    case TOK_FAL:
      return SetNumber(c, 0);
    case TOK_CON:
    case TOK_STR:
      return Directive(c);
    default:
      return;
  }
}

namespace {

// For each character, its capital when it may stand in a name, else 0.
constexpr std::array<std::uint8_t, 256> MakeNameChars() {
  std::array<std::uint8_t, 256> table{};
  for (int ch = 'A'; ch <= 'Z'; ++ch) table[ch] = static_cast<std::uint8_t>(ch);
  for (int ch = 'a'; ch <= 'z'; ++ch) table[ch] = static_cast<std::uint8_t>(ch & ~0x20);
  for (int ch = '0'; ch <= '9'; ++ch) table[ch] = static_cast<std::uint8_t>(ch);
  table['_'] = '_';
  return table;
}
constexpr std::array<std::uint8_t, 256> kNameChars = MakeNameChars();

// The character after a name or number, through the reader when it must.
inline int TakeNext(Context& c) {
  int ch;
  if (TakePlain(c, ch)) return ch;
  NextChar(c);
  return c.CurChar;
}

void EndName(Context& c, int count, int hash) {
  hash += ' ' * (kNameLength - count);
  c.NameHash = hash & 255;
}

// The rest of a name whose end needs the reader: the characters in NameBuf so
// far, and a refill may bring more of them.
[[gnu::noinline]] void ReadNameOn(Context& c, int count, int hash) {
  NextChar(c);
  int ch = c.CurChar;
  for (int upper = kNameChars[ch]; upper != 0; upper = kNameChars[ch]) {
    if (count < kNameLength) {
      c.NameBuf[count++] = static_cast<char>(upper);
      hash += upper;
    }
    ch = TakeNext(c);
  }
  c.CurChar = ch;
  EndName(c, count, hash);
}

#if defined(__SSE2__) && !defined(KOVA_NO_SIMD)
// The bytes of a group that are letters, as 0xFF.
inline __m128i LetterBytes(__m128i bytes) {
  // (byte | 0x20) - 'a' below 26, as an unsigned comparison.
  const __m128i shifted = _mm_add_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)),
                                       _mm_set1_epi8(static_cast<char>(128 - 'a')));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
}

// One bit for each byte of a group that may stand in a name.
inline unsigned NameCharBits(__m128i bytes, __m128i letters) {
  const __m128i digits = _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(128 - '0'))),
                                        _mm_set1_epi8(static_cast<char>(-128 + 10)));
  const __m128i underscores = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letters, _mm_or_si128(digits, underscores))));
}
#endif

}  // namespace

// Letters, digits and "_" straight from the buffer: a name reads the same
// folded or not, and the sentinel ends the scan. What ends the name is taken
// here when the reader has nothing to do with it; otherwise ReadNameOn goes
// on, so that this stays free of calls.
[[gnu::noinline]] void ReadName(Context& c) {
  c.TokenClass = TK_NAME;
  c.TokenCode = 0;
  const std::uint8_t* const buffer = SourceBytes(c);
#if defined(__SSE2__) && !defined(KOVA_NO_SIMD)
  // The name's first character, CurChar, was taken from the byte before
  // SourcePos (as a small letter when folding, which the name reads the
  // same). Sixteen bytes from there are the name's first sixteen places: its
  // characters made capitals, blanks after them; the hash is their sum.
  const int start = SourcePos(c) - 1;
  const __m128i bytes = SourceGroup(buffer, start);
  const __m128i letters = LetterBytes(bytes);
  const int count = std::countr_zero(~NameCharBits(bytes, letters));  // 1 to 16 here, at most
  const __m128i capitals = _mm_andnot_si128(_mm_and_si128(letters, _mm_set1_epi8(0x20)), bytes);
  const __m128i places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i inName = _mm_cmplt_epi8(places, _mm_set1_epi8(static_cast<char>(count)));
  const __m128i name = _mm_or_si128(_mm_and_si128(inName, capitals), _mm_andnot_si128(inName, _mm_set1_epi8(' ')));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(c.NameBuf), name);
  const __m128i sums = _mm_sad_epu8(name, _mm_setzero_si128());
  const int padded = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  int pos = start + count;
  // Past the sixteenth character only the end of the name matters.
  if (count == kNameLength) [[unlikely]]
    while (kNameChars[buffer[pos]] != 0) ++pos;
  // The hash so far without the blanks, as ReadNameOn goes on from it.
  const int hash = padded - ' ' * (kNameLength - count);
#else
  int count = 0;
  int hash = 0;
  char name[kNameLength];
  std::memset(name, ' ', kNameLength);
  int ch = c.CurChar;
  int pos = SourcePos(c);
  for (int upper = kNameChars[ch]; upper != 0; upper = kNameChars[ch]) {
    if (count < kNameLength) {
      name[count++] = static_cast<char>(upper);
      hash += upper;
    }
    ch = buffer[pos++];
  }
  std::memcpy(c.NameBuf, name, kNameLength);
  // buffer[pos - 1] ended the scan and is not yet taken.
  --pos;
#endif
  TakeSourceTo(c, pos);
  int next;
  if (!TakePlain(c, next)) [[unlikely]]
    return ReadNameOn(c, count, hash);
  c.CurChar = next;
  EndName(c, count, hash);
}

namespace {

// The rest of a number whose end needs the reader.
[[gnu::noinline]] void ReadDecimalOn(Context& c, unsigned value) {
  NextChar(c);
  int ch = c.CurChar;
  while (IsDigit(ch) || ch == '_') {
    if (ch != '_') value = (value * 10 + static_cast<unsigned>(ch - '0')) & 0xFFFF;
    ch = TakeNext(c);
  }
  c.CurChar = ch;
  SetNumber(c, static_cast<Word>(value));
}

}  // namespace

// Digits and underscores pass the reader unchanged, folded or not, so they
// come straight from the buffer. The character that ends the number goes
// through the reader when it must, which folds a capital ('9OR' is 9 or).
[[gnu::noinline]] void ReadDecimal(Context& c) {
  unsigned value = 0;
  int ch = c.CurChar;
  const std::uint8_t* const buffer = SourceBytes(c);
  int pos = SourcePos(c);
  for (; IsDigit(ch) || ch == '_'; ch = buffer[pos++])
    if (ch != '_') value = (value * 10 + static_cast<unsigned>(ch - '0')) & 0xFFFF;
  TakeSourceTo(c, pos - 1);
  if (!TakePlain(c, ch)) [[unlikely]]
    return ReadDecimalOn(c, value);
  c.CurChar = ch;
  SetNumber(c, static_cast<Word>(value));
}

// A reserved word straight from the buffer when its second and third
// characters need nothing of the reader (a 26, the sentinel's value, always
// does, so neither lies past the bytes read); the letters after the third
// pass the reader as letters whatever it does with them. Otherwise, and for
// what ends the word, the reader as ReadWord has it.
[[gnu::noinline]] void ScanWord(Context& c) {
  const std::uint8_t* const buffer = SourceBytes(c);
  const int pos = SourcePos(c);
  const int second = buffer[pos];
  const int third = buffer[pos + 1];
  if (((kReaderClass[second] | kReaderClass[third]) & c.ReaderMask) != 0) [[unlikely]]
    return ReadWord(c);
  unsigned code = static_cast<unsigned>(c.CurChar);
  code = ((code << 5) ^ static_cast<unsigned>(second)) & 0xFFFF;
  if (IsLetter(third)) {
    code = ((code << 5) ^ static_cast<unsigned>(third)) & 0xFFFF;
    int end = pos + 2;
    while (IsLetter(buffer[end])) ++end;
    TakeSourceTo(c, end);
    NextChar(c);
    while (IsLetter(c.CurChar)) NextChar(c);  // after a refill only
  } else {
    TakeSourceTo(c, pos + 2);
    c.CurChar = third;
  }
  WordToken(c, static_cast<int>(code));
}

// Blanks after the first, through the reader (a comment reads as a blank, a
// refill may bring more); the blanks passed are taken.
[[gnu::noinline]] int SkipBlanksOn(Context& c) {
  int ch;
  for (;;) {
    NextChar(c);
    ch = c.CurChar;
    if (kCharClasses[ch] != kBlankStart) return ch;
    const std::uint8_t* const buffer = SourceBytes(c);
    int pos = SourcePos(c);
    while (kCharClasses[buffer[pos]] == kBlankStart) ++pos;
    TakeSourceTo(c, pos);
  }
}

void ReadHex(Context& c) {
  NextDigitChar(c);
  unsigned value = 0;
  for (;;) {
    int ch = c.CurChar;
    int digit;
    if (IsDigit(ch)) digit = ch - '0';
    else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else break;
    value = (value * 16 + static_cast<unsigned>(digit)) & 0xFFFF;
    NextDigitChar(c);
  }
  SetNumber(c, static_cast<Word>(value));
}

void ReadBinary(Context& c) {
  NextDigitChar(c);
  unsigned value = 0;
  while (c.CurChar == '0' || c.CurChar == '1') {
    value = (value * 2 + static_cast<unsigned>(c.CurChar - '0')) & 0xFFFF;
    NextDigitChar(c);
  }
  SetNumber(c, static_cast<Word>(value));
}

void ReadOperator(Context& c) {
  int first = c.CurChar;
  c.TokenClass = TK_SPECIAL;
  c.TokenCode = first;
  NextChar(c);
  int next = c.CurChar;
  if (next == '=') {
    if (first == ':') { NextChar(c); c.TokenCode = TOK_ASSIGN; }
    else if (first == '>') { NextChar(c); c.TokenCode = TOK_GE; }
    else if (first == '<') { NextChar(c); c.TokenCode = TOK_LE; }
  } else if (next == '<') {
    if (first == '<') { NextChar(c); c.TokenCode = TOK_SHL; }
  } else if (next == '>') {
    if (first == '>') {
      NextChar(c);
      c.TokenCode = TOK_SHR;
    } else if (first == '-') {
      NextChar(c);
      if (c.CurChar != '>') Error(c, 38);
      NextChar(c);
      c.TokenCode = TOK_ASR;
    }
  }
}

void ReadCharConst(Context& c) {
  NextRawChar(c);
  SetNumber(c, static_cast<Word>(c.CurChar));
  NextChar(c);
}

void OpenString(Context& c) {
  c.TokenClass = TK_SPECIAL;
  c.TokenCode = TOK_QUOTE;
  NextRawChar(c);
}

namespace {

// Passes over a string in skipped text without forming tokens; the opening
// quote is current and CurChar holds the first character after it.
void SkipString(Context& c) {
  for (;;) {
    if (c.CurChar == 26) Error(c, 63);
    if (c.CurChar == '^') {
      NextRawChar(c);
      if (AtSourceEnd(c)) Error(c, 63);
    } else if (c.CurChar == '"') {
      break;
    }
    NextRawChar(c);
  }
  NextChar(c);
}

// "con" expression: a zero value skips tokens up to the next "con" with a
// nonzero value, or to the end of the file. `at` is where this "con" stands.
void CondDirective(Context& c, std::int64_t at) {
  // The first "con" of a skip is where the text that an end in it lacks
  // began: watched while it is the current token, since its block may go
  // before its value is known.
  const bool skipping = c.CondFlag == 0;
  if (!skipping) c.Lines.Watch(kSkipWatch, at);
  NextToken(c);
  const std::int64_t from = c.TokenStart;
  ConstExpr(c);
  if (c.Observer != nullptr) [[unlikely]]
    c.Observer->DirectiveRead(true, at, from, c.PrevTokenStart, c.TokenValue);
  c.CondFlag = c.TokenValue;
  if (c.CondFlag != 0) c.SkipStart = -1;
  else if (!skipping) c.SkipStart = at;
  while (c.TokenCode == ';') NextToken(c);
  for (;;) {
    if (c.CondFlag != 0) return;
    if (c.TokenClass == TK_SPECIAL && c.TokenCode == TOK_EOF) return;
    if (c.TokenClass == TK_SPECIAL && c.TokenCode == TOK_QUOTE) SkipString(c);
    NextToken(c);
  }
}

void StrDirective(Context& c) {
  const std::int64_t at = c.TokenStart;
  NextToken(c);
  const std::int64_t from = c.TokenStart;
  ConstExpr(c);
  if (c.Observer != nullptr) [[unlikely]]
    c.Observer->DirectiveRead(false, at, from, c.PrevTokenStart, c.TokenValue);
  c.StrMode = c.TokenValue;
  while (c.TokenCode == ';') NextToken(c);
}

}  // namespace

// A directive stands between two tokens as if it were not there, so the value
// of the token before it survives unless a number follows. Kept out of line:
// NextToken's common paths stay small.
[[gnu::noinline]] void Directive(Context& c) {
  DepthGuard guard(c);
  Word before = c.TokenValue;
  std::int64_t previous = c.PrevTokenStart;
  if (c.TokenCode == TOK_CON) CondDirective(c, c.TokenStart);
  else StrDirective(c);
  if (c.TokenClass != TK_NUMBER) c.TokenValue = before;
  c.PrevTokenStart = previous;
}

// The rarer first characters of a token, out of NextTokenHere's way.
void NextTokenOther(Context& c, int start) {
  switch (start) {
    case kEndStart:
      c.TokenClass = TK_SPECIAL;
      c.TokenCode = TOK_EOF;
      return;
    case kHexStart:
      return ReadHex(c);
    case kBinaryStart:
      return ReadBinary(c);
    case kCharStart:
      return ReadCharConst(c);
    case kStringStart:
      return OpenString(c);
    default:
      return ReadOperator(c);
  }
}

void NextToken(Context& c) { NextTokenHere(c); }

}  // namespace kova
