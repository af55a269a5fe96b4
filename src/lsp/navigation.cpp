// The places of a name, the check of a rename and the symbols of a query,
// from the analysis of a compilation (lsp/server.cpp makes the protocol's
// answers of them).
#include "lsp/navigation.h"

#include <algorithm>
#include <cctype>

#include "frontend/frontend.h"
#include "lsp/answers.h"

namespace kova::lsp {

namespace {

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The uses of names in source order. A definition's name is looked up
// before it is entered (it may complete a forward declaration), and that
// lookup finds any outer name it hides: no use of that name.
std::vector<Reference> UsesOf(const Analysis& a) {
  std::vector<std::int64_t> entered;
  entered.reserve(a.declarations.size());
  for (const Declaration& d : a.declarations) entered.push_back(d.nameOffset);
  std::sort(entered.begin(), entered.end());
  std::vector<Reference> uses;
  uses.reserve(a.references.size());
  for (const Reference& r : a.references)
    if (!std::binary_search(entered.begin(), entered.end(), r.offset)) uses.push_back(r);
  return uses;
}

// What the analysis knows of the names of one document, gathered once for
// the questions of one request.
class Names {
 public:
  Names(std::string_view text, const Analysis& a) : text_(text), a_(a), uses_(UsesOf(a)) {}

  const Declaration& At(int index) const {
    return a_.declarations[static_cast<std::size_t>(index)];
  }

  // The uses of declaration `index` in source order, but the definition of
  // the routine a forward declaration entered.
  std::vector<std::int64_t> Uses(int index) const {
    const Declaration& d = At(index);
    std::vector<std::int64_t> uses;
    for (const Reference& r : uses_)
      if (r.declaration == index && r.offset != d.bodyOffset) uses.push_back(r.offset);
    return uses;
  }

  bool Stores(std::int64_t offset) const {
    auto it = std::lower_bound(a_.stores.begin(), a_.stores.end(), offset,
                               [](const Store& s, std::int64_t o) { return s.offset < o; });
    return it != a_.stores.end() && it->offset == offset;
  }

  std::vector<Place> Places(int index) const {
    const Declaration& d = At(index);
    std::vector<Place> places;
    auto add = [&](std::int64_t at, Access access) {
      places.push_back(Place{at, TokenEnd(text_, at), access});
    };
    add(d.nameOffset, Access::kDeclaration);
    if (d.bodyOffset >= 0 && d.bodyOffset != d.nameOffset) add(d.bodyOffset, Access::kDeclaration);
    for (std::int64_t use : Uses(index)) add(use, Stores(use) ? Access::kWrite : Access::kRead);
    std::sort(places.begin(), places.end(),
              [](const Place& x, const Place& y) { return x.from < y.from; });
    return places;
  }

