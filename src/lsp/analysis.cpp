// The compilation behind every answer of the server: the compiler runs in
// memory with an observer, which writes down what it is told.
#include "lsp/analysis.h"

#include <algorithm>
#include <cctype>

#include "driver/driver.h"
#include "frontend/frontend.h"

namespace kova::lsp {

// Compiles a document in memory and records what the compiler reports about its names. Analyze
// hands a Recorder to CompileToMemory; the callbacks append declarations and references to the
// Analysis, linked by the slots_ map from symbol-table slot to declaration index. That map is
// filled when a name is declared, so Declared must come before the other callbacks for the same
// slot. open_ is a stack of the procedures being compiled and supplies each declaration's parent.
// TokenEnd and the small scanners work on the text alone.
bool IsNameChar(int ch) { return IsLetter(ch) || IsDigit(ch) || ch == '_'; }

namespace {

std::int64_t NameEnd(std::string_view text, std::int64_t offset) {
  std::int64_t i = offset;
  while (i < static_cast<std::int64_t>(text.size()) &&
         IsNameChar(static_cast<unsigned char>(text[static_cast<std::size_t>(i)])))
    ++i;
  return i;
}

std::int64_t SkipBlanks(std::string_view text, std::int64_t i) {
  while (i < static_cast<std::int64_t>(text.size()) &&
         (text[static_cast<std::size_t>(i)] == ' ' || text[static_cast<std::size_t>(i)] == '\t'))
    ++i;
  return i;
}

// Names written in a parenthesised list that starts at `i`, on one line;
// -1 when there is none.
int ParamCount(std::string_view text, std::int64_t i) {
  i = SkipBlanks(text, i);
  const auto size = static_cast<std::int64_t>(text.size());
  if (i >= size || text[static_cast<std::size_t>(i)] != '(') return -1;
  int count = 0;
  bool inName = false;
  for (++i; i < size; ++i) {
    char ch = text[static_cast<std::size_t>(i)];
    // A line end stops the count just as a closing parenthesis does. "(a, bc)" gives 2, one for
    // each change from a non-name to a name character, and "()" gives 0.
    if (ch == ')' || ch == '\r' || ch == '\n') break;
    bool name = IsNameChar(static_cast<unsigned char>(ch));
    if (name && !inName) ++count;
    inName = name;
  }
  return count;
}

// The text between the parentheses that start at `i` (after blanks), on
// one line, trimmed; false when there are none.
bool ParamText(std::string_view text, std::int64_t i, std::string& out) {
  i = SkipBlanks(text, i);
  const auto size = static_cast<std::int64_t>(text.size());
  if (i >= size || text[static_cast<std::size_t>(i)] != '(') return false;
  std::int64_t end = i + 1;
  while (end < size && text[static_cast<std::size_t>(end)] != ')' && text[static_cast<std::size_t>(end)] != '\r' &&
         text[static_cast<std::size_t>(end)] != '\n')
    ++end;
  std::string_view inside = text.substr(static_cast<std::size_t>(i + 1), static_cast<std::size_t>(end - i - 1));
  while (!inside.empty() && (inside.front() == ' ' || inside.front() == '\t')) inside.remove_prefix(1);
  while (!inside.empty() && (inside.back() == ' ' || inside.back() == '\t')) inside.remove_suffix(1);
  out = std::string(inside);
  return true;
}

// An array's sizes: the constant expressions between the parentheses that
// start at `i`, split at the commas outside inner parentheses. Only what
// stands plainly on the line is read: none across a line end, a comment or
// an apostrophe.
std::vector<std::string> Dimensions(std::string_view text, std::int64_t i) {
  i = SkipBlanks(text, i);
  const auto size = static_cast<std::int64_t>(text.size());
  if (i >= size || text[static_cast<std::size_t>(i)] != '(') return {};
  std::vector<std::string> sizes;
  std::string item;
  int depth = 0;
  auto take = [&] {
    std::size_t from = item.find_first_not_of(" \t");
    std::size_t to = item.find_last_not_of(" \t");
    sizes.push_back(from == std::string::npos ? std::string() : item.substr(from, to - from + 1));
    item.clear();
  };
  for (++i; i < size; ++i) {
    const char ch = text[static_cast<std::size_t>(i)];
    if (ch == '\r' || ch == '\n' || ch == '\\' || ch == '\'' || ch == '"') return {};
    if (ch == ')' && depth == 0) {
      take();
      return sizes;
    }
    if (ch == ',' && depth == 0) {
      take();
      continue;
    }
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    item += ch;
  }
  return {};
}

// Whether the forward declaration whose name is at `offset` is of a
// function: the reserved word that begins its list ("ffunc" or "fproc"),
// found back across the names, parameter lists and commas before it.
bool ForwardFunction(std::string_view text, std::int64_t offset) {
  const auto at = [&](std::int64_t i) { return static_cast<unsigned char>(text[static_cast<std::size_t>(i)]); };
  std::int64_t i = offset;
  while (i > 0) {
    const int ch = at(i - 1);
    if (ch == ')') {
      while (i > 0 && at(i - 1) != '(') --i;
      if (i > 0) --i;
    } else if (IsNameChar(ch)) {
      std::int64_t start = i;
      while (start > 0 && IsNameChar(at(start - 1))) --start;
      const std::string_view run = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
      // A reserved word begins with a small letter; "int" may stand between
      // the list's word and its first name.
      if (run[0] >= 'a' && run[0] <= 'z' && run.substr(0, 3) != "int") return run.substr(0, 3) == "ffu";
      i = start;
    } else if (ch == ',' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      --i;
    } else {
      return false;
    }
  }
  return false;
}

class Recorder final : public CompileObserver {
 public:
  Recorder(std::string_view text, Analysis& result) : text_(text), result_(result) {}

