// Hints after a compile error. Each rule looks at the error, the token where
// it was found, the token before it and the source bytes around them, and
// speaks only when they show the habit: a guess on an unrelated error would
// send the reader the wrong way. The bytes are those still in the source
// buffer; where the buffer no longer holds them there is no hint.
#include "driver/hints.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "frontend/frontend.h"
#include "frontend/reserved_words.h"

namespace kova {

namespace {

// The source bytes in the buffer, by source offset.
class Source {
 public:
  explicit Source(const Context& c)
      : base_(c.InBase), size_(c.InAtEnd ? 0 : c.InLength), bytes_(c.InBuffer) {}

  // The byte at `offset`, or -1 when the buffer does not hold it.
  int At(std::int64_t offset) const {
    if (offset < base_ || offset - base_ >= size_) return -1;
    return bytes_[offset - base_];
  }
  bool Is(std::int64_t offset, char ch) const { return At(offset) == static_cast<unsigned char>(ch); }

  // The letters from `offset` on; with `nameChars`, the digits and "_" too.
  std::string Word(std::int64_t offset, bool nameChars = false) const {
    std::string word;
    for (int ch = At(offset); ch >= 0; ch = At(++offset)) {
      if (!IsLetter(ch) && !(nameChars && (IsDigit(ch) || ch == '_'))) break;
      word += static_cast<char>(ch);
    }
    return word;
  }

  // The word that ends right before `offset`, across blanks and line ends.
  std::string WordBefore(std::int64_t offset) const {
    std::int64_t end = offset;
    while (At(end - 1) >= 0 && At(end - 1) <= ' ') --end;
    std::int64_t start = end;
    while (IsLetter(At(start - 1))) --start;
    return Word(start).substr(0, static_cast<std::size_t>(end - start));
  }

  // The first byte after the name or word at `offset` and the blanks after
  // it, or -1.
  int After(std::int64_t offset) const {
    while (IsLetter(At(offset)) || IsDigit(At(offset)) || Is(offset, '_')) ++offset;
    while (Is(offset, ' ') || Is(offset, '\t')) ++offset;
    return At(offset);
  }

  // Whether the line goes on from `offset` with the word `key` (its first
  // letters), as a condition goes on with "then" or "do".
  bool LineHasWord(std::int64_t offset, std::string_view key) const {
    for (int ch = At(offset); ch >= 0 && ch != '\r' && ch != '\n'; ch = At(offset)) {
      if (!IsLetter(ch)) {
        ++offset;
        continue;
      }
      const std::string word = Word(offset);
      if (word.compare(0, key.size(), key) == 0 && (key.size() == 3 || word.size() == key.size())) return true;
      offset += static_cast<std::int64_t>(word.size());
    }
    return false;
  }

