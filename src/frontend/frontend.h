// The front end: characters from the source, tokens from characters, and the
// one compile-error report.
#pragma once

#include <array>
#include <string_view>

#include "context.h"
#include "devices/io.h"

namespace kova {

// Token classes.
inline constexpr int TK_SPECIAL = 0;
inline constexpr int TK_NAME = 1;
inline constexpr int TK_NUMBER = 2;

// Token codes besides single characters. A reserved word is known by its
// first three letters folded into 16 bits; operators share that code space.
inline constexpr int TOK_EOF = 26;
inline constexpr int TOK_QUOTE = 34;
inline constexpr int TOK_ASSIGN = 0x90D4;  // ":=", also "get"
inline constexpr int TOK_GE = 0x0C85;      // ">="
inline constexpr int TOK_LE = 0x0DE5;      // "<="
inline constexpr int TOK_SHL = 0xBE0C;     // "<<", also "lsl"
inline constexpr int TOK_SHR = 0xBE92;     // ">>", also "lwr"
inline constexpr int TOK_ASR = 0x8A12;     // "->>", also "asr"

inline constexpr int TOK_ADD = 0x88E4;
inline constexpr int TOK_AND = 0x89A4;
inline constexpr int TOK_BEG = 0x84C7;
inline constexpr int TOK_CAS = 0x8053;
inline constexpr int TOK_CHA = 0x8161;
inline constexpr int TOK_COD = 0x8184;
inline constexpr int TOK_CON = 0x818E;
inline constexpr int TOK_DEF = 0x9CC6;
inline constexpr int TOK_DO = 0x0CEF;
inline constexpr int TOK_DOW = 0x9D97;
inline constexpr int TOK_ELS = 0x99F3;
inline constexpr int TOK_END = 0x99A4;
inline constexpr int TOK_EXI = 0x9B69;
inline constexpr int TOK_EXT = 0x9B74;
inline constexpr int TOK_FAL = 0x944C;
inline constexpr int TOK_FFU = 0x94B5;
inline constexpr int TOK_FOR = 0x9592;
inline constexpr int TOK_FPR = 0x9672;
inline constexpr int TOK_FUN = 0x96CE;
inline constexpr int TOK_IF = 0x0D46;
inline constexpr int TOK_INT = 0xA9B4;
inline constexpr int TOK_LOO = 0xBD8F;
inline constexpr int TOK_NOT = 0xB594;
inline constexpr int TOK_OF = 0x0D86;
inline constexpr int TOK_OR = 0x0D92;
inline constexpr int TOK_OTH = 0xB2E8;
inline constexpr int TOK_POR = 0xCD92;
inline constexpr int TOK_PRO = 0xCE2F;
inline constexpr int TOK_QUI = 0xCAC9;
inline constexpr int TOK_REP = 0xC4D0;
inline constexpr int TOK_RET = 0xC4D4;
inline constexpr int TOK_STR = 0xC2F2;
inline constexpr int TOK_THE = 0xDD65;
inline constexpr int TOK_TO = 0x0EEF;
inline constexpr int TOK_TRU = 0xDE35;
inline constexpr int TOK_UNT = 0xD9B4;
inline constexpr int TOK_WHI = 0xD169;
inline constexpr int TOK_XOR = 0xED92;

// The code of a word from its first characters; `third` counts only when it
// is a letter.
constexpr int WordCode(int first, int second, int third) {
  unsigned code = static_cast<unsigned>(first);
  code = ((code << 5) ^ static_cast<unsigned>(second)) & 0xFFFF;
  bool letter = (third >= 'A' && third <= 'Z') || (third >= 'a' && third <= 'z');
  if (letter) code = ((code << 5) ^ static_cast<unsigned>(third)) & 0xFFFF;
  return static_cast<int>(code);
}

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
