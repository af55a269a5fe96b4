// The TextMate grammar, tokenised the way TextMate editors do it: line by
// line with Oniguruma regular expressions (the dialect the grammar is
// written in), a stack of begin/end rules carried from line to line, and at
// each place the rule whose match starts first (an open rule's end ahead of
// its patterns, then the patterns in order). The scopes of marked places in
// a fixture are checked against the table the Vim test reads too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "onig_regex.h"
#include "read_file.h"
#include "reserved_word_cases.h"

namespace {

using json = nlohmann::json;

// A pattern that does not compile fails the test.
class Regex : public kova::test::OnigRegex {
 public:
  // The expectation is not fatal: the failure is recorded and the grammar goes on being built, so
  // one run reports every bad pattern.
  explicit Regex(const std::string& pattern) : OnigRegex(pattern) {
    EXPECT_EQ(error, "") << "pattern " << pattern;
  }
};

// The pointers that are set tell the kind of rule: match alone, begin with end, or none of them
// for a mere group of patterns. The rules in patterns are not owned here; they belong to the
// Grammar and must not outlive it.
struct Rule {
  std::string name;
  std::unique_ptr<Regex> match, begin, end;
  // JSON objects keyed by group number as a string, "0" being the whole match, each value holding
  // the name of a scope.
  json captures, beginCaptures, endCaptures;
  std::vector<const Rule*> patterns;  // includes resolved
};

// Turns the grammar's JSON into a graph of rules. An entry of the repository becomes one Rule
// however often it is included, so the graph may contain cycles.
class Grammar {
 public:
  explicit Grammar(const json& g) : grammar_(g) {
    root_ = Make(g);
  }
  const Rule* Root() const { return root_; }

 private:
  // Returns the rule for a node. A reference to the repository is looked up by key and built at
  // its first use; any other node gets a new rule of its own.
  const Rule* Make(const json& node) {
    if (node.contains("include")) {
      const std::string target = node["include"];
      if (target == "$self") return root_;
      EXPECT_EQ(target[0], '#') << target;
      const std::string key = target.substr(1);
      auto found = byName_.find(key);
      if (found != byName_.end()) return found->second;
      EXPECT_TRUE(grammar_["repository"].contains(key)) << "no repository entry " << key;
      rules_.push_back(std::make_unique<Rule>());
      Rule* rule = rules_.back().get();
      // Registered before it is filled, because filling may come back to the same key. An entry
      // that includes itself then finds this pointer; otherwise the recursion would not end.
      byName_[key] = rule;
      Fill(*rule, grammar_["repository"][key]);
      return rule;
    }
    rules_.push_back(std::make_unique<Rule>());
    Rule* rule = rules_.back().get();
    Fill(*rule, node);
    return rule;
  }
  void Fill(Rule& rule, const json& node) {
    rule.name = node.value("name", "");
    if (node.contains("match")) rule.match = std::make_unique<Regex>(node["match"].get<std::string>());
    if (node.contains("begin")) {
      rule.begin = std::make_unique<Regex>(node["begin"].get<std::string>());
      EXPECT_TRUE(node.contains("end"));
      rule.end = std::make_unique<Regex>(node["end"].get<std::string>());
    }
    // Must be read before the next two, which fall back on it when a begin/end rule gives one set
    // of captures for both ends.
    rule.captures = node.value("captures", json::object());
    rule.beginCaptures = node.value("beginCaptures", rule.captures);
    rule.endCaptures = node.value("endCaptures", rule.captures);
    if (node.contains("patterns"))
      for (const json& p : node["patterns"]) rule.patterns.push_back(Make(p));
  }