  void Declared(const NameState& name, std::int64_t offset, std::uint16_t) override {
    Declaration d;
    d.key = std::string(name.name);
    d.key.resize(kNameLength, ' ');
    d.nameOffset = offset;
    d.nameEnd = NameEnd(text_, offset);
    d.name = std::string(text_.substr(static_cast<std::size_t>(offset),
                                      static_cast<std::size_t>(d.nameEnd - offset)));
    d.parent = open_.empty() ? -1 : open_.back();
    Take(name, d);
    if (IsVariableKind(d.kind)) {
      std::int64_t after = SkipBlanks(text_, d.nameEnd);
      d.array = after < static_cast<std::int64_t>(text_.size()) &&
                text_[static_cast<std::size_t>(after)] == '(';
      if (d.array) d.dimensions = Dimensions(text_, d.nameEnd);
    } else if (d.kind >= NameKind::kForward) {
      d.forward = d.kind == NameKind::kForward;
      if (d.forward) d.function = ForwardFunction(text_, offset);
      d.params = ParamCount(text_, d.nameEnd);
      ParamText(text_, d.nameEnd, d.paramText);
    }
    const auto slot = static_cast<std::size_t>(name.slot);
    if (slot >= slots_.size()) slots_.resize(slot + 1, 0);
    slots_[slot] = static_cast<int>(result_.declarations.size());
    result_.declarations.push_back(std::move(d));
  }

  void Used(const NameState& name, std::int64_t offset) override {
    result_.references.push_back(Reference{offset, Index(name)});
  }

  void Stored(const NameState&, std::int64_t offset, bool element) override {
    result_.stores.push_back(Store{offset, element});
  }

  void RoutineBegins(const RoutineStart& start) override {
    const int index = Index(start.routine);
    Declaration& d = At(index);
    d.procedure = true;
    d.keywordOffset = start.keywordOffset;
    d.bodyOffset = start.nameOffset;
    d.function = start.function;
    d.params = ParamCount(text_, NameEnd(text_, start.nameOffset));
    d.paramText.clear();
    ParamText(text_, NameEnd(text_, start.nameOffset), d.paramText);
    Take(start.routine, d);
    open_.push_back(index);
  }

  void Closed(const NameState& name, std::int64_t blockEnd, std::uint16_t) override {
    Declaration& d = At(Index(name));
    Take(name, d);
    if (blockEnd != kNoOrigin) d.visibleTo = blockEnd;
  }

  void RoutineEnds(const RoutineEnd& end) override {
    Declaration& d = At(Index(end.routine));
    d.endOffset = end.endOffset;
    Take(end.routine, d);
    if (!open_.empty()) open_.pop_back();
  }

  void CallSeparatorRead(const CallSeparator& s) override {
    result_.shape.calls.push_back(CallPart{s.nameOffset, Index(s.routine), s.offset,
                                           s.closing ? -1 : s.argument, s.index, s.closing});
  }
  void ConstructRead(Construct what, std::int64_t from, std::int64_t lastToken) override {
    result_.shape.constructs.push_back(Span{what, from, lastToken});
  }
  void CommentRead(std::int64_t from, std::int64_t end) override {
    result_.shape.comments.push_back(Extent{from, end});
  }
  void StringRead(std::int64_t from, std::int64_t end) override {
    result_.shape.strings.push_back(Extent{from, end});
  }
  void DirectiveRead(bool condition, std::int64_t word, std::int64_t from, std::int64_t lastToken,
                     std::int16_t value) override {
    result_.shape.directives.push_back(DirectiveValue{condition, word, from, lastToken, value});
  }

  void Finished(const CompileEnd& end) override {
    if (end.runError != 0) {
      result_.runError = end.runError;
      // Where kova's line on standard error puts it, when it names a place.
      result_.stop = std::min<std::int64_t>(end.runErrorOffset, static_cast<std::int64_t>(text_.size()));
    } else if (end.errorNumber != 0) {
      result_.errorNumber = end.errorNumber;
      result_.stop = end.errorOffset;
      if (end.noteOffset != kNoOrigin) {
        result_.noteOffset = end.noteOffset;
        result_.note = std::string(end.note);
      }
      if (end.hintOffset != kNoOrigin) {
        result_.hintOffset = end.hintOffset;
        result_.hint = std::string(end.hint);
      }
    }
  }

