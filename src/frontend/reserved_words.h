// The reserved words of KOVA, once: each word's full spelling, the token the
// lexer makes of it and what kind of word it is. The lexer's token codes
// (TOK_ADD and the others) are made from this list; the hints, the language
// server and the editors' tests read it. Plain constants only, so that any
// tool may include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kova {

// The code of a word from its first characters; `third` counts only when it
// is a letter. A reserved word is known by its first three letters (two when
// no letter follows them) folded into 16 bits; the operators of signs that
// have a word spelling share their word's code.
constexpr int WordCode(int first, int second, int third) {
  unsigned code = static_cast<unsigned>(first);
  code = ((code << 5) ^ static_cast<unsigned>(second)) & 0xFFFF;
  bool letter = (third >= 'A' && third <= 'Z') || (third >= 'a' && third <= 'z');
  if (letter) code = ((code << 5) ^ static_cast<unsigned>(third)) & 0xFFFF;
  return static_cast<int>(code);
}

// The code the lexer gives the word `spelling`, written out in small letters.
constexpr int WordCode(std::string_view spelling) {
  return WordCode(spelling[0], spelling[1], spelling.size() > 2 ? spelling[2] : 0);
}

// What a word is to a reader, as the editors highlight it.
enum class WordKind : std::uint8_t {
  kStatement,    // begins, continues or ends a statement
  kDeclaration,  // declares names
  kDirective,    // con and str, carried out by the lexer
  kBoolean,      // tru and fal, numbers
  kOperator,     // an operator written as a word
  kPort,         // por
};

// X(token, spelling, kind, sign): the token is TOK_ and its name; `sign` is
// the operator of signs that is the same token, for the six words that only
// spell an operator (they are not among the language's reserved words). The
// reserved words come first, in alphabetical order.
#define KOVA_RESERVED_WORDS(X)                 \
  X(ADD, "addr", kDeclaration, "")             \
  X(AND, "and", kOperator, "")                 \
  X(BEG, "begin", kStatement, "")              \
  X(CAS, "case", kStatement, "")               \
  X(CHA, "char", kDeclaration, "")             \
  X(COD, "code", kDeclaration, "")             \
  X(CON, "condition", kDirective, "")          \
  X(DEF, "define", kDeclaration, "")           \
  X(DO, "do", kStatement, "")                  \
  X(DOW, "downto", kStatement, "")             \
  X(ELS, "else", kStatement, "")               \
  X(END, "end", kStatement, "")                \
  X(EXI, "exit", kStatement, "")               \
  X(EXT, "external", kDeclaration, "")         \
  X(FAL, "false", kBoolean, "")                \
  X(FFU, "ffunc", kDeclaration, "")            \
  X(FOR, "for", kStatement, "")                \
  X(FPR, "fproc", kDeclaration, "")            \
  X(FUN, "function", kDeclaration, "")         \
  X(IF, "if", kStatement, "")                  \
  X(INT, "integer", kDeclaration, "")          \
  X(LOO, "loop", kStatement, "")               \
  X(NOT, "not", kOperator, "")                 \
  X(OF, "of", kStatement, "")                  \
  X(OR, "or", kOperator, "")                   \
  X(OTH, "other", kStatement, "")              \
  X(POR, "port", kPort, "")                    \
  X(PRO, "procedure", kDeclaration, "")        \
  X(QUI, "quit", kStatement, "")               \
  X(REP, "repeat", kStatement, "")             \
  X(RET, "return", kStatement, "")             \
  X(STR, "string", kDirective, "")             \
  X(THE, "then", kStatement, "")               \
  X(TO, "to", kStatement, "")                  \
  X(TRU, "true", kBoolean, "")                 \
  X(UNT, "until", kStatement, "")              \
  X(WHI, "while", kStatement, "")              \
  X(XOR, "xor", kOperator, "")                 \
  X(ASSIGN, "get", kOperator, ":=")            \
  X(GE, "ge", kOperator, ">=")                 \
  X(LE, "le", kOperator, "<=")                 \
  X(SHL, "lsl", kOperator, "<<")               \
  X(SHR, "lwr", kOperator, ">>")               \
  X(ASR, "asr", kOperator, "->>")

// The token codes of the words, which the parsers compare TokenCode with.
#define KOVA_WORD_TOKEN(token, spelling, kind, sign) inline constexpr int TOK_##token = WordCode(spelling);
KOVA_RESERVED_WORDS(KOVA_WORD_TOKEN)
#undef KOVA_WORD_TOKEN

struct ReservedWord {
  std::string_view spelling;  // written out, in small letters
  int token;                  // TOK_ of the lexer
  WordKind kind;
  std::string_view sign;      // the operator it spells, or empty for a reserved word
  // The letters the lexer reads of it: the first three, or both of two.
  constexpr std::string_view Key() const { return spelling.substr(0, 3); }
  constexpr bool Reserved() const { return sign.empty(); }
};

inline constexpr ReservedWord kReservedWordTable[] = {
#define KOVA_WORD_ROW(token, spelling, kind, sign) {spelling, TOK_##token, WordKind::kind, sign},
    KOVA_RESERVED_WORDS(KOVA_WORD_ROW)
#undef KOVA_WORD_ROW
};

// The lexer knows a word by its key alone: no two words may share one or
// its code, no code may be a character's (the token of a sign), and every
// word is written out from its key on, in small letters.
constexpr bool WordsAreDistinct() {
  for (const ReservedWord& a : kReservedWordTable) {
    if (a.spelling.size() < 2 || a.token < 256) return false;
    for (char ch : a.spelling)
      if (ch < 'a' || ch > 'z') return false;
    for (const ReservedWord& b : kReservedWordTable)
      if (&a != &b && (a.Key() == b.Key() || a.token == b.token)) return false;
  }
  return true;
}
static_assert(WordsAreDistinct());

// The language's reserved words in their full spellings, in the table's
// order, without the six that spell an operator.
inline constexpr auto kReservedSpellings = [] {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const ReservedWord& w : kReservedWordTable) n += w.Reserved() ? 1 : 0;
    return n;
  }();
  std::array<const char*, count> spellings{};
  std::size_t k = 0;
  for (const ReservedWord& w : kReservedWordTable)
    if (w.Reserved()) spellings[k++] = w.spelling.data();
  return spellings;
}();

}  // namespace kova