  json grammar_;
  const Rule* root_ = nullptr;
  // Each rule is allocated on its own, so the raw pointers held elsewhere stay valid when this
  // vector grows.
  std::vector<std::unique_ptr<Rule>> rules_;
  std::map<std::string, const Rule*> byName_;
};

// The rules that can start at a place: patterns of includes flattened.
void Candidates(const Rule* rule, std::vector<const Rule*>& out, int depth = 0) {
  // Groups that include each other have no expression at which the descent could stop, so the
  // depth is bounded and the loop reported as a failure.
  if (depth > 20) return ADD_FAILURE() << "includes loop";
  for (const Rule* p : rule->patterns) {
    // A rule with an expression is a candidate itself, and its inner patterns count only once it
    // is open. A group is replaced by its contents in place, which keeps the grammar's order;
    // Tokenize relies on it to settle ties.
    if (p->match || p->begin) out.push_back(p);
    else Candidates(p, out, depth + 1);
  }
}

// Scopes of every byte of every line.
using Scopes = std::vector<std::vector<std::vector<std::string>>>;

// Walks each line from left to right. Every round finds the next match, gives the text before it
// the enclosing scopes, paints the match and moves on, opening or closing a rule where needed. The
// result is indexed by line, then byte, and lists scopes from the outermost inwards.
Scopes Tokenize(const Grammar& grammar, const std::vector<std::string>& lines, const std::string& scope) {
  Scopes result;
  // This stack and names are pushed and popped together: names.back() holds the scopes of text
  // inside stack.back(). Both live outside the loop over lines, which is how an open comment or
  // string would continue on the next line.
  std::vector<const Rule*> stack{grammar.Root()};
  std::vector<std::vector<std::string>> names{{scope}};
  for (const std::string& text : lines) {
    // With the line break added, even an empty line has one byte to walk, so a rule that ends at
    // the end of a line can close there.
    const std::string line = text + "\n";  // as editors give each line
    std::vector<std::vector<std::string>> bytes(line.size());
    // Replaces the scopes of the bytes instead of adding to them, so the last call wins. That is
    // why a whole match is painted first and its captures afterwards.
    auto paint = [&](int from, int to, const std::vector<std::string>& base, const std::string& extra) {
      for (int i = from; i < to; ++i) {
        bytes[static_cast<std::size_t>(i)] = base;
        if (!extra.empty()) bytes[static_cast<std::size_t>(i)].push_back(extra);
      }
    };
    auto paintCaptures = [&](Regex& re, const json& captures, const std::vector<std::string>& base) {
      for (int g = 0; g < re.Groups(); ++g) {
        std::string key = std::to_string(g);
        // A group that took no part in the match begins at -1 and must be skipped before its
        // offsets are used as indexes.
        if (re.Begin(g) >= 0 && captures.contains(key)) paint(re.Begin(g), re.End(g), base, captures[key].value("name", ""));
      }
    };
    std::size_t pos = 0;
    // Empty begin and end matches leave pos where it is, so rules could open and close at one
    // place without end. The count stops that and names the line.
    int guard = 0;
    while (pos < line.size()) {
      if (++guard > 10000) {
        ADD_FAILURE() << "no progress on: " << text;
        break;
      }
      const Rule* top = stack.back();
      std::vector<const Rule*> candidates;
      Candidates(top, candidates);
      int bestStart = -1;
      const Rule* best = nullptr;
      bool isEnd = false;
      // The end is tried first and sets the mark that the patterns have to beat.
      if (top->end && top->end->Search(line, pos)) {
        bestStart = top->end->Begin();
        isEnd = true;
      }
      for (const Rule* r : candidates) {
        Regex& re = r->match ? *r->match : *r->begin;
        // Strictly less, so a tie stays with whatever was found earlier. With the end at byte 4, a
        // pattern also starting at 4 loses and one starting at 3 wins; between two patterns at the
        // same byte the first listed wins.
        if (re.Search(line, pos) && (bestStart < 0 || re.Begin() < bestStart)) {
          bestStart = re.Begin();
          best = r;
          isEnd = false;
        }
      }
      // Nothing more starts or ends on this line. The rest takes the enclosing scopes, and the
      // stack is kept as it is for the next line.
      if (bestStart < 0) {
        paint(static_cast<int>(pos), static_cast<int>(line.size()), names.back(), "");
        break;
      }
      paint(static_cast<int>(pos), bestStart, names.back(), "");
      if (isEnd) {
        Regex& re = *top->end;
        // The closing text still belongs to the rule, so it is painted with the rule's scopes
        // before they are popped.
        std::vector<std::string> inner = names.back();
        paint(re.Begin(), re.End(), inner, "");
        paintCaptures(re, top->endCaptures, inner);
        pos = static_cast<std::size_t>(re.End());
        stack.pop_back();
        names.pop_back();
        continue;
      }
      Regex& re = best->match ? *best->match : *best->begin;
      std::vector<std::string> base = names.back();
      if (!best->name.empty()) base.push_back(best->name);
      paint(re.Begin(), re.End(), base, "");
      paintCaptures(re, best->match ? best->captures : best->beginCaptures, base);
      std::size_t next = static_cast<std::size_t>(re.End());
      // The rule's own name is already in base, so everything up to its end inherits it. An empty
      // begin needs no extra step, as the next round looks at the same place with the new rule's
      // patterns.
      if (best->begin) {
        stack.push_back(best);
        names.push_back(base);
      } else if (next == pos) {
        ++next;  // an empty match must not stall the line
      }
      pos = next;
    }
    result.push_back(std::move(bytes));
  }
  return result;
}

// Both line and nth count from 1. The last entry of scopes is the innermost.
struct Mark {
  int line;
  std::string text;
  int nth;
  std::vector<std::string> scopes;
};

// Empty parts in the middle are kept, so blank lines still count and line numbers hold. A
// separator at the very end adds no empty part.
std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

// The marks of a table in the form of highlight.tsv.
std::vector<Mark> Marks(const std::string& table) {
  std::vector<Mark> marks;
  for (const std::string& row : Split(table, '\n')) {
    if (row.empty() || row[0] == '#') continue;
    // The first three columns are line, text and scopes; at() throws on a row with fewer. The Vim
    // groups in the fourth are not read here.
    std::vector<std::string> cols = Split(row, '\t');
    Mark m{std::stoi(cols.at(0)), cols.at(1), 1, Split(cols.at(2), ' ')};
    std::size_t colon = m.text.find(':');
    // A leading number picks a later occurrence: "2:end" is the second "end" of the line. A text
    // such as ":=" has its colon at 0 and no digit in front, so it is taken as it stands.
    if (colon != std::string::npos && colon > 0 && std::isdigit(static_cast<unsigned char>(m.text[0]))) {
      m.nth = std::stoi(m.text.substr(0, colon));
      m.text = m.text.substr(colon + 1);
    }
    marks.push_back(m);
  }
  return marks;
}

// The scopes at the marked places of a fixture's lines.
void ExpectScopes(const std::vector<std::string>& lines, const std::vector<Mark>& marks) {
  const json g = json::parse(kova::test::ReadFile(KOVA_EDITORS "/vscode/syntaxes/kova.tmLanguage.json"));
  EXPECT_EQ(g["scopeName"], "source.kova");
  Grammar grammar(g);
  const Scopes scopes = Tokenize(grammar, lines, "source.kova");
  // Keeps an empty or wrongly read table from passing with nothing checked.
  ASSERT_GT(marks.size(), 50u);
  for (const Mark& m : marks) {
    SCOPED_TRACE("line " + std::to_string(m.line) + " at \"" + m.text + "\"");
    const std::string& line = lines.at(static_cast<std::size_t>(m.line - 1));
    std::size_t at = std::string::npos;
    // Each round starts one byte after the previous hit: for the second "a" in "a b a" it finds 0,
    // then 4.
    for (int n = 0; n < m.nth; ++n) at = line.find(m.text, at == std::string::npos ? 0 : at + 1);
    ASSERT_NE(at, std::string::npos);
    const std::vector<std::string>& got = scopes[static_cast<std::size_t>(m.line - 1)][at];
    std::string stack;
    for (const std::string& s : got) stack += s + " ";
    ASSERT_FALSE(got.empty());
    // The innermost scope must match exactly. The other scopes of the mark need only be present,
    // in any order, and further ones are allowed.
    EXPECT_EQ(got.back(), m.scopes.back()) << stack;
    for (const std::string& s : m.scopes) EXPECT_NE(std::find(got.begin(), got.end(), s), got.end()) << s << " in " << stack;
    // A token is one scope throughout: the whole marked text has it.
    for (std::size_t i = at; i < at + m.text.size() && m.text.size() > 1 && m.text != "\\ Highlighting" &&
                             m.text != "\\ a comment";
         ++i)
      EXPECT_EQ(scopes[static_cast<std::size_t>(m.line - 1)][i].back(), got.back()) << "byte " << i - at;
  }
}

TEST(TextMateGrammar, ScopesOfTheFixture) {
  ExpectScopes(Split(kova::test::ReadFile(KOVA_EDITOR_TESTS "/highlight.kov"), '\n'),
               Marks(kova::test::ReadFile(KOVA_EDITOR_TESTS "/highlight.tsv")));
}

// The grammar's words are the compiler's, each of its kind, and no others.
TEST(TextMateGrammar, KnowsExactlyTheCompilersWords) {
  // Source and table must come from the same vector, since the table gives case k the line number
  // k + 1 and relies on the source having one line for each case.
  const std::vector<kova::test::WordCase> cases = kova::test::ReservedWordCases();
  ExpectScopes(Split(kova::test::CasesSource(cases), '\n'), Marks(kova::test::CasesTable(cases)));
}

TEST(TextMateGrammar, TheExampleProgramsHaveNoUnknownWord) {
  // Every lower-case word of the examples is a reserved word.
  const json g = json::parse(kova::test::ReadFile(KOVA_EDITORS "/vscode/syntaxes/kova.tmLanguage.json"));
  Grammar grammar(g);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KOVA_EXAMPLES)) {
    if (entry.path().extension() != ".kov") continue;
    ++count;
    SCOPED_TRACE(entry.path().filename().string());
    std::string text = kova::test::ReadFile(entry.path());
    std::vector<std::string> lines;
    for (std::string& l : Split(text, '\n')) {
      // Files with CRLF line ends would otherwise leave a "\r" before the line break that Tokenize
      // adds.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
    const Scopes scopes = Tokenize(grammar, lines, "source.kova");
    for (std::size_t l = 0; l < scopes.size(); ++l)
      for (std::size_t i = 0; i < scopes[l].size(); ++i)
        EXPECT_NE(scopes[l][i].back(), "invalid.illegal.word.kova") << "line " << l + 1 << ": " << lines[l];
  }
  // At least four programs must have been read, so a wrong or empty folder fails instead of
  // passing.
  EXPECT_GT(count, 3);
}

