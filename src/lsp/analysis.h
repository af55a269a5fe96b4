// What one compilation of a document tells an editor: the first error, and
// every declaration with where it stands, where it is visible and which
// declaration each use of a name found.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "compile_observer.h"

namespace kova {
struct MemoryCompile;
}

namespace kova::lsp {

inline constexpr std::int64_t kNowhere = std::numeric_limits<std::int64_t>::max();

// What the compiler tells of the program's shape, for the editor's views of
// it (lsp/presentation.h). Offsets of tokens are of their first bytes.
struct CallPart {               // a "(", "," or ")" of a call with arguments
  std::int64_t nameOffset = 0;  // the called name
  int declaration = 0;
  std::int64_t offset = 0;
  std::int64_t argument = -1;  // the first token of the argument after it; -1 after ")"
  int index = 0;               // that argument's number; after ")", how many there were
  bool closing = false;
};
struct Span {
  Construct what = Construct::kSimple;
  std::int64_t from = 0;
  std::int64_t lastToken = 0;
  bool operator==(const Span&) const = default;
};
struct Extent {
  std::int64_t from = 0;
  std::int64_t end = 0;  // after the last byte
};
struct DirectiveValue {
  bool condition = false;  // "con", else "str"
  std::int64_t word = 0;
  std::int64_t from = 0;  // its expression's first and last tokens
  std::int64_t lastToken = 0;
  int value = 0;
};
struct Shape {
  std::vector<CallPart> calls;   // as read
  std::vector<Span> constructs;  // as each was read whole: inner ones before outer
  std::vector<Extent> comments;  // in source order
  std::vector<Extent> strings;   // in source order
  std::vector<DirectiveValue> directives;
};

struct Declaration {
  std::string name;  // as written
  std::string key;   // as the compiler keeps it: 16 capitals, blank-filled
  NameKind kind = NameKind::kIntegerVariable;  // when the run ended or the block closed
  int level = 0;
  int value = 0;     // 16-bit, as stored
  std::int64_t nameOffset = 0;
  std::int64_t nameEnd = 0;
  std::int64_t visibleTo = kNowhere;  // where its block's definition ended
  int parent = -1;                    // the procedure whose block declared it
  bool array = false;
  // An array's sizes as written between the parentheses after its name
  // ("N", "2 * N"); empty when they cannot be read off the line.
  std::vector<std::string> dimensions;
  int params = -1;  // the names written between parentheses after it; -1: none
  std::string paramText;  // what is written between those parentheses, trimmed
  // Procedures and functions (also forward declarations once defined).
  bool procedure = false;  // a definition was seen
  bool function = false;
  bool forward = false;     // declared ahead by a forward list (ffunc: function is set)
  std::int64_t bodyOffset = -1;     // the definition's name
  std::int64_t keywordOffset = -1;  // the definition's reserved word
  std::int64_t endOffset = -1;      // after its closing ";"; -1 if never closed
  // An array's sizes as the compiler computed them, one for each dimension.
  std::vector<std::uint16_t> bounds;
};

// What the compiler tells of the code that the warnings look at
// (lsp/warnings.h).
struct ConstantSubscript {
  std::int64_t offset = 0;  // the subscript's one token
  int declaration = 0;      // the array
  int dimension = 0;        // from 0
  int value = 0;            // 16-bit, as compiled
};
struct BodyFacts {
  int routine = -1;  // the declaration; -1 for the program's own block
  std::int64_t lastToken = 0;
  bool reachable = false;  // its end, without a return on the way
};
struct UnreachableCode {
  std::int64_t from = 0;
  std::int64_t lastToken = 0;
};
struct CodeFacts {
  std::vector<ConstantSubscript> subscripts;  // the constant ones only
  std::vector<BodyFacts> bodies;              // as their statements end
  std::vector<UnreachableCode> unreachable;
  std::vector<std::int64_t> statements;  // where each statement begins, in source order
};

struct Reference {
  std::int64_t offset = 0;
  int declaration = 0;
};

// A use that stores into its name: an assignment's target or a for loop's
// variable.
struct Store {
  std::int64_t offset = 0;  // the use's, as its Reference has it
  bool element = false;     // an element at the address the variable holds
};

struct Analysis {
  int status = 0;         // the compiler's exit status
  int errorNumber = 0;    // compile error, when status is 4
  int runError = 0;       // run-time error of the compiler (2 nesting, 3 read past the end)
  Shape shape;            // calls, constructs, comments, strings, directives
  std::int64_t stop = kNowhere;  // where the compilation stopped; nothing from here is known
  // kova's note and hint on the error, as its standard error has them, with
  // the offsets they name; -1 and empty when there is none.
  std::int64_t noteOffset = -1;  // where what the end left open began
  std::string note;
  std::int64_t hintOffset = -1;
  std::string hint;
  CodeFacts code;                         // constant subscripts, bodies' ends, code that cannot run
  std::vector<Declaration> declarations;  // in the order entered
  std::vector<Reference> references;      // in source order
  std::vector<Store> stores;              // in source order
};

// Compiles `text` in memory; `run`, if given, receives what the compilation
// wrote, which is what it writes without the observer.
Analysis Analyze(std::string_view text, MemoryCompile* run = nullptr);

// The extent of the token that starts at `offset`, as far as an editor needs
// it: a name or number, a reserved word, a character constant, an operator.
std::int64_t TokenEnd(std::string_view text, std::int64_t offset);

bool IsNameChar(int ch);

}  // namespace kova::lsp
