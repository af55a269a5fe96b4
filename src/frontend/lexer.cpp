// The lexer: one token of look-ahead, and the two directives ("con", "str")
// carried out here so that no parser ever sees them.
#include <array>
#include <cstring>

#include "expr/expr.h"
#include "frontend/lexer_steps.h"

namespace kova {

void SetNumber(Context& c, Word value) {
  c.TokenClass = TK_NUMBER;
  c.TokenCode = 0;
  c.TokenValue = value;
}

void ReadWord(Context& c) {
  c.TokenClass = TK_SPECIAL;
  unsigned code = static_cast<unsigned>(c.CurChar);
  NextChar(c);
  // The second character belongs to the word whatever it is.
  code = ((code << 5) ^ static_cast<unsigned>(c.CurChar)) & 0xFFFF;
  NextChar(c);
  if (IsLetter(c.CurChar)) code = ((code << 5) ^ static_cast<unsigned>(c.CurChar)) & 0xFFFF;
  while (IsLetter(c.CurChar)) NextChar(c);
  c.TokenCode = static_cast<int>(code);
  switch (c.TokenCode) {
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

// Takes the next character of a name straight from the buffer when the
// reader has nothing to do with it: a name reads the same folded or not, and
// what ends it is never a capital, so only comments and apostrophes need the
// reader.
inline int NextPlainChar(Context& c) {
  int pos = c.InPos;
  if (pos < c.InLength) {
    int ch = c.InBuffer[pos];
    if ((kReaderClass[ch] & kReaderSpecial) == 0) {
      c.InPos = pos + 1;
      return ch;
    }
  }
  NextChar(c);
  return c.CurChar;
}

void ReadName(Context& c) {
  c.TokenClass = TK_NAME;
  c.TokenCode = 0;
  int count = 0;
  int hash = 0;
  char name[kNameLength];
  std::memset(name, ' ', kNameLength);
  int ch = c.CurChar;
  for (int upper = kNameChars[ch]; upper != 0; upper = kNameChars[ch]) {
    if (count < kNameLength) {
      name[count++] = static_cast<char>(upper);
      hash += upper;
    }
    ch = NextPlainChar(c);
  }
  c.CurChar = ch;
  std::memcpy(c.NameBuf, name, kNameLength);
  hash += ' ' * (kNameLength - count);
  c.NameHash = hash & 255;
}

// Digits and underscores pass the reader unchanged, folded or not, so they
// come straight from the buffer. The character that ends the number may be a
// capital, which case folding must turn small ('9OR' is 9 or).
void ReadDecimal(Context& c) {
  unsigned value = 0;
  int ch = c.CurChar;
  while (IsDigit(ch)) {
    value = (value * 10 + static_cast<unsigned>(ch - '0')) & 0xFFFF;
    do {
      ch = NextPlainChar(c);
    } while (ch == '_');
  }
  // Only a capital taken from the buffer can arrive unfolded: the reader
  // would have folded it.
  if (c.FoldCase != 0 && ch >= 'A' && ch <= 'Z') ch += 32;
  c.CurChar = ch;
  SetNumber(c, static_cast<Word>(value));
}

}  // namespace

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
// nonzero value, or to the end of the file.
void CondDirective(Context& c) {
  NextToken(c);
  ConstExpr(c);
  c.CondFlag = c.TokenValue;
  while (c.TokenCode == ';') NextToken(c);
  for (;;) {
    if (c.CondFlag != 0) return;
    if (c.TokenClass == TK_SPECIAL && c.TokenCode == TOK_EOF) return;
    if (c.TokenClass == TK_SPECIAL && c.TokenCode == TOK_QUOTE) SkipString(c);
    NextToken(c);
  }
}

void StrDirective(Context& c) {
  NextToken(c);
  ConstExpr(c);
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
  if (c.TokenCode == TOK_CON) CondDirective(c);
  else StrDirective(c);
  if (c.TokenClass != TK_NUMBER) c.TokenValue = before;
  c.PrevTokenStart = previous;
}

void NextToken(Context& c) {
  c.PrevTokenStart = c.TokenStart;
  if (c.ReferenceLexer) [[unlikely]]
    return NextTokenReference(c);
  while (c.CurChar <= ' ') {
    if (c.CurChar == 26) {
      c.TokenStart = CurrentOffset(c);
      c.TokenClass = TK_SPECIAL;
      c.TokenCode = TOK_EOF;
      return;
    }
    // Runs of blanks are passed in the buffer; a 26 needs the check above.
    int pos = c.InPos;
    const int length = c.InLength;
    const std::uint8_t* buffer = c.InBuffer;
    while (pos < length && buffer[pos] <= ' ' && buffer[pos] != 26) ++pos;
    c.InPos = pos;
    NextChar(c);
  }
  c.TokenStart = CurrentOffset(c);
  int ch = c.CurChar;
  if (ch >= 'a' && ch <= 'z') return ReadWord(c);
  if ((ch >= 'A' && ch <= 'Z') || ch == '_') return ReadName(c);
  if (IsDigit(ch)) return ReadDecimal(c);
  switch (ch) {
    case '$':
      return ReadHex(c);
    case '%':
      return ReadBinary(c);
    case '^':
      return ReadCharConst(c);
    case '"':
      return OpenString(c);
    default:
      return ReadOperator(c);
  }
}

}  // namespace kova
