// The front end: characters from the source, tokens from characters, and the
// one compile-error report.
#pragma once

#include <array>
#include <string_view>

#include "context.h"
#include "devices/io.h"
#include "frontend/reserved_words.h"

namespace kova {

// Token classes.
inline constexpr int TK_SPECIAL = 0;
inline constexpr int TK_NAME = 1;
inline constexpr int TK_NUMBER = 2;

// Token codes besides single characters and the words' (reserved_words.h).
inline constexpr int TOK_EOF = 26;
inline constexpr int TOK_QUOTE = 34;

constexpr bool IsLetter(int ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}
constexpr bool IsDigit(int ch) { return ch >= '0' && ch <= '9'; }

// Source reader. The echo of each character read is the device layer's
// (ReadChar on the file device), so reading is a buffer access.
inline void NextRawChar(Context& c) { c.CurChar = ReadChar(c, c.SourceDev); }

// Character classes that NextChar must look at: comment and case-switch
// characters always, and 26, which is also the sentinel after the bytes read
// (so that a byte passed straight through is always one of them); capitals
// while case folding is on; and every character when the run reads through
// the reference reader. The lexer also asks for the characters that may
// make an operator of two or three with the one before.
inline constexpr unsigned kReaderSpecial = 1;
inline constexpr unsigned kReaderCapital = 2;
inline constexpr unsigned kReaderAny = 4;
inline constexpr unsigned kOperatorTail = 8;
constexpr std::array<std::uint8_t, 256> MakeReaderClass() {
  std::array<std::uint8_t, 256> table{};
  for (int ch = 0; ch < 256; ++ch) table[ch] = kReaderAny;
  table['\\'] |= kReaderSpecial;
  table['\''] |= kReaderSpecial;
  table[26] |= kReaderSpecial;
  for (int ch = 'A'; ch <= 'Z'; ++ch) table[ch] |= kReaderCapital;
  for (int ch : {'=', '<', '>'}) table[ch] |= kOperatorTail;
  return table;
}
inline constexpr std::array<std::uint8_t, 256> kReaderClass = MakeReaderClass();
// The classes NextChar leaves to the character-by-character reader now.
inline unsigned ReaderMaskFor(const Context& c) {
  return kReaderSpecial | (c.FoldCase != 0 ? kReaderCapital : 0u) |
         (c.Reference ? kReaderAny : 0u);
}

void NextCharSlow(Context& c);
inline void NextChar(Context& c) {
  // The sentinel is a 26: the end of the bytes read needs no test of its own.
  int ch = SourceByte(c, SourcePos(c));
  if ((kReaderClass[ch] & c.ReaderMask) == 0) {
    TakeSourceTo(c, SourcePos(c) + 1);
    c.CurChar = ch;
    return;
  }
  NextCharSlow(c);
}
void NextDigitChar(Context& c);
// The source offset of the byte that CurChar was read from (at the physical
// end, the file's length).
inline std::int64_t CurrentOffset(const Context& c) { return SourceOffset(c) - 1; }
// True when CurChar is the 26 that the physical end of the source gave.
inline bool AtSourceEnd(const Context& c) {
  return c.CurChar == 26 && SourceDrained(c);
}

// Lexer. A run with the reference switch (Context::Reference) reads every
// token through NextTokenReference, the character-by-character form that the
// fast one must equal.
void NextToken(Context& c);
void NextTokenReference(Context& c);

// The slots of Context::Lines that watch where the comment, the case
// folding and the skipping of the latest of each began.
inline constexpr int kCommentWatch = 0;
inline constexpr int kFoldWatch = 1;
inline constexpr int kSkipWatch = 2;
static_assert(kSkipWatch < LineCounter::kWatchSlots);

// A statement list from its opener (the current token when it is made) to
// its closer: one in each frame of StatementList, so that an error at the
// end of the source can name the innermost list left open, as it was written.
class OpenList {
 public:
  explicit OpenList(Context& c);
  ~OpenList();
  OpenList(const OpenList&) = delete;
  OpenList& operator=(const OpenList&) = delete;

  std::int64_t Offset() const { return offset_; }
  std::string_view Opener() const;  // "beg", "begin", "["

 private:
  static constexpr int kOpenerLength = 15;
  Context& c_;
  OpenList* outer_;
  std::int64_t offset_;
  LineCounter::Mark mark_;
  char opener_[kOpenerLength];  // the word in small letters, or "["
  int length_ = 0;
};

// Error reporting.
inline constexpr int kMessageCount = 75;
const char* MessageText(int number);
[[noreturn]] void Error(Context& c, int number);
// For error `number`, found at the end of the source (or inside a string
// there): the note on what the end left open, in the context's Note fields.
void NoteTheCause(Context& c, int number);

}  // namespace kova
