// The places of a name and what may become of it, without the protocol
// around them: every place where the compiler met one declaration (for the
// references and the highlights), the check of a new name and the edits of
// a rename, and the declarations a query names across documents.
//
// The places are the compiler's own: the names it entered and the names it
// looked up, so a name is one name in any case and to 16 characters, a
// forward declaration and its definition are one routine, and a local that
// hides a global is another name. Text the compiler passed over (a
// heading's parameter list, text skipped by "con") holds no places. Past
// the first error nothing is known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/text.h"

namespace kova::lsp {

// What a place does with its name.
enum class Access : std::uint8_t {
  kDeclaration,  // enters it, or defines the routine a forward declaration entered
  kRead,         // any other use: a value read, a call, an address taken
  kWrite,        // stores into it: an assignment's target (or element), a for's variable
};

struct Place {
  std::int64_t from = 0;  // the name as written, every character (past 16 too)
  std::int64_t to = 0;
  Access access = Access::kRead;
};

// Every place of declaration `index`, in source order: where it was
// entered, where a forward declaration's routine is defined, every use.
std::vector<Place> PlacesOf(std::string_view text, const Analysis& a, int index);

struct Occurrences {
  int declaration = -1;  // -1: no name the compiler read stands there
  std::vector<Place> places;
};

// The declaration of the name at `offset` (a declaring name or a use; the
// cursor may stand just after it) and all its places.
Occurrences OccurrencesAt(std::string_view text, const Analysis& a, std::int64_t offset);

// Why `name` is not a name as the lexer reads one, a capital letter or "_"
// and then letters, digits and "_"; empty when it is one.
std::string NameRefusal(std::string_view name);

struct RenameTarget {
  int declaration = -1;   // -1: nothing stands there that could be renamed
  std::int64_t from = 0;  // the name under the cursor
  std::int64_t to = 0;
  // Set when it cannot be renamed all the same: the cursor is past the first
  // error, or the name's scope reaches past it, where its uses are not known.
  std::string refusal;
};

// What a rename at `offset` would rename. `lines` numbers the lines that a
// refusal names.
RenameTarget RenameTargetAt(std::string_view text, const Analysis& a, const LineIndex& lines,
                            std::int64_t offset);

struct TextEdit {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string text;
};

struct RenameResult {
  std::vector<TextEdit> edits;  // in source order; none when refused
  std::string refusal;          // why not, when refused
};

// The edits that rename the name at `offset` to `newName` at every place.
// Refused when nothing can be renamed there, `newName` is no name or would
// be read as a reserved word, it is the name (16 characters, any case) of
// another declaration of the same block, it would hide another name where
// that name is used or be hidden where the renamed one is used, or the
// renamed text compiles to anything but the same program.
RenameResult Rename(std::string_view text, const Analysis& a, const LineIndex& lines,
                    std::int64_t offset, std::string_view newName);

// The declarations whose names, as written, hold `query` in any case (all
// for an empty query), in the order entered.
std::vector<int> DeclarationsMatching(const Analysis& a, std::string_view query);

}  // namespace kova::lsp