 private:
  std::int64_t base_;
  int size_;
  const std::uint8_t* bytes_;
};

std::string Lower(std::string word) {
  for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return word;
}

// A word of KOVA, by its letters: the first three, or both of two.
bool IsReserved(std::string_view letters) {
  if (letters.size() < 2) return false;
  const std::string key = Lower(std::string(letters.substr(0, 3)));
  for (const ReservedWord& word : kReservedWordTable)
    if (word.Key() == key) return true;
  return false;
}

// A reserved word as a Pascal or BASIC program writes it, in capitals:
// written out, or its key alone.
bool IsReservedInCapitals(std::string_view word) {
  const auto capital = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
  if (word.empty() || !std::all_of(word.begin(), word.end(), capital)) return false;
  const std::string lower = Lower(std::string(word));
  for (const ReservedWord& reserved : kReservedWordTable)
    if (reserved.Reserved() && (lower == reserved.spelling || lower == reserved.Key())) return true;
  return false;
}

// Closing words of other languages' statements; those that begin with
// "end" are KOVA's end.
bool IsForeignCloser(std::string_view word) {
  for (std::string_view w : {"endif", "wend", "next", "endwhile", "endfor", "endcase"})
    if (w == word) return true;
  return false;
}

std::optional<Hint> At(std::int64_t offset, std::string text) { return Hint{offset, std::move(text)}; }

}  // namespace

std::optional<Hint> FindHint(const Context& c) {
  if (!c.CompileFailed) return std::nullopt;
  const Source source(c);
  const int error = c.ErrorNumber;
  const std::int64_t token = c.TokenStart;
  const std::int64_t before = c.PrevTokenStart;
  const bool special = c.TokenClass == TK_SPECIAL;
  const auto is = [&](int code) { return special && c.TokenCode == code; };
  // The token before is the one character `ch` right before this one: the
  // first of an operator of two characters that KOVA reads as two.
  const auto after = [&](char ch) { return before == token - 1 && source.Is(before, ch); };
  const int first = source.At(token);
  if (first < 0) return std::nullopt;

  // Operators of two characters, whose second stands where an operand must.
  const bool operand = error == 26 || error == 42;
  if (error == 26 && is('=') && after('=')) return At(before, "KOVA compares with a single =: A = B");
  if (operand && ((is('>') && after('<')) || (is('=') && after('!'))))
    return At(before, "KOVA writes not equal as #: A # B");
  if (operand && is('&') && after('&')) return At(before, "and is a single & (or the word and): A & B");
  if (operand && is('|') && after('|'))
    return At(before, "or is written ! or the word or: A ! B (| is exclusive or)");
  if (is('!') && error == 26) return At(token, "not is written ~ or the word not: ~A (! is or)");

  // Comments of C and Pascal.
  std::int64_t comment = -1;
  if (is('/') && (source.Is(token + 1, '/') || source.Is(token + 1, '*'))) comment = token;
  if ((is('/') || is('*')) && after('/')) comment = before;
  if (is('{') || (is('(') && source.Is(token + 1, '*'))) comment = token;
  if (comment >= 0)
    return At(comment, "comments are written \\\\ to the end of the line, or between backslashes: \\ like this \\");

  // A character or a string in apostrophes, which switch case folding.
  if (error == 26 && source.Is(token - 1, '\''))
    return At(token - 1, "a character is written ^A and a string \"ABC\"; an apostrophe switches case folding");

  // Assignment and comparison.
  const bool assignSign = is(TOK_ASSIGN) && first == ':';  // ":=", not "get"
  if (error == 21 && is('=')) {
    const std::string word = Lower(source.WordBefore(before));
    if (word == "elseif" || word == "elsif") return At(token, "KOVA has no " + word + ": write else if");
    // Not a condition whose "if" or "while" is missing.
    if (word.compare(0, 3, "for") == 0 || (!source.LineHasWord(token, "the") && !source.LineHasWord(token, "do")))
      return At(token, "assignment is written :=; = compares");
  }
  if (error == 21 && (is('+') || is('-'))) {
    const int next = source.At(token + 1);
    if (next == '+' || next == '-' || next == '=') {
      std::string name = source.Word(before, true);
      if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0]))) name = "I";
      const char sign = static_cast<char>(first);
      return At(token, "KOVA has no ++, --, += or -=: write " + name + " := " + name + " " + sign + " 1");
    }
  }
  // A declaration's first name and a value for it: the word right before
  // the name declares it.
  if (error == 41 && (assignSign || is('='))) {
    const std::string key = Lower(source.WordBefore(before)).substr(0, 3);
    if (key == "def" && assignSign) return At(token, "define gives a constant its value with =, not :=");
    if (key == "int" || key == "cha" || key == "add")
      return At(token, "variables are declared without a value: give one with := in a statement");
  }
  // A condition written as an assignment; elsewhere ":=" where ")" belongs
  // may as well be a parenthesis left out.
  if (assignSign && (error == 22 || error == 23))
    return At(token, "= compares; := assigns, at the start of a statement");

  // Statements and their ends.
  const std::string wordBefore = Lower(source.Word(before));
  if (IsForeignCloser(wordBefore) && wordBefore.substr(0, 3) == "end")
    return At(before, "KOVA reads " + wordBefore +
                          " as end, which closes a statement list: if, while and for need no closing word");
  if ((is(TOK_ELS) || is(TOK_OTH)) && source.Is(before, ';')) {
    const std::string word = Lower(source.Word(token));
    return At(before, "no ; before " + word + ": in KOVA a ; never stands right before " + word);
  }
  if (error == 61 && is('.') && wordBefore == "end")
    return At(token, "no full stop after the program's last end");
  // A second statement after the main program's: a name or a word that
  // begins a statement, after the one ";" that may follow it.
  if (error == 61 && source.Is(before, ';')) {
    const bool statement = c.TokenClass == TK_NAME || is(TOK_BEG) || is('[') || is(TOK_IF) || is(TOK_WHI) ||
                           is(TOK_REP) || is(TOK_FOR) || is(TOK_CAS) || is(TOK_LOO) || is(TOK_RET) ||
                           is(TOK_EXI) || is(TOK_QUI) || is(TOK_POR);
    if (statement) return At(token, "the main program is one statement: put several between begin and end");
  }

  // Words.
  const std::string word = source.Word(token);
  if (std::islower(first)) {
    if (word == "mod" && error != 20 && error != 26 && error != 33 && error != 45)
      return At(token, "KOVA has no mod: A - A / B * B is the remainder of A / B");
    if (word == "div" && error != 20 && error != 26 && error != 33 && error != 45)
      return At(token, "integer division is written /: A / B");
    if (word == "var") return At(token, "variables are declared by their type, without var: integer I;");
    if (word == "elif") return At(token, "KOVA has no elif: write else if");
    if (IsForeignCloser(word))
      return At(token, "KOVA needs no " + word +
                           ": if, while and for take one statement; put several between begin and end");
  }
  if (first == '%' && error != 20)
    return At(token, "% begins a number in base 2; the remainder of A / B is A - A / B * B");
  if ((first == 'x' || first == 'X') && after('0')) {
    std::string digits;
    for (int ch = source.At(token + 1); std::isxdigit(ch); ch = source.At(token + 1 + static_cast<std::int64_t>(digits.size())))
      digits += static_cast<char>(std::toupper(ch));
    if (!digits.empty()) return At(before, "hexadecimal numbers are written with $: $" + digits);
  }
  if (c.TokenClass == TK_NAME && IsReservedInCapitals(source.Word(token, true)))
    return At(token, "reserved words are written in small letters: " + Lower(word) + " (capitals only between apostrophes)");
  // A name, not a word of prose (a comment's text that its backslash left):
  // what follows it is an operator or a sign, or the line ends.
  const int next = source.After(token);
  const bool nameLike = next >= 0 && next != '"' && next != '^' && !IsLetter(next) && !IsDigit(next);
  if (std::islower(first) && !IsReserved(word) && nameLike &&
      (error == 20 || error == 26 || error == 33 || error == 45)) {
    std::string name = source.Word(token, true);
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return At(token, "names begin with a capital letter or _: " + name + " (a word in small letters is a reserved word)");
  }
  return std::nullopt;
}

}  // namespace kova
