// The compilation behind every answer of the server: the compiler runs in
// memory with a declaration observer, which writes down what it is told.
#include "lsp/analysis.h"

#include <algorithm>
#include <cctype>

#include "context.h"
#include "driver/driver.h"
#include "frontend/frontend.h"
#include "symbols/observer.h"
#include "symbols/symbols.h"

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

// Refers to the text and the result without copying them, so both must outlive the compilation. A
// slot that is declared again points to the newer declaration from then on, while the older one
// stays in the list.
class Recorder final : public SymbolObserver {
 public:
  Recorder(std::string_view text, Analysis& result) : text_(text), result_(result) {}

  void Declared(const Context& c, int slot, std::int64_t nameOffset) override {
    Declaration d;
    d.key.assign(reinterpret_cast<const char*>(c.SymNames + slot * kNameLength), kNameLength);
    d.nameOffset = nameOffset;
    d.nameEnd = NameEnd(text_, nameOffset);
    d.name = std::string(text_.substr(static_cast<std::size_t>(nameOffset),
                                      static_cast<std::size_t>(d.nameEnd - nameOffset)));
    d.parent = open_.empty() ? -1 : open_.back();
    Take(c, slot, d);
    if (d.kind == KIND_CHARVAR || d.kind == KIND_INTVAR) {
      std::int64_t after = SkipBlanks(text_, d.nameEnd);
      d.array = after < static_cast<std::int64_t>(text_.size()) &&
                text_[static_cast<std::size_t>(after)] == '(';
    } else if (d.kind >= KIND_FPROC) {
      d.forward = d.kind == KIND_FPROC;
      d.params = ParamCount(text_, d.nameEnd);
    }
    // The size before the push is the index the new declaration gets.
    slots_[slot] = static_cast<int>(result_.declarations.size());
    result_.declarations.push_back(std::move(d));
  }

  void Found(const Context& c, int slot) override {
    if (c.TokenClass != TK_NAME) return;
    result_.references.push_back(Reference{c.TokenStart, slots_[slot]});
  }

  void ProcedureBegins(const Context& c, int slot, std::int64_t keywordOffset) override {
    int index = slots_[slot];
    Declaration& d = result_.declarations[static_cast<std::size_t>(index)];
    d.procedure = true;
    d.keywordOffset = keywordOffset;
    d.bodyOffset = c.TokenStart;
    // An offset past the text counts as 'p', which makes it a procedure.
    char first = keywordOffset < static_cast<std::int64_t>(text_.size())
                     ? text_[static_cast<std::size_t>(keywordOffset)]
                     : 'p';
    d.function = first == 'f' || first == 'F';
    d.params = ParamCount(text_, NameEnd(text_, c.TokenStart));
    Take(c, slot, d);
    open_.push_back(index);
  }

  void ProcedureEnds(const Context& c, int slot, int saved, std::int64_t endOffset) override {
    Declaration& d = result_.declarations[static_cast<std::size_t>(slots_[slot])];
    d.endOffset = endOffset;
    Take(c, slot, d);
    // Slots from saved up to SymCount belong to the block that closes. With saved 5 and SymCount
    // 8, entries 5, 6 and 7 are read again and stop being visible at endOffset.
    for (int n = saved; n < c.SymCount; ++n) {
      Declaration& inner = result_.declarations[static_cast<std::size_t>(slots_[n])];
      Take(c, n, inner);
      inner.visibleTo = endOffset;
    }
    if (!open_.empty()) open_.pop_back();
  }

  void Finished(const Context& c) override {
    for (int n = 0; n < c.SymCount; ++n) Take(c, n, result_.declarations[static_cast<std::size_t>(slots_[n])]);
    // A run-time error outranks a compile error: when both are set, errorNumber stays 0.
    if (c.RunErrorNumber != 0) {
      result_.runError = c.RunErrorNumber;
      // Where kova's line on standard error puts it, when it names a place.
      std::int64_t at = c.RunErrorAt >= 0 ? c.RunErrorAt : CurrentOffset(c);
      result_.stop = std::min<std::int64_t>(at, static_cast<std::int64_t>(text_.size()));
    } else if (c.CompileFailed) {
      result_.errorNumber = c.ErrorNumber;
      result_.stop = c.ErrorOffset;
    }
  }

 private:
  // The entry's kind and value change after it is made (a forward declaration
  // defined, a frame given up, a constant's value computed): read them again.
  static void Take(const Context& c, int slot, Declaration& d) {
    d.kind = c.SymKinds[slot];
    d.level = c.SymLevels[slot];
    d.value = c.SymValues[slot];
  }

  std::string_view text_;
  Analysis& result_;
  int slots_[kMaxSymbols] = {};
  std::vector<int> open_;
};

}  // namespace

Analysis Analyze(std::string_view text, MemoryCompile* run) {
  Analysis result;
  Recorder recorder(text, result);
  MemoryCompile compiled = CompileToMemory(text, recorder);
  result.status = compiled.status;
  if (run != nullptr) *run = std::move(compiled);
  // Callers can search the references by offset thanks to this order. The stable sort keeps uses
  // at equal offsets in the order they were reported.
  std::stable_sort(result.references.begin(), result.references.end(),
                   [](const Reference& a, const Reference& b) { return a.offset < b.offset; });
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
