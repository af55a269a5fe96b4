// The evaluator: a lexer for the language's tokens and a recursive descent
// along the levels of the compiler's reference ladder (expr/expr.cpp), so
// that an expression binds here as it binds in a program. The untaken arm
// of "if ... then ... else" is parsed but not evaluated, as it is not run.
#include "debug/expression.h"

#include <stdexcept>

namespace kova::debug {

// The low byte comes first, so bytes 34 and 12 read as 1234 in hex. The cast wraps the second
// address, so a word at FFFF takes its high byte from 0000.
std::uint16_t Target::ReadWord(std::uint16_t address) {
  const std::uint16_t low = ReadByte(address);
  const std::uint16_t high = ReadByte(static_cast<std::uint16_t>(address + 1));
  return static_cast<std::uint16_t>(low | high << 8);
}

// Goes through WriteByte twice, low byte first, with the same wrap from FFFF to 0000 as ReadWord.
void Target::WriteWord(std::uint16_t address, std::uint16_t value) {
  WriteByte(address, static_cast<std::uint8_t>(value & 0xFF));
  WriteByte(static_cast<std::uint16_t>(address + 1), static_cast<std::uint8_t>(value >> 8));
}

namespace {

// Carries a message for the user from any depth of the lexer or parser up to Guarded, which turns
// it into an Evaluation's error. It has a type of its own so that Guarded leaves other exceptions
// alone.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& message) { throw Failure(message); }

// kWord is left for words that have no sign (if, the, els, por). A word such as "and" arrives as
// the kOp "&", so the parser tests one spelling of each operator.
enum class Tok : std::uint8_t { kEnd, kNumber, kName, kWord, kOp };

struct Token {
  Tok type = Tok::kEnd;
  std::string text;  // a name as written, a word's short form, an operator
  std::int16_t value = 0;
};

bool IsLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsSmall(char ch) { return ch >= 'a' && ch <= 'z'; }

// Words as the lexer knows them, by their first two characters and a third
// when it is a letter; the operators' words become their signs.
std::string WordMeaning(const std::string& word) {
  static constexpr std::pair<const char*, const char*> kWords[] = {
      {"and", "&"}, {"or", "!"},  {"xor", "|"},  {"not", "~"},   {"get", ":="},
      {"ge", ">="}, {"le", "<="}, {"lsl", "<<"}, {"lwr", ">>"},  {"asr", "->>"},
      {"add", "@"}, {"por", "por"}, {"tru", "tru"}, {"fal", "fal"}, {"if", "if"},
      {"the", "the"}, {"els", "els"}};
  for (const auto& [spelled, meaning] : kWords)
    if (word == spelled) return meaning;
  // Empty means the word is unknown; no entry of the table has an empty meaning, so the two cannot
  // be confused.
  return {};
}

// Hands out one token at a time and keeps nothing but the text and a position, so a copy of it can
// look ahead without moving the original (see Parser::Whole). It views the text without owning it.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // At the end of the text it returns a kEnd token, and does so again however often it is asked.
  // Blanks are compared as unsigned char, or bytes from 80 hex up could count as negative and be
  // skipped.
  Token Next() {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') ++pos_;
    Token t;
    if (pos_ >= text_.size()) return t;
    const char ch = text_[pos_];
    // The case of the first letter decides: a small one begins a word of the language, a capital
    // or "_" a name. A variable typed in small letters is therefore looked up as a word, not as a
    // symbol.
    if (IsSmall(ch)) return Word();
    if ((ch >= 'A' && ch <= 'Z') || ch == '_') {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == '_'))
        ++pos_;
      t.type = Tok::kName;
      t.text = std::string(text_.substr(start, pos_ - start));
      return t;
    }
    if (IsDigit(ch)) return Number(10);
    if (ch == '$') return Number(16);
    if (ch == '%') return Number(2);
    // The character after "^" is taken as it is, even a blank: "^A" is 65 and "^ " is 32.
    if (ch == '^') {
      if (pos_ + 1 >= text_.size()) Fail("a character must follow \"^\"");
      t.type = Tok::kNumber;
      t.value = static_cast<unsigned char>(text_[pos_ + 1]);
      pos_ += 2;
      return t;
    }
    if (ch == '"' || ch == '[') Fail("strings and tables cannot be evaluated here");
    t.type = Tok::kOp;
    ++pos_;
    const char next = pos_ < text_.size() ? text_[pos_] : '\0';
    t.text = std::string(1, ch);
    if ((ch == ':' || ch == '>' || ch == '<') && next == '=') t.text += next;
    else if ((ch == '<' || ch == '>') && next == ch) t.text += next;
    else if (ch == '-' && next == '>') {
      // "-" directly before ">" is taken as the start of "->>", so a lone "->" is refused here
      // rather than read as a minus and a relation.
      if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '>') Fail("\"->\" must be \"->>\"");
      t.text = "->>";
    }
    // The first character was passed above, so only the rest is added: 0 for "+", 1 for ":=", 2
    // for "->>".
    pos_ += t.text.size() - 1;
    if (t.text == ":") Fail("\":\" must be \":=\"");
    // Checked for single characters only; the longer operators were put together above from known
    // characters.
    static constexpr std::string_view kSigns = "()+-*/=#<>&!|~@,";
    if (t.text.size() == 1 && kSigns.find(ch) == std::string_view::npos)
      Fail(std::string("unexpected character \"") + ch + "\"");
    return t;
  }

 private:
  // Builds the short form that WordMeaning knows: two characters, then a third if it is a letter,
  // with further letters dropped. "then" becomes "the" and "else" becomes "els", while "if(" stops
  // at "if".
  Token Word() {
    std::string word = std::string(1, text_[pos_++]);
    if (pos_ < text_.size()) word += text_[pos_++];
    if (pos_ < text_.size() && IsLetter(text_[pos_])) {
      word += text_[pos_++];
      while (pos_ < text_.size() && IsLetter(text_[pos_])) ++pos_;
    }
    const std::string meaning = WordMeaning(word);
    if (meaning.empty()) Fail("unexpected word \"" + word + "\"");
    Token t;
    if (meaning == "tru" || meaning == "fal") {
      t.type = Tok::kNumber;
      // True is -1, all bits set, as Relation yields it, so the bitwise "~" turns true into false
      // and back.
      t.value = meaning == "tru" ? -1 : 0;
      return t;
    }
    // A meaning that begins with a small letter is still a word; the others are signs.
    t.type = IsSmall(meaning[0]) ? Tok::kWord : Tok::kOp;
    t.text = meaning;
    return t;
  }

  // Digits of the base with "_" passed over after any of them; 16 bits kept.
  Token Number(unsigned base) {
    // Passes over the "$" or "%"; a decimal number has no prefix, and its first digit must stay
    // for the loop.
    if (base != 10) ++pos_;
    auto skipBlanks = [&] {
      while (pos_ < text_.size() && text_[pos_] == '_') ++pos_;
    };
    if (base != 10) skipBlanks();
    unsigned value = 0;
    while (pos_ < text_.size()) {
      const char ch = text_[pos_];
      unsigned digit;
      if (IsDigit(ch)) digit = static_cast<unsigned>(ch - '0');
      else if (ch >= 'A' && ch <= 'F') digit = static_cast<unsigned>(ch - 'A' + 10);
      else if (ch >= 'a' && ch <= 'f') digit = static_cast<unsigned>(ch - 'a' + 10);
      else break;
      // A digit too large for the base ends the number instead of failing: "%102" gives 2 and
      // leaves a second number, 2, which the parser then refuses.
      if (digit >= base) break;
      // Masking at each digit keeps the value modulo 65536 however long the number is: 70000
      // becomes 4464, and 65535 ends up as -1.
      value = (value * base + digit) & 0xFFFF;
      ++pos_;
      skipBlanks();
    }
    Token t;
    t.type = Tok::kNumber;
    t.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    return t;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Wraps an int result to a signed 16-bit word: 40000 becomes -25536. The arithmetic below is done
// in int and brought back through this.
std::int16_t W(int v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF)); }