  // The facts behind the warnings.
  void Statement(std::uint16_t, std::int64_t origin) override {
    result_.code.statements.push_back(origin);
  }
  void ArrayBound(const NameState& array, int dimension, std::uint16_t size) override {
    std::vector<std::uint16_t>& bounds = At(Index(array)).bounds;
    if (static_cast<int>(bounds.size()) == dimension) bounds.push_back(size);
  }
  // A subscript is a constant when its code is one constant's instruction:
  // the last instruction made, at the subscript's first location.
  void Instruction(std::uint16_t loc, std::int64_t) override {
    if (loc != constantLoc_) constantLoc_ = -1;
    lastLoc_ = loc;
  }
  void Constant(std::uint16_t loc, std::int16_t value) override {
    constantLoc_ = loc;
    constantValue_ = value;
  }
  void Subscript(const NameState& array, int dimension, std::int64_t offset,
                 std::uint16_t loc) override {
    if (constantLoc_ == loc && lastLoc_ == loc)
      result_.code.subscripts.push_back(
          ConstantSubscript{offset, Index(array), dimension, constantValue_});
  }
  void BodyEnds(std::int64_t lastToken, bool reachable) override {
    result_.code.bodies.push_back(
        BodyFacts{open_.empty() ? -1 : open_.back(), lastToken, reachable});
  }
  void Unreachable(std::int64_t from, std::int64_t lastToken) override {
    result_.code.unreachable.push_back(UnreachableCode{from, lastToken});
  }

 private:
  // The entry's kind and value change after it is made (a forward declaration
  // defined, a frame given up, a constant's value computed): each report
  // brings them again.
  static void Take(const NameState& name, Declaration& d) {
    d.kind = name.kind;
    d.level = name.level;
    d.value = name.value;
  }
  int Index(const NameState& name) const {
    const auto slot = static_cast<std::size_t>(name.slot);
    return slot < slots_.size() ? slots_[slot] : 0;
  }
  Declaration& At(int index) { return result_.declarations[static_cast<std::size_t>(index)]; }

  std::string_view text_;
  Analysis& result_;
  std::vector<int> slots_;  // the declaration of each table entry
  std::vector<int> open_;
  int constantLoc_ = -1;  // the last instruction's location, while it is a constant's
  int constantValue_ = 0;
  int lastLoc_ = -1;
};

}  // namespace

Analysis Analyze(std::string_view text, MemoryCompile* run) {
  Analysis result;
  Recorder recorder(text, result);
  MemoryCompile compiled = CompileToMemory(text, recorder);
  result.status = compiled.status;
  if (run != nullptr) *run = std::move(compiled);
  std::stable_sort(result.references.begin(), result.references.end(),
                   [](const Reference& a, const Reference& b) { return a.offset < b.offset; });
  std::stable_sort(result.stores.begin(), result.stores.end(),
                   [](const Store& a, const Store& b) { return a.offset < b.offset; });
  return result;
}

std::int64_t TokenEnd(std::string_view text, std::int64_t offset) {
  const auto size = static_cast<std::int64_t>(text.size());
  // An offset outside the text gives an empty token, clamped to the nearest end.
  if (offset < 0 || offset >= size) return std::clamp<std::int64_t>(offset, 0, size);
  auto at = [&](std::int64_t i) {
    // Reading past the end yields 0, so the look-ahead for two and three character operators needs
    // no size check.
    return i < size ? static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) : 0;
  };
  auto run = [&](std::int64_t i, auto belongs) {
    while (i < size && belongs(at(i))) ++i;
    return i;
  };
  int ch = at(offset);
  if (ch >= 'a' && ch <= 'z') {
    // A word: its second character whatever it is (but not a line end),
    // then letters.
    std::int64_t i = offset + 1;
    // For example "ab1" ends after "b", while in "a1b" the digit is accepted as second character
    // and all three belong to the word.
    if (i < size && at(i) != '\r' && at(i) != '\n') ++i;
    return run(i, [](int x) { return IsLetter(x); });
  }
  if (IsNameChar(ch) && !IsDigit(ch)) return run(offset + 1, IsNameChar);
  // Numbers; "_" between digits is passed over.
  if (IsDigit(ch)) return run(offset + 1, [](int x) { return IsDigit(x) || x == '_'; });
  if (ch == '$')
    return run(offset + 1, [](int x) { return std::isxdigit(x) != 0 || x == '_'; });
  if (ch == '%') return run(offset + 1, [](int x) { return x == '0' || x == '1' || x == '_'; });
  // The character after "^" belongs to the constant whatever it is; min guards a "^" that ends the
  // text.
  if (ch == '^') return std::min(offset + 2, size);
  if ((ch == ':' || ch == '>' || ch == '<') && at(offset + 1) == '=') return offset + 2;
  if ((ch == '<' && at(offset + 1) == '<') || (ch == '>' && at(offset + 1) == '>')) return offset + 2;
  // Tested as a whole: "->" without the second ">" falls through and counts as the single
  // character "-".
  if (ch == '-' && at(offset + 1) == '>' && at(offset + 2) == '>') return offset + 3;
  return offset + 1;
}

}  // namespace kova::lsp