// Follows the paths in package.json from the extension's folder, so a renamed file or one that is
// not valid JSON fails here. It also ties the manifest's scope name to the one in the grammar
// itself.
TEST(VsCodeExtension, RegistersTheLanguageTheGrammarAndTheServer) {
  const std::filesystem::path folder = std::filesystem::path(KOVA_EDITORS) / "vscode";
  const json package = json::parse(kova::test::ReadFile(folder / "package.json"));
  const json& contributes = package["contributes"];
  ASSERT_EQ(contributes["languages"].size(), 1u);
  const json& language = contributes["languages"][0];
  EXPECT_EQ(language["id"], "kova");
  EXPECT_EQ(language["extensions"], json({".kov", ".KOV"}));
  EXPECT_EQ(package["activationEvents"], json({"onLanguage:kova"}));
  // Every file it names is there and reads as what it is.
  const json configuration = json::parse(kova::test::ReadFile(folder / language["configuration"].get<std::string>()));
  EXPECT_EQ(configuration["comments"]["lineComment"], "\\\\");
  ASSERT_EQ(contributes["grammars"].size(), 1u);
  const json& grammar = contributes["grammars"][0];
  EXPECT_EQ(grammar["language"], "kova");
  const json tm = json::parse(kova::test::ReadFile(folder / grammar["path"].get<std::string>()));
  EXPECT_EQ(grammar["scopeName"], tm["scopeName"]);
  // The script is only searched as text, not run. The second search includes the single quotes, so
  // changing the quoting style there would fail this test.
  const std::string main = kova::test::ReadFile(folder / package["main"].get<std::string>());
  EXPECT_NE(main.find("kova.server.path"), std::string::npos);
  EXPECT_NE(main.find("'kova-lsp'"), std::string::npos);
  EXPECT_TRUE(package["dependencies"].contains("vscode-languageclient"));
}

}  // namespace