// The count is taken as unsigned, so a negative one is 16 or more and shifts everything out. That
// case is decided apart because C++ leaves a shift by the full width of the type or more
// undefined. With a = -8 and a count of 1, ">>" gives 32764 and "->>" gives -4.
std::int16_t Shift(const std::string& op, std::int16_t a, std::int16_t count) {
  const unsigned c = static_cast<std::uint16_t>(count);
  const unsigned u = static_cast<std::uint16_t>(a);
  if (op == "<<") return c >= 16 ? 0 : W(static_cast<int>(u << c));
  if (op == ">>") return c >= 16 ? 0 : W(static_cast<int>(u >> c));
  if (c >= 16) return a < 0 ? -1 : 0;
  return static_cast<std::int16_t>(a >> c);  // arithmetic: C++20 defines it
}

// Evaluates while it parses, with no tree in between; token_ is the one token of lookahead, and
// each method leaves it at the first token it did not use. From loosest to tightest the levels are
// Expression, And, Relation, Sum, Term, Shifted, Unary, Operand. After a Failure the parser is not
// used again, so live_ and depth_ need no repair then.
class Parser {
 public:
  Parser(std::string_view text, const Scope& scope) : lexer_(text), scope_(scope) { Advance(); }

  std::int16_t Expression() {
    Nest guard(*this);
    if (Is(Tok::kWord, "if")) {
      Advance();
      const std::int16_t condition = Expression();
      Expect(Tok::kWord, "the", "\"then\"");
      // Keeping the outer state matters for an "if" inside an untaken arm: both of its arms must
      // stay dead, whatever its condition came to.
      const bool was = live_;
      live_ = was && condition != 0;
      const std::int16_t yes = Expression();
      Expect(Tok::kWord, "els", "\"else\"");
      live_ = was && condition == 0;
      // The last arm is a whole Expression and so reaches as far right as it can: in "if A then 1
      // else 2 + 3" the sum belongs to the "else".
      const std::int16_t no = Expression();
      live_ = was;
      return condition != 0 ? yes : no;
    }
    // "!" and "|" share this level and group from the left. They and "&" work on bits and evaluate
    // both sides, so "0 and 1/0" still fails on the division.
    std::int16_t v = And();
    for (;;) {
      if (IsOp("!")) {
        Advance();
        v = static_cast<std::int16_t>(v | And());
      } else if (IsOp("|")) {
        Advance();
        v = static_cast<std::int16_t>(v ^ And());
      } else {
        return v;
      }
    }
  }