  // Whether block `outer` (a routine's declaration, or -1 for the program's
  // block) holds block `inner`, which is not itself.
  bool Holds(int outer, int inner) const {
    while (inner != -1) {
      inner = At(inner).parent;
      if (inner == outer) return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  const Analysis& a_;
  std::vector<Reference> uses_;
};

// Whether `offset` lies where declaration `d` is visible: from its name to
// the end of the block that declared it.
bool InScope(const Declaration& d, std::int64_t offset) {
  return d.nameOffset <= offset && offset < d.visibleTo;
}

// Why renaming declaration `index` to `name` (its key `key`) would make a
// name find another declaration than it does; empty when none would.
std::string Clash(const Names& names, const Analysis& a, const LineIndex& lines, int index,
                  std::string_view name, const std::string& key) {
  const Declaration& d = names.At(index);
  const auto line = [&](std::int64_t at) { return std::to_string(lines.Place(at).line); };
  for (std::size_t j = 0; j < a.declarations.size(); ++j) {
    const Declaration& e = a.declarations[j];
    if (static_cast<int>(j) == index || e.key != key) continue;
    if (e.parent == d.parent)
      return Quoted(name) + " would be the same name as " + Quoted(e.name) +
             ", declared in the same block at line " + line(e.nameOffset);
    if (names.Holds(e.parent, d.parent)) {
      // The renamed one would hide the outer one where it is visible.
      for (std::int64_t use : names.Uses(static_cast<int>(j)))
        if (InScope(d, use))
          return Quoted(name) + " would hide " + Quoted(e.name) + " (line " + line(e.nameOffset) +
                 ") where it is used at line " + line(use);
    } else if (names.Holds(d.parent, e.parent)) {
      for (std::int64_t use : names.Uses(index))
        if (InScope(e, use))
          return Quoted(name) + " would be hidden by " + Quoted(e.name) + " (line " +
                 line(e.nameOffset) + ") where " + Quoted(d.name) + " is used at line " + line(use);
    }
  }
  return "";
}

// Whether `renamed`, the text after `edits`, compiles to the same program
// with every name finding the same declaration: the compiler's own word on
// what the checks above cannot see, such as a new name that runs into the
// number or the word before it, or one between apostrophes, where capitals
// are read as small letters. Why not, when not; empty when it does.
std::string Recompiled(const Analysis& a, const LineIndex& lines,
                       const std::vector<TextEdit>& edits, const std::string& renamed,
                       std::string_view name) {
  const Analysis b = Analyze(renamed);
  // Where an offset of the text stands in the renamed one.
  std::vector<std::int64_t> ends, shifts;
  std::int64_t shift = 0;
  for (const TextEdit& e : edits) {
    shift += static_cast<std::int64_t>(e.text.size()) - (e.to - e.from);
    ends.push_back(e.to);
    shifts.push_back(shift);
  }
  const auto moved = [&](std::int64_t at) {
    if (at < 0 || at == kNowhere) return at;
    const auto k = std::upper_bound(ends.begin(), ends.end(), at) - ends.begin();
    return k == 0 ? at : at + shifts[static_cast<std::size_t>(k - 1)];
  };
  std::int64_t differs = -1;  // where the compilations part, in the text
  const auto mark = [&](std::int64_t at) {
    if (differs < 0 || at < differs) differs = at;
  };
  const std::int64_t first = edits.empty() ? 0 : edits.front().from;
  if (a.status != b.status || a.errorNumber != b.errorNumber || a.runError != b.runError ||
      moved(a.stop) != b.stop || a.declarations.size() != b.declarations.size() ||
      a.stores.size() != b.stores.size())
    mark(first);
  for (std::size_t i = 0; i < a.declarations.size(); ++i) {
    const Declaration& x = a.declarations[i];
    if (i >= b.declarations.size()) break;
    const Declaration& y = b.declarations[i];
    if (x.kind != y.kind || x.level != y.level || x.value != y.value || x.parent != y.parent ||
        moved(x.nameOffset) != y.nameOffset || moved(x.bodyOffset) != y.bodyOffset ||
        moved(x.visibleTo) != y.visibleTo || moved(x.endOffset) != y.endOffset)
      mark(x.nameOffset);
  }
  // A definition that hid an outer name no longer meets it, once the outer
  // one is renamed: only the uses count.
  const std::vector<Reference> was = UsesOf(a), is = UsesOf(b);
  const std::size_t uses = std::min(was.size(), is.size());
  for (std::size_t i = 0; i < uses; ++i)
    if (was[i].declaration != is[i].declaration || moved(was[i].offset) != is[i].offset)
      mark(was[i].offset);
  if (was.size() != is.size()) mark(uses < was.size() ? was[uses].offset : first);
  const std::size_t stores = std::min(a.stores.size(), b.stores.size());
  for (std::size_t i = 0; i < stores; ++i)
    if (moved(a.stores[i].offset) != b.stores[i].offset ||
        a.stores[i].element != b.stores[i].element)
      mark(a.stores[i].offset);
  if (differs < 0) return "";
  return "renamed to " + Quoted(name) + ", the program would not compile the same from line " +
         std::to_string(lines.Place(differs).line) +
         ": the new name would not read as that name there (it would run into what stands "
         "before it, or be read between apostrophes as small letters)";
}

bool OnWord(std::string_view text, std::int64_t offset) {
  auto nameAt = [&](std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(text.size()) &&
           IsNameChar(static_cast<unsigned char>(text[static_cast<std::size_t>(i)]));
  };
  return nameAt(offset) || nameAt(offset - 1);
}

}  // namespace

std::vector<Place> PlacesOf(std::string_view text, const Analysis& a, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= a.declarations.size()) return {};
  return Names(text, a).Places(index);
}

Occurrences OccurrencesAt(std::string_view text, const Analysis& a, std::int64_t offset) {
  std::int64_t start = 0;
  Occurrences found;
  found.declaration = DeclarationAt(text, a, offset, start);
  if (found.declaration >= 0) found.places = PlacesOf(text, a, found.declaration);
  return found;
}

std::string NameRefusal(std::string_view name) {
  if (name.empty()) return "the new name is empty";
  const auto at = [&](std::size_t i) {
    return i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
  };
  const int first = at(0);
  if (first >= 'a' && first <= 'z') {
    // A small letter begins a word, which the lexer knows by its first
    // letters (lexer.cpp), whatever follows them.
    const int code = WordCode(first, at(1), at(2));
    for (const ReservedWord& w : kReservedWordTable) {
      if (w.token != code) continue;
      const std::string what = w.Reserved() ? "the reserved word " + Quoted(w.spelling)
                                            : "the operator word " + Quoted(w.spelling) + " (" +
                                                  std::string(w.sign) + ")";
      if (name == w.spelling || name == w.Key()) return Quoted(name) + " is " + what;
      return Quoted(name) + " would be read as " + what +
             ": a word is known by its first three letters";
    }
    return Quoted(name) +
           " is not a name: a name begins with a capital letter or _ (a small letter begins a "
           "reserved word)";
  }
  if (!(first >= 'A' && first <= 'Z') && first != '_')
    return Quoted(name) + " is not a name: a name begins with a capital letter or _";
  for (std::size_t i = 1; i < name.size(); ++i)
    if (!IsNameChar(at(i)))
      return Quoted(name) + " is not a name: a name goes on with letters, digits and _ only";
  return "";
}

RenameTarget RenameTargetAt(std::string_view text, const Analysis& a, const LineIndex& lines,
                            std::int64_t offset) {
  RenameTarget target;
  const auto errorLine = [&] { return std::to_string(lines.Place(a.stop).line); };
  std::int64_t start = 0;
  const int index = DeclarationAt(text, a, offset, start);
  if (index < 0) {
    if (offset >= a.stop && OnWord(text, offset))
      target.refusal = "not known: the compilation stopped at the first error (line " +
                       errorLine() + "), so what follows it is not compiled";
    return target;
  }
  target.declaration = index;
  target.from = start;
  target.to = TokenEnd(text, start);
  const Declaration& d = a.declarations[static_cast<std::size_t>(index)];
  // The uses after the error are not known, so neither is every place.
  if (a.stop != kNowhere && d.visibleTo > a.stop)
    target.refusal = Quoted(d.name) + " is visible past the first error (line " + errorLine() +
                     "), where its uses are not known: fix the error before renaming it";
  return target;
}

RenameResult Rename(std::string_view text, const Analysis& a, const LineIndex& lines,
                    std::int64_t offset, std::string_view newName) {
  RenameResult result;
  const RenameTarget target = RenameTargetAt(text, a, lines, offset);
  if (target.declaration < 0) {
    result.refusal =
        target.refusal.empty() ? "no name that the compiler read stands here" : target.refusal;
    return result;
  }
  if (!target.refusal.empty()) return result.refusal = target.refusal, result;
  if (std::string why = NameRefusal(newName); !why.empty()) return result.refusal = why, result;
  const Names names(text, a);
  const Declaration& d = names.At(target.declaration);
  const std::string key = NameKey(newName);
  // The same key is the same name to the compiler: only its spelling changes.
  if (key != d.key) {
    std::string why = Clash(names, a, lines, target.declaration, newName, key);
    if (!why.empty()) return result.refusal = why, result;
  }
  std::string renamed;
  std::int64_t copied = 0;
  for (const Place& p : names.Places(target.declaration)) {
    result.edits.push_back(TextEdit{p.from, p.to, std::string(newName)});
    renamed.append(
        text.substr(static_cast<std::size_t>(copied), static_cast<std::size_t>(p.from - copied)));
    renamed.append(newName);
    copied = p.to;
  }
  renamed.append(text.substr(static_cast<std::size_t>(copied)));
  if (std::string why = Recompiled(a, lines, result.edits, renamed, newName); !why.empty()) {
    result.edits.clear();
    result.refusal = why;
  }
  return result;
}

std::vector<int> DeclarationsMatching(const Analysis& a, std::string_view query) {
  std::string folded;
  for (char ch : query) folded += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::vector<int> found;
  std::string name;
  for (std::size_t i = 0; i < a.declarations.size(); ++i) {
    name.clear();
    for (char ch : a.declarations[i].name)
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (name.find(folded) != std::string::npos) found.push_back(static_cast<int>(i));
  }
  return found;
}

}  // namespace kova::lsp
