// The warnings, each a plain reading of what the compiler reported.
#include "lsp/warnings.h"

#include <algorithm>

namespace kova::lsp {

namespace {

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool Sorted(const std::vector<std::int64_t>& offsets, std::int64_t offset) {
  return std::binary_search(offsets.begin(), offsets.end(), offset);
}

// Whether the parameter list after the name at `at` closes on its line, as
// the count of its names (Declaration::params) reads it; a list that goes
// on to the next line is not known.
bool ListOnItsLine(std::string_view text, std::int64_t at) {
  std::size_t i = static_cast<std::size_t>(at);
  while (i < text.size() && IsNameChar(static_cast<unsigned char>(text[i]))) ++i;
  while (i < text.size() && text[i] != '(') ++i;
  while (i < text.size() && text[i] != ')' && text[i] != '\r' && text[i] != '\n') ++i;
  return i < text.size() && text[i] == ')';
}

class Checker {
 public:
  Checker(std::string_view text, const Analysis& a) : text_(text), a_(a) {
    for (const Declaration& d : a.declarations) {
      declaring_.push_back(d.nameOffset);
      if (d.bodyOffset >= 0) declaring_.push_back(d.bodyOffset);
    }
    std::sort(declaring_.begin(), declaring_.end());
  }

  std::vector<Warning> Run() {
    Calls();
    Subscripts();
    Uses();
    Bodies();
    Unreachable();
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Warning& x, const Warning& y) { return x.from < y.from; });
    return std::move(found_);
  }

 private:
  const Declaration& At(int index) const {
    return a_.declarations[static_cast<std::size_t>(index)];
  }

  void Add(std::int64_t from, std::int64_t to, std::string_view code, std::string message) {
    found_.push_back(Warning{from, to, code, std::move(message)});
  }
  void AddAtToken(std::int64_t from, std::string_view code, std::string message) {
    Add(from, TokenEnd(text_, from), code, std::move(message));
  }

  // Every use of the declaration is known: its block was closed before the
  // compilation stopped, or it did not stop.
  bool AllUsesKnown(const Declaration& d) const {
    return a_.stop == kNowhere || d.visibleTo <= a_.stop;
  }

  // The heading's parameter list is the routine's promise; without one it
  // makes none, and the count is not judged. Every use of a routine's name
  // is a call (its definition's name is no use), and a call's arguments are
  // counted at its ")"; a call the error broke off is not judged.
  void Calls() {
    std::vector<std::pair<std::int64_t, int>> closed;  // the called name, how many arguments
    std::vector<std::int64_t> opened;
    for (const CallPart& part : a_.shape.calls) {
      if (part.closing) closed.emplace_back(part.nameOffset, part.index);
      else if (part.index == 0) opened.push_back(part.nameOffset);
    }
    std::sort(closed.begin(), closed.end());
    std::sort(opened.begin(), opened.end());
    for (const Reference& r : a_.references) {
      const Declaration& d = At(r.declaration);
      if (!IsRoutineKind(d.kind) || d.params < 0 || Sorted(declaring_, r.offset)) continue;
      int arguments = 0;
      const auto found =
          std::lower_bound(closed.begin(), closed.end(), std::make_pair(r.offset, 0));
      if (found != closed.end() && found->first == r.offset) arguments = found->second;
      else if (Sorted(opened, r.offset)) continue;
      if (arguments == d.params) continue;
      if (!ListOnItsLine(text_, d.bodyOffset >= 0 ? d.bodyOffset : d.nameOffset)) continue;
      AddAtToken(r.offset, kWarnArguments,
                 d.name + " is declared with " + Plural(d.params, "parameter", "parameters") +
                     (d.paramText.empty() ? "" : " (" + d.paramText + ")") + " but called with " +
                     Plural(arguments, "argument", "arguments"));
    }
  }