  // The whole text as one expression; `array` tells whether it was a
  // declared array's bare name.
  std::int16_t Whole(const Symbol** array) {
    if (array != nullptr && token_.type == Tok::kName) {
      const Symbol* s = scope_.info.Visible(token_.text, scope_.location);
      if (s != nullptr && !s->dims.empty()) {
        // Looks one token ahead on a copy. Only a name that is the whole text counts as an array;
        // "A + 1" or "A(2)" is an ordinary value. The value computed below is then the word held
        // in the array's variable, which Print takes as the address of its first vector.
        Lexer probe = lexer_;
        if (probe.Next().type == Tok::kEnd) *array = s;
      }
    }
    const std::int16_t v = Expression();
    End();
    return v;
  }

  // Catches what the levels leave over, such as the second "<" of "1 < 2 < 3".
  void End() {
    if (token_.type != Tok::kEnd) Fail("unexpected " + Describe(token_) + " after the expression");
  }

  // NAME [ "(" subscripts ")" ] | por "(" e ")", then ":=" and the value.
  std::int16_t Assignment() {
    if (Is(Tok::kWord, "por")) {
      Advance();
      Expect(Tok::kOp, "(", "\"(\"");
      const std::int16_t port = Expression();
      Expect(Tok::kOp, ")", "\")\"");
      Expect(Tok::kOp, ":=", "\":=\"");
      const std::int16_t v = Expression();
      // The text is checked to its end before the write, so a mistake after the value leaves the
      // port, or below the variable, unchanged.
      End();
      scope_.target.WritePort(static_cast<std::uint16_t>(port), v);
      return v;
    }
    if (token_.type != Tok::kName) Fail("a variable, an element or por(...) must come before \":=\"");
    const Token name = token_;
    const Symbol& s = Variable(name, "assign to");
    Advance();
    bool element = false;
    // Asked for even when a subscript follows, so a variable without an active frame is refused
    // before the rest is evaluated.
    std::uint16_t address = VariableAddress(s);
    if (IsOp("(")) {
      address = ElementAddress(s, name.text);
      element = true;
    }
    Expect(Tok::kOp, ":=", "\":=\"");
    const std::int16_t v = Expression();
    End();
    // Only an element of a character variable is a byte; the variable itself without subscripts is
    // written as a word. The result is what was stored: assigning 300 to such an element stores
    // and returns 44.
    if (element && s.kind == SymbolKind::kCharVar) {
      scope_.target.WriteByte(address, static_cast<std::uint8_t>(v & 0xFF));
      return static_cast<std::int16_t>(v & 0xFF);
    }
    scope_.target.WriteWord(address, static_cast<std::uint16_t>(v));
    return v;
  }

