// The reference lexer: NextToken one character at a time, every character
// through NextChar (which then reads through the reader character by
// character too), nothing taken from the buffer directly. It is the form the
// fast lexer must equal: the reference switch selects it for a run, and the
// golden cases and a fuzz target compile each source both ways.
#include "frontend/lexer_steps.h"

namespace kova {

namespace {

// Letters (small ones made capitals), digits and "_"; the first 16 are kept
// and the hash adds all 16 positions, the blanks that fill them included.
void ReferenceName(Context& c) {
  c.TokenClass = TK_NAME;
  c.TokenCode = 0;
  int count = 0;
  int hash = 0;
  while (IsLetter(c.CurChar) || IsDigit(c.CurChar) || c.CurChar == '_') {
    int ch = c.CurChar;
    if (ch >= 'a' && ch <= 'z') ch &= ~0x20;
    if (count < kNameLength) {
      c.NameBuf[count++] = static_cast<char>(ch);
      hash += ch;
    }
    NextChar(c);
  }
  for (; count < kNameLength; ++count) {
    c.NameBuf[count] = ' ';
    hash += ' ';
  }
  c.NameHash = hash & 255;
}

// Digits with underscores between them, through NextDigitChar; the value
// keeps its low 16 bits.
void ReferenceDecimal(Context& c) {
  SetNumber(c, 0);
  while (IsDigit(c.CurChar)) {
    c.TokenValue = static_cast<Word>(c.TokenValue * 10 + (c.CurChar - '0'));
    NextDigitChar(c);
  }
}

}  // namespace

void NextTokenReference(Context& c) {
  // Blanks: every character up to 32 but the 26 that ends the source.
  while (c.CurChar <= ' ') {
    if (c.CurChar == 26) {
      c.TokenStart = CurrentOffset(c);
      c.TokenClass = TK_SPECIAL;
      c.TokenCode = TOK_EOF;
      return;
    }
    NextChar(c);
  }
  c.TokenStart = CurrentOffset(c);
  int ch = c.CurChar;
  if (ch >= 'a' && ch <= 'z') return ReadWord(c);
  if ((ch >= 'A' && ch <= 'Z') || ch == '_') return ReferenceName(c);
  if (IsDigit(ch)) return ReferenceDecimal(c);
  if (ch == '$') return ReadHex(c);
  if (ch == '%') return ReadBinary(c);
  if (ch == '^') return ReadCharConst(c);
  if (ch == '"') return OpenString(c);
  ReadOperator(c);
}

}  // namespace kova