  void Subscripts() {
    for (const ConstantSubscript& s : a_.code.subscripts) {
      const Declaration& d = At(s.declaration);
      const auto dimension = static_cast<std::size_t>(s.dimension);
      if (dimension >= d.bounds.size()) continue;  // no array of its own: an address held
      const int size = d.bounds[dimension];
      if (s.value >= 0 && s.value < size) continue;
      std::string which =
          d.bounds.size() > 1 ? " in dimension " + std::to_string(s.dimension + 1) : "";
      std::string range = size == 0 ? "it has no elements"
                                    : "its elements are numbered 0 to " + std::to_string(size - 1);
      AddAtToken(
          s.offset, kWarnBounds,
          "index " + std::to_string(s.value) + " is outside " + d.name + which + ": " + range);
    }
  }

  // Which declarations are used at all, and which are read.
  void Uses() {
    const std::size_t count = a_.declarations.size();
    std::vector<int> uses(count, 0);
    std::vector<int> reads(count, 0);
    auto store = a_.stores.begin();
    for (const Reference& r : a_.references) {
      if (Sorted(declaring_, r.offset)) continue;  // a definition's name looked up, no use
      const auto index = static_cast<std::size_t>(r.declaration);
      ++uses[index];
      while (store != a_.stores.end() && store->offset < r.offset) ++store;
      if (store == a_.stores.end() || store->offset != r.offset ||
          !Written(At(r.declaration), *store))
        ++reads[index];
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Declaration& d = a_.declarations[i];
      if (!AllUsesKnown(d) || d.nameOffset >= a_.stop) continue;
      if (uses[i] == 0) {
        if (!Library(d) && !Placeholder(i))
          AddAtToken(d.nameOffset, kWarnUnused, d.name + " is declared but never used");
      } else if (reads[i] == 0 && IsVariableKind(d.kind)) {
        AddAtToken(d.nameOffset, kWarnUnread, d.name + " is assigned but never read");
      }
    }
  }

  // A store only writes: an assignment to the variable, or to an element of
  // an array of its own. A for loop reads its variable too, and an element
  // stored through a variable that holds an address reads the address.
  bool Written(const Declaration& d, const Store& store) const {
    if (!Sorted(a_.code.statements, store.offset)) return false;  // a for loop's variable
    return !store.element || !d.bounds.empty();
  }

  // A routine of the library or of the host, known by its number: its
  // declaration makes neither code nor storage, and a program declares the
  // ones it may call as a set.
  static bool Library(const Declaration& d) {
    return d.kind == NameKind::kIntrinsic || d.kind == NameKind::kExternal;
  }

  // A constant of a define list that holds its place for the next one,
  // which counts on from it.
  bool Placeholder(std::size_t i) const {
    const Declaration& d = a_.declarations[i];
    if (d.kind != NameKind::kConstant || i + 1 >= a_.declarations.size()) return false;
    const Declaration& next = a_.declarations[i + 1];
    return next.kind == NameKind::kConstant && next.parent == d.parent &&
           next.value == static_cast<std::int16_t>(d.value + 1);
  }

  void Bodies() {
    for (const BodyFacts& body : a_.code.bodies) {
      if (body.routine < 0 || !body.reachable) continue;
      const Declaration& d = At(body.routine);
      if (!d.function) continue;
      AddAtToken(d.bodyOffset, kWarnNoReturn,
                 "function " + d.name +
                     " can end without return: its result is then what the result word held last");
    }
  }

  void Unreachable() {
    for (const UnreachableCode& code : a_.code.unreachable)
      Add(code.from, TokenEnd(text_, code.lastToken), kWarnUnreachable,
          "this code can never run: a statement before it returns, ends the run or quits on every "
          "path");
  }

  std::string_view text_;
  const Analysis& a_;
  std::vector<std::int64_t> declaring_;  // where names are declared or defined, sorted
  std::vector<Warning> found_;
};

}  // namespace

std::vector<Warning> Warnings(std::string_view text, const Analysis& a) {
  return Checker(text, a).Run();
}

}  // namespace kova::lsp