 private:
  // Bounds the recursion, so that a long run of "(" or "-" ends in a message and not in an
  // exhausted stack. Parentheses, subscripts and ports recurse through Expression; "~" and unary
  // "-" recurse on their own and so hold a guard themselves.
  class Nest {
   public:
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxExpressionDepth) Fail("expression nested too deeply");
    }
    ~Nest() { --p_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& p_;
  };

  void Advance() { token_ = lexer_.Next(); }
  bool Is(Tok type, std::string_view text) const { return token_.type == type && token_.text == text; }
  bool IsOp(std::string_view text) const { return Is(Tok::kOp, text); }
  void Expect(Tok type, std::string_view text, const char* what) {
    if (!Is(type, text)) Fail(std::string(what) + " expected, not " + Describe(token_));
    Advance();
  }
  static std::string Describe(const Token& t) {
    switch (t.type) {
      case Tok::kEnd: return "the end";
      case Tok::kNumber: return "a number";
      default: return "\"" + t.text + "\"";
    }
  }

  std::int16_t And() {
    std::int16_t v = Relation();
    while (IsOp("&")) {
      Advance();
      v = static_cast<std::int16_t>(v & Relation());
    }
    return v;
  }

  std::int16_t Relation() {
    // "~" takes in the whole relation after it: "not A = B" is not (A = B). It is accepted at this
    // level only, so "1 + not 2" is refused by Operand.
    if (IsOp("~")) {
      Nest guard(*this);
      Advance();
      return static_cast<std::int16_t>(~Relation());
    }
    const std::int16_t a = Sum();
    static constexpr std::string_view kRelations[] = {"=", "#", ">=", ">", "<=", "<"};
    for (std::string_view op : kRelations) {
      if (!IsOp(op)) continue;
      Advance();
      const std::int16_t b = Sum();
      bool r = false;
      if (op == "=") r = a == b;
      else if (op == "#") r = a != b;
      else if (op == ">=") r = a >= b;
      else if (op == ">") r = a > b;
      else if (op == "<=") r = a <= b;
      else r = a < b;
      // Returns after one relation; relations do not chain.
      return r ? -1 : 0;
    }
    return a;
  }

  std::int16_t Sum() {
    std::int16_t v = Term();
    for (;;) {
      if (IsOp("+")) {
        Advance();
        v = W(v + Term());
      } else if (IsOp("-")) {
        Advance();
        v = W(v - Term());
      } else {
        return v;
      }
    }
  }

  std::int16_t Term() {
    std::int16_t v = Shifted();
    for (;;) {
      if (IsOp("*")) {
        Advance();
        // The product of two 16-bit values fits in an int, so only the wrap to 16 bits can lose
        // anything.
        v = W(v * Shifted());
      } else if (IsOp("/")) {
        Advance();
        const std::int16_t d = Shifted();
        // In an untaken arm variables read as 0, so a zero divisor there means nothing. With X =
        // 0, "if X # 0 then 10 / X else 0" must give 0 and not an error.
        if (!live_) continue;
        if (d == 0) Fail("division by zero");
        // -32768 / -1 wraps to -32768, as the machine's DIV gives it.
        v = W(v / d);
      } else {
        return v;
      }
    }
  }

  // Shifts bind tighter than "*" and "+": "1 + 2 << 3" is 17. One shift is taken per operand, so a
  // second one in a row needs parentheses.
  std::int16_t Shifted() {
    const std::int16_t a = Unary();
    for (const char* op : {"<<", ">>", "->>"}) {
      if (!IsOp(op)) continue;
      Advance();
      return Shift(op, a, Unary());
    }
    return a;
  }

  std::int16_t Unary() {
    while (IsOp("+")) Advance();
    // The sign belongs to the operand before any shift: "-8 ->> 1" shifts -8 and gives -4.
    // Negating -32768 wraps back to -32768.
    if (IsOp("-")) {
      Nest guard(*this);
      Advance();
      return W(-Unary());
    }
    return Operand();
  }

  std::int16_t Operand() {
    switch (token_.type) {
      case Tok::kNumber: {
        const std::int16_t v = token_.value;
        Advance();
        return v;
      }
      case Tok::kName:
        return NameOperand();
      case Tok::kEnd:
        Fail("an operand expected, not the end");
      default:
        break;
    }
    if (IsOp("(")) {
      Advance();
      const std::int16_t v = Expression();
      Expect(Tok::kOp, ")", "\")\"");
      return v;
    }
    if (IsOp("@")) {
      Advance();
      if (token_.type != Tok::kName) Fail("a variable expected after \"@\"");
      const Token name = token_;
      const Symbol& s = Variable(name, "take the address of");
      Advance();
      // Gives the element's address without reading the element, though the vectors that lead to
      // it are read.
      if (IsOp("(")) return static_cast<std::int16_t>(ElementAddress(s, name.text));
      return static_cast<std::int16_t>(VariableAddress(s));
    }
    if (Is(Tok::kWord, "por")) {
      Advance();
      Expect(Tok::kOp, "(", "\"(\"");
      const std::int16_t port = Expression();
      Expect(Tok::kOp, ")", "\")\"");
      // The port number is parsed either way, but in an untaken arm the port itself is not read.
      return live_ ? scope_.target.ReadPort(static_cast<std::uint16_t>(port)) : 0;
    }
    Fail("an operand expected, not " + Describe(token_));
  }

  // Looks the name up as seen from the scope's location. This does not depend on live_: an unknown
  // name is an error even in an untaken arm.
  const Symbol& Find(const Token& name) const {
    const Symbol* s = scope_.info.Visible(name.text, scope_.location);
    if (s == nullptr) Fail("No symbol \"" + name.text + "\" in current context.");
    return *s;
  }

  const Symbol& Variable(const Token& name, const char* action) const {
    const Symbol& s = Find(name);
    if (!IsVariable(s.kind))
      Fail("cannot " + std::string(action) + " " + name.text + ", a " + KindName(s.kind));
    return s;
  }

  std::int16_t NameOperand() {
    const Token name = token_;
    const Symbol& s = Find(name);
    Advance();
    switch (s.kind) {
      case SymbolKind::kConstant:
        // A constant carries its value in the symbol, so it needs no active frame.
        return s.value;
      case SymbolKind::kIntVar:
      case SymbolKind::kCharVar:
        break;
      default:
        Fail(name.text + " is a " + KindName(s.kind) + ": the debugger does not call routines");
    }
    // Without subscripts both kinds of variable are read as a word; the byte size of a character
    // variable applies to its elements.
    if (!IsOp("(")) return Word(VariableAddress(s));
    const std::uint16_t address = ElementAddress(s, name.text);
    if (!live_) return 0;
    if (s.kind == SymbolKind::kCharVar) return scope_.target.ReadByte(address);
    return Word(address);
  }

  // The memory reads of variables and row vectors pass through here, so an untaken arm yields 0
  // without touching memory.
  std::int16_t Word(std::uint16_t address) {
    return live_ ? static_cast<std::int16_t>(scope_.target.ReadWord(address)) : 0;
  }

  // The symbol's value is its offset from the frame base of its level. The sum wraps at 16 bits,
  // so an offset of -2 from base 1000 hex gives 0FFE.
  std::uint16_t VariableAddress(const Symbol& s) {
    const std::optional<std::uint16_t> base = scope_.target.FrameBase(s.level);
    if (!base) {
      if (!live_) return 0;
      Fail("no frame of level " + std::to_string(s.level) + " is active for " + s.spelling);
    }
    return static_cast<std::uint16_t>(*base + static_cast<std::uint16_t>(s.value));
  }

  // "(" i { "," i } ")" after a variable: every subscript but the last picks
  // a row's address, the last the element (a word of an "int" variable, a
  // byte of a "cha" one). Declared arrays take exactly their dimensions.
  std::uint16_t ElementAddress(const Symbol& s, const std::string& written) {
    // The variable holds the address of its elements, not the elements. For a word array with base
    // B, A(1,3) reads the row's address from the word at B + 2 and gives that row + 6; for a
    // character array the last step is + 3, while the row vectors are still words.
    std::uint16_t base = static_cast<std::uint16_t>(Word(VariableAddress(s)));
    Advance();
    std::size_t count = 0;
    for (;;) {
      const std::int16_t i = Expression();
      ++count;
      if (!IsOp(",")) {
        const int size = s.kind == SymbolKind::kCharVar ? 1 : 2;
        base = static_cast<std::uint16_t>(base + size * i);
        break;
      }
      Advance();
      base = static_cast<std::uint16_t>(Word(static_cast<std::uint16_t>(base + 2 * i)));
    }
    Expect(Tok::kOp, ")", "\")\"");
    // A variable declared without dimensions takes any number of subscripts, each one before the
    // last following one more address.
    if (!s.dims.empty() && count != s.dims.size())
      Fail(written + " has " + std::to_string(s.dims.size()) +
           (s.dims.size() == 1 ? " dimension" : " dimensions"));
    return base;
  }

  Lexer lexer_;
  const Scope& scope_;
  Token token_;
  int depth_ = 0;
  bool live_ = true;  // false inside the arm of "if" that is not taken
};

