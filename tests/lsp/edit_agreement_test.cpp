// After every edit, a server that was told the edits answers as a new one
// opened on the text they made. Random range edits (seeded, so a failure
// repeats) insert and delete tokens, lines and whole statements of the
// golden programs, signs that open a string, a comment or case folding
// among them; after each, both servers are asked the same requests at the
// same places, and every answer and the diagnostics must be equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/server.h"
#include "lsp/text.h"
#include "read_file.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace kova::lsp {
namespace {

const char* const kUri = "file:///work/EDITED.KOV";

std::string Message(int id, const std::string& method, json params) {
  json m = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  if (id > 0) m["id"] = id;
  return m.dump();
}

json Pos(const LineIndex& lines, std::int64_t offset) {
  const Position p = lines.ToPosition(offset);
  return {{"line", p.line}, {"character", p.character}};
}

// The requests of every kind the server answers, at the places given.
std::vector<std::string> Questions(const std::string& text, const std::vector<std::int64_t>& at) {
  const LineIndex lines(text, Encoding::kUtf16);
  const json document = {{"uri", kUri}};
  const json whole = {{"start", Pos(lines, 0)},
                      {"end", Pos(lines, static_cast<std::int64_t>(text.size()))}};
  int id = 100;
  std::vector<std::string> asked;
  for (const char* method : {"textDocument/documentSymbol", "textDocument/semanticTokens/full",
                             "textDocument/foldingRange"})
    asked.push_back(Message(++id, method, {{"textDocument", document}}));
  asked.push_back(
      Message(++id, "textDocument/inlayHint", {{"textDocument", document}, {"range", whole}}));
  asked.push_back(Message(++id, "textDocument/codeAction",
                          {{"textDocument", document},
                           {"range", whole},
                           {"context", {{"diagnostics", json::array()}}}}));
  asked.push_back(Message(++id, "workspace/symbol", {{"query", ""}}));
  json positions = json::array();
  for (const std::int64_t offset : at) {
    const json place = {{"textDocument", document}, {"position", Pos(lines, offset)}};
    positions.push_back(place["position"]);
    for (const char* method :
         {"textDocument/definition", "textDocument/hover", "textDocument/completion",
          "textDocument/references", "textDocument/documentHighlight", "textDocument/prepareRename",
          "textDocument/signatureHelp"})
      asked.push_back(Message(++id, method, place));
    json rename = place;
    rename["newName"] = "Renamed";
    asked.push_back(Message(++id, "textDocument/rename", rename));
  }
  asked.push_back(Message(++id, "textDocument/selectionRange",
                          {{"textDocument", document}, {"positions", positions}}));
  return asked;
}

std::vector<json> Ask(Server& server, const std::vector<std::string>& questions) {
  std::vector<json> answers;
  for (const std::string& q : questions) {
    std::vector<std::string> out;
    server.Handle(q, out);
    for (const std::string& body : out) answers.push_back(json::parse(body));
  }
  return answers;
}

// The last diagnostics the server published.
json Published(const std::vector<std::string>& out) {
  json last;
  for (const std::string& body : out) {
    json m = json::parse(body);
    if (m.value("method", "") == "textDocument/publishDiagnostics") last = m["params"];
  }
  return last;
}

std::vector<std::string> GoldenLines(std::vector<std::string>& programs) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::directory_iterator(fs::path(KOVA_SOURCE_DIR) / "tests/golden/run")) {
    if (entry.path().extension() != ".kov") continue;
    const std::string text = test::ReadFile(entry.path());
    programs.push_back(text);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end + 1 - start));
      start = end + 1;
    }
  }
  std::sort(programs.begin(), programs.end());  // the directory's order is no one's
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(EditAgreement, AnEditedServerAnswersAsANewOne) {
  std::vector<std::string> programs;
  const std::vector<std::string> lines = GoldenLines(programs);
  ASSERT_FALSE(programs.empty());
  const char* const tokens[] = {
      " X", " Count", " := ", ";",    " begin ",     " end",          "(",
      ")",  " 1",     ",",    "\r\n", " integer Q;", " procedure P;", "'",
      "\"", "\\",     "^",    " if ", " then ",      " con 0 ",       " str 0 "};
  std::mt19937 random(20270103);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int checked = 0;
  for (int session = 0; session < 8; ++session) {
    std::string text = programs[pick(programs.size())];
    Server edited;
    std::vector<std::string> out;
    edited.Handle(Message(1, "initialize", {{"capabilities", json::object()}}), out);
    edited.Handle(
        Message(0, "textDocument/didOpen",
                {{"textDocument",
                  {{"uri", kUri}, {"languageId", "kova"}, {"version", 1}, {"text", text}}}}),
        out);
    for (int step = 0; step < 50; ++step) {
      // An edit, written as offsets and sent as the positions they are;
      // the offsets the positions stand for are the ones applied here.
      std::int64_t from = static_cast<std::int64_t>(pick(text.size() + 1));
      std::int64_t to = from;
      std::string with;
      switch (pick(5)) {
        case 0:  // a token
          with = tokens[pick(std::size(tokens))];
          break;
        case 1:  // a token deleted
          to = TokenEnd(text, from);
          break;
        case 2:  // a line, or a statement, of another program
          from = static_cast<std::int64_t>(
              text.rfind('\n', static_cast<std::size_t>(std::max<std::int64_t>(from - 1, 0))) + 1);
          if (from > static_cast<std::int64_t>(text.size())) from = 0;
          to = from;
          with = lines[pick(lines.size())];
          break;
        case 3: {  // a line deleted
          const std::size_t end = text.find('\n', static_cast<std::size_t>(from));
          to = end == std::string::npos ? static_cast<std::int64_t>(text.size())
                                        : static_cast<std::int64_t>(end) + 1;
          break;
        }
        default:  // a span of a few characters replaced
          to = std::min<std::int64_t>(from + static_cast<std::int64_t>(pick(8)),
                                      static_cast<std::int64_t>(text.size()));
          with = tokens[pick(std::size(tokens))];
      }
      const LineIndex before(text, Encoding::kUtf16);
      const json start = Pos(before, from), end = Pos(before, to);
      from = before.ToOffset({start["line"], start["character"]});
      to = before.ToOffset({end["line"], end["character"]});
      text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), with);
      out.clear();
      edited.Handle(
          Message(0, "textDocument/didChange",
                  {{"textDocument", {{"uri", kUri}, {"version", step + 2}}},
                   {"contentChanges",
                    json::array({{{"range", {{"start", start}, {"end", end}}}, {"text", with}}})}}),
          out);
      const json editedDiagnostics = Published(out);

      Server fresh;
      out.clear();
      fresh.Handle(Message(1, "initialize", {{"capabilities", json::object()}}), out);
      fresh.Handle(
          Message(
              0, "textDocument/didOpen",
              {{"textDocument",
                {{"uri", kUri}, {"languageId", "kova"}, {"version", step + 2}, {"text", text}}}}),
          out);
      ASSERT_EQ(editedDiagnostics, Published(out)) << "session " << session << " step " << step;

      // The places asked at: where the edit was, a name the compiler read,
      // and anywhere.
      std::vector<std::int64_t> at = {from, static_cast<std::int64_t>(pick(text.size() + 1))};
      const Analysis a = Analyze(text);
      if (!a.references.empty()) at.push_back(a.references[pick(a.references.size())].offset);
      const std::vector<std::string> questions = Questions(text, at);
      const std::vector<json> mine = Ask(edited, questions), theirs = Ask(fresh, questions);
      ASSERT_EQ(mine.size(), theirs.size());
      for (std::size_t i = 0; i < mine.size(); ++i)
        ASSERT_EQ(mine[i], theirs[i])
            << "session " << session << " step " << step << ": " << questions[i];
      ++checked;
    }
  }
  EXPECT_EQ(checked, 400);
}

}  // namespace
}  // namespace kova::lsp
