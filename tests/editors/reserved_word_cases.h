// The cases of the editors' reserved-word tests, made from the compiler's
// table (src/frontend/reserved_words.h), one word to a line: every word of
// the table written out and by its key, in small letters and in capitals
// between apostrophes, with the scope and the syntax group of its kind; and
// every other word of one to three letters both ways, which the grammars must
// mark as no word. So a grammar that lists a word the compiler does not know,
// misses one or gives it another kind fails. The table's form is that of
// highlight.tsv: line, text, TextMate scopes, Vim syntax groups.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "frontend/reserved_words.h"

namespace kova::test {

struct WordCase {
  std::string line;    // the source line
  std::string text;    // the word, where the line has it first
  std::string scopes;  // TextMate scopes, the innermost last
  std::string groups;  // Vim syntax groups, the innermost last
};

struct WordStyle {
  const char* scope;
  const char* group;  // without "kova" or "kovaFolded" before it
};

inline WordStyle StyleOf(WordKind kind) {
  switch (kind) {
    case WordKind::kStatement: return {"keyword.control.kova", "Statement"};
    case WordKind::kDeclaration: return {"storage.type.kova", "Declaration"};
    case WordKind::kDirective: return {"keyword.other.directive.kova", "Directive"};
    case WordKind::kBoolean: return {"constant.language.boolean.kova", "Boolean"};
    case WordKind::kOperator: return {"keyword.operator.word.kova", "OperatorWord"};
    case WordKind::kPort: return {"keyword.other.port.kova", "Port"};
  }
  return {"", ""};
}
inline constexpr WordStyle kNoWord = {"invalid.illegal.word.kova", "Error"};

inline std::vector<WordCase> ReservedWordCases() {
  std::vector<WordCase> cases;
  auto add = [&](const std::string& word, WordStyle style) {
    std::string capitals = word;
    for (char& ch : capitals) ch = static_cast<char>(ch - 'a' + 'A');
    cases.push_back({word, word, style.scope, std::string("kova") + style.group});
    cases.push_back({"'" + capitals + "'", capitals, std::string("meta.folded.kova ") + style.scope,
                     std::string("kovaFolded kovaFolded") + style.group});
  };
  std::set<std::string> keys;
  for (const ReservedWord& word : kReservedWordTable) {
    const std::string key(word.Key());
    keys.insert(key);
    add(std::string(word.spelling), StyleOf(word.kind));
    if (key != word.spelling) add(key, StyleOf(word.kind));
  }
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (char a : letters) {
    add(std::string(1, a), kNoWord);
    for (char b : letters) {
      if (!keys.count({a, b})) add({a, b}, kNoWord);
      for (char c : letters)
        if (!keys.count({a, b, c})) add({a, b, c}, kNoWord);
    }
  }
  return cases;
}

inline std::string CasesSource(const std::vector<WordCase>& cases) {
  std::string source;
  for (const WordCase& c : cases) source += c.line + "\n";
  return source;
}

inline std::string CasesTable(const std::vector<WordCase>& cases) {
  std::string table =
      "# Made from src/frontend/reserved_words.h by tests/editors/reserved_word_cases.h;\n"
      "# the columns of tests/editors/highlight.tsv.\n";
  for (std::size_t k = 0; k < cases.size(); ++k)
    table += std::to_string(k + 1) + "\t" + cases[k].text + "\t" + cases[k].scopes + "\t" + cases[k].groups + "\n";
  return table;
}

}  // namespace kova::test