// Runs one evaluation and reports a Failure as text. The Evaluation is handed to `run` so that it
// can fill in more than the value; ok is set only once `run` has returned.
template <typename Run>
Evaluation Guarded(Run run) {
  Evaluation e;
  try {
    e.value = run(e);
    e.ok = true;
  } catch (const Failure& f) {
    e.error = f.what();
  }
  return e;
}

// Follows the same layout as ElementAddress, one call per dimension, and needs at least one
// dimension. `left` is shared by all the calls, so it limits the elements of the whole array: with
// dimensions 2 and 3 and 4 left, the elements 1 to 6 print as ((1, 2, 3), (4, ...)).
void AppendElements(const Scope& scope, const Symbol& s, std::uint16_t base, std::size_t dim,
                    Format format, int& left, std::string& out) {
  out += '(';
  const std::uint16_t count = s.dims[dim];
  const bool last = dim + 1 == s.dims.size();
  for (unsigned i = 0; i < count; ++i) {
    if (i != 0) out += ", ";
    // Tested before a row's address is read too, so once the limit is reached no further memory is
    // read.
    if (left <= 0) {
      out += "...";
      break;
    }
    if (!last) {
      const std::uint16_t row = scope.target.ReadWord(static_cast<std::uint16_t>(base + 2 * i));
      AppendElements(scope, s, row, dim + 1, format, left, out);
      continue;
    }
    --left;
    const std::int16_t v =
        s.kind == SymbolKind::kCharVar
            ? static_cast<std::int16_t>(scope.target.ReadByte(static_cast<std::uint16_t>(base + i)))
            : static_cast<std::int16_t>(scope.target.ReadWord(static_cast<std::uint16_t>(base + 2 * i)));
    out += FormatValue(v, format);
  }
  out += ')';
}

}  // namespace

