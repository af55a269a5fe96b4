// What the language server tells about a document, before it becomes the
// protocol's JSON: the diagnostics of its compilation and what a name is.
// The server and the playground both answer from these, so that an editor
// and the page say the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/text.h"

namespace kova::lsp {

// The protocol's severity of an error; the compiler reports nothing milder.
inline constexpr int kSeverityError = 1;

struct Diagnostic {
  // Source offsets: the error's token or, when the note names one, its cause.
  std::int64_t from = 0;
  std::int64_t to = 0;
  int severity = kSeverityError;
  int errorNumber = 0;              // a compile error
  int runError = 0;                 // else a run-time error of the compiler
  std::string_view warning;         // else a warning's kind (lsp/warnings.h), its code
  std::string text;                 // the compiler's message
  std::optional<std::string> note;  // on what stands at from..to
  std::optional<std::string> hint;
  // The message as shown: the note on a line of its own unless the client
  // shows it as a related place, then the hint.
  std::string Message(bool withNote) const;
};

// What the compilation found wrong: its first error, if any, then the
// warnings (severity 2) in source order.
std::vector<Diagnostic> Diagnostics(std::string_view text, const Analysis& a);

struct HoverText {
  std::string markdown;
  std::int64_t from = -1;  // the name's extent; -1: none (a name past the error)
  std::int64_t to = -1;
};

// What the name at `offset` is; none where no name was compiled. `lines`
// gives the line numbers the text speaks of.
std::optional<HoverText> HoverAt(std::string_view text, const Analysis& a, const LineIndex& lines,
                                 std::int64_t offset);

// The key the compiler keeps a name by, as Declaration::key holds it: its
// first kNameLength characters in capitals, blank-filled, as the lexer reads
// a name into its buffer.
std::string NameKey(std::string_view name);

// The names written in a routine's heading between its parentheses, as
// offsets into `paramText`: the parameters, in order.
std::vector<Extent> HeadingNames(std::string_view paramText);

// Whether the heading of the routine that `d` belongs to names it: the rule
// by which the hover says "parameter of" and the semantic tokens mark a
// parameter.
bool IsParameter(const Declaration& d, const Analysis& a);

// The declaration as the program writes it: "integer Grid(2, 3)",
// "define Size = 10", "function Twice(V)", "code Putn(N) = 3".
std::string Signature(const Declaration& d);

// Where a go-to-definition lands: the body of a procedure, the name otherwise.
inline std::int64_t Target(const Declaration& d) {
  return d.bodyOffset >= 0 ? d.bodyOffset : d.nameOffset;
}

// The declaration named at `offset`: a declaring name or a use that the
// compiler looked up, with where that name starts. -1 when there is none.
int DeclarationAt(std::string_view text, const Analysis& a, std::int64_t offset,
                  std::int64_t& start);

}  // namespace kova::lsp
