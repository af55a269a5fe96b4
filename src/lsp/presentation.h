// How an editor shows a program, without the protocol around it: the kind of
// each name and string (semantic tokens), the routine a call's arguments go
// to (signature help), the ranges that fold, the ranges a selection widens
// through, and the hints an editor writes between the tokens.
//
// All of it comes from the compilation: the names the compiler entered and
// looked up, and the shape it told (Analysis::shape). Past the first error
// nothing is known, so nothing is shown there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/text.h"

namespace kova::lsp {

// The legend of the semantic tokens, in the protocol's standard words:
// variables and parameters (of routines with a frame; a parameter is a
// variable its routine's heading names), constants of "def" as enum members
// (they count up like one's), procedures and functions as functions, and
// the routines called by number ("cod", "ext") as macros, since each call
// is one instruction of the machine. String literals are strings; a table
// is no token of its own: its numbers, names and strings are.
enum class TokenType : std::uint8_t {
  kVariable,
  kParameter,
  kEnumMember,
  kFunction,
  kMacro,
  kString
};
inline constexpr const char* kTokenTypes[] = {"variable", "parameter", "enumMember",
                                              "function", "macro",     "string"};
// Modifiers, a bit each: where a name is declared (a forward declaration and
// its definition both), constants, the run-time library's routines ("cod"),
// and arrays (not a standard word: a client that does not know it keeps the
// name's colour).
inline constexpr unsigned kModDeclaration = 1;
inline constexpr unsigned kModReadonly = 2;
inline constexpr unsigned kModDefaultLibrary = 4;
inline constexpr unsigned kModArray = 8;
inline constexpr const char* kTokenModifiers[] = {"declaration", "readonly", "defaultLibrary",
                                                  "array"};

struct SemanticToken {
  std::int64_t from = 0;
  std::int64_t end = 0;  // after the last byte
  TokenType type = TokenType::kVariable;
  unsigned modifiers = 0;
};

// The tokens that overlap [from, to), in source order.
std::vector<SemanticToken> SemanticTokens(std::string_view text, const Analysis& a,
                                          std::int64_t from = 0, std::int64_t to = kNowhere);

// The protocol's encoding of `tokens` (in source order): five numbers a
// token, its line and start relative to the token before, its length, type
// and modifiers; positions in `encoding`'s units. A token over a line end
// (a string) becomes one token for each line it touches.
std::vector<std::uint32_t> EncodeTokens(std::string_view text,
                                        const std::vector<SemanticToken>& tokens,
                                        Encoding encoding);

struct SignatureHelp {
  int declaration = -1;
  std::string label;               // "Max(A, B)": the name and its heading's text
  std::vector<Extent> parameters;  // byte offsets into the label
  int active = 0;                  // the argument the cursor is in, from 0
  std::string documentation;       // what the routine is: "function, 2 parameters"
};

// The innermost call whose parentheses hold `offset`: the argument is the
// one after the last "," of that call before `offset`. None outside a call,
// or past the first error.
std::optional<SignatureHelp> SignatureAt(std::string_view text, const Analysis& a,
                                         std::int64_t offset);

struct Fold {
  std::int64_t startLine = 0;  // from 0
  std::int64_t endLine = 0;
  bool comment = false;
};

// What folds: statement lists ("beg" ... "end", "rep" ... "unt"), case
// statements and each of their arms, routines from their word to their
// closing ";", and runs of comments that stand first on their lines. A
// range leaves its last line out when that line begins with its closing
// token, so that "end" stays in sight. One range a start line: the widest.
std::vector<Fold> FoldingRanges(std::string_view text, const Analysis& a, const LineIndex& lines);

// What a selection widens through from `offset`, innermost first: the name,
// string or comment there, each expression, case arm and statement around
// it, each routine around it, and the whole text.
std::vector<Extent> SelectionAt(std::string_view text, const Analysis& a, std::int64_t offset);

struct InlayHint {
  std::int64_t offset = 0;
  std::string label;
  bool parameter = false;  // a parameter's name before an argument; else a value after a name
  std::string tooltip;
};

// The hints in [from, to): the name of the parameter before each argument
// of a call (none where the argument is that very name), and, when
// `values`, the value of a constant after each use of it and the value of a
// directive after its expression (when that is more than one token).
std::vector<InlayHint> InlayHints(std::string_view text, const Analysis& a, std::int64_t from,
                                  std::int64_t to, bool values);

// The extent of the token at `offset`: TokenEnd, but a string to its
// closing quote.
std::int64_t TokenExtentEnd(std::string_view text, const Analysis& a, std::int64_t offset);

// The positions of offsets taken in increasing order, by one walk over the
// text: a long line is passed once, not once for each offset on it. Lines
// end as LineIndex has them (CR LF, CR, LF).
class PositionWalker {
 public:
  // From the start of the text, or from `from`, whose position is `at`.
  PositionWalker(std::string_view text, Encoding encoding, std::int64_t from = 0, Position at = {})
      : text_(text), encoding_(encoding), at_(from), position_(at) {}
  // `offset` is not below the one before (nor below `from`).
  Position To(std::int64_t offset);

 private:
  std::string_view text_;
  Encoding encoding_;
  std::int64_t at_;    // the offset reached
  Position position_;  // its position
};

// The length of `bytes` in `encoding`'s units.
std::int64_t Units(std::string_view bytes, Encoding encoding);

}  // namespace kova::lsp