Evaluation Evaluate(std::string_view text, const Scope& scope) {
  return Guarded([&](Evaluation& e) {
    // Built inside the guarded call because the constructor already reads the first token, which
    // can fail.
    Parser p(text, scope);
    return p.Whole(&e.array);
  });
}

Evaluation Assign(std::string_view text, const Scope& scope) {
  return Guarded([&](Evaluation&) {
    Parser p(text, scope);
    return p.Assignment();
  });
}

// Format::kNatural has no letter; a caller gets nothing for a letter that is not known.
std::optional<Format> FormatLetter(char letter) {
  switch (letter) {
    case 'x': return Format::kHex;
    case 'c': return Format::kChar;
    case 'd': return Format::kDecimal;
    case 'u': return Format::kUnsigned;
    default: return std::nullopt;
  }
}

// Hexadecimal and unsigned show the 16 bits, so -1 is "$FFFF" or 65535; the other formats show the
// signed value.
std::string FormatValue(std::int16_t value, Format format) {
  const std::uint16_t bits = static_cast<std::uint16_t>(value);
  switch (format) {
    case Format::kHex: {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      std::string digits;
      // Works on the unsigned bits, since a negative value shifted right would not reach 0. Zero
      // yields no digit here and gets its "0" below.
      for (std::uint16_t v = bits; v != 0; v = static_cast<std::uint16_t>(v >> 4))
        digits.insert(digits.begin(), kDigits[v & 15]);
      return "$" + (digits.empty() ? std::string("0") : digits);
    }
    case Format::kChar:
      // Only printable ASCII is shown as a character beside its number: 65 prints as "65 ^A", 10
      // as "10".
      if (value >= 32 && value <= 126) return std::to_string(value) + " ^" + static_cast<char>(value);
      return std::to_string(value);
    case Format::kUnsigned:
      return std::to_string(bits);
    case Format::kNatural:
    case Format::kDecimal:
      break;
  }
  return std::to_string(value);
}

Printed Print(std::string_view text, const Scope& scope, Format format) {
  const Evaluation e = Evaluate(text, scope);
  Printed p;
  p.ok = e.ok;
  // Tested before the array, which Whole may have set before the evaluation failed.
  if (!e.ok) {
    p.text = e.error;
    return p;
  }
  if (e.array == nullptr) {
    p.text = FormatValue(e.value, format);
    return p;
  }
  int left = kMaxPrintedElements;
  AppendElements(scope, *e.array, static_cast<std::uint16_t>(e.value), 0, format, left, p.text);
  return p;
}

}  // namespace kova::debug
