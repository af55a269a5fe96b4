// The language server's answers timed on one large program: each request of
// the table below asked at many places of it, in process through
// Server::Handle (the JSON parsed and written as the program does), and the
// time of each answer taken; the table gives the median and the worst.
//
//   lsp_bench FILE.KOV [PLACES]
//
// PLACES (default 100) uses of names spread evenly over the program, and the
// first use of the name used most, are the positions of the requests that
// take one. bench/lsp.sh builds this, writes a program of about 5 000 lines
// with bench/gen and runs it. Not a test: timings on a shared machine are
// noise, and only the worst against the 10 ms an editor waits means much.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* const kUri = "file:///bench/BIG.KOV";

// How a request is asked: at a position, over the whole document, or of the
// workspace; over the 60 lines around a position (what an editor shows), or
// at a position given in a list. Add a row for each request the server
// answers.
enum class Asked { kAtPosition, kDocument, kWorkspace, kAround, kAtPositions };
struct Method {
  const char* name;
  Asked asked;
};
const Method kMethods[] = {
    {"textDocument/documentSymbol", Asked::kDocument},
    {"textDocument/definition", Asked::kAtPosition},
    {"textDocument/hover", Asked::kAtPosition},
    {"textDocument/completion", Asked::kAtPosition},
    {"textDocument/references", Asked::kAtPosition},
    {"textDocument/documentHighlight", Asked::kAtPosition},
    {"textDocument/prepareRename", Asked::kAtPosition},
    {"textDocument/rename", Asked::kAtPosition},
    {"workspace/symbol", Asked::kWorkspace},
    {"textDocument/semanticTokens/full", Asked::kDocument},
    {"textDocument/foldingRange", Asked::kDocument},
    {"textDocument/semanticTokens/range", Asked::kAround},
    {"textDocument/signatureHelp", Asked::kAtPosition},
    {"textDocument/selectionRange", Asked::kAtPositions},
    {"textDocument/inlayHint", Asked::kAround},
    {"textDocument/inlayHint", Asked::kDocument},  // every hint of the program, the values too
};

std::string Body(int id, const std::string& method, json params) {
  json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  if (id > 0) message["id"] = id;
  return message.dump();
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Row(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-45s %7zu %10.3f %10.3f\n", what, times.size(), times[times.size() / 2],
              times.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lsp_bench FILE.KOV [PLACES]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  const std::size_t wanted = argc > 2 ? std::stoul(argv[2]) : 100;

  // The positions: uses spread evenly, and the most used name's first use.
  const kova::lsp::Analysis a = kova::lsp::Analyze(text);
  const kova::lsp::LineIndex lines(text, kova::lsp::Encoding::kUtf16);
  std::vector<std::int64_t> offsets;
  std::map<int, int> uses;
  for (const kova::lsp::Reference& r : a.references) ++uses[r.declaration];
  int most = -1;
  for (const auto& [declaration, count] : uses)
    if (most < 0 || count > uses[most]) most = declaration;
  for (const kova::lsp::Reference& r : a.references)
    if (r.declaration == most) {
      offsets.push_back(r.offset);
      break;
    }
  const std::size_t step =
      std::max<std::size_t>(1, a.references.size() / std::max<std::size_t>(1, wanted));
  for (std::size_t i = 0; i < a.references.size() && offsets.size() <= wanted; i += step)
    offsets.push_back(a.references[i].offset);
  std::printf("%s: %zu bytes, %zu lines, %zu declarations, %zu uses (the most used name: %d)\n",
              argv[1], text.size(), lines.LineCount(), a.declarations.size(), a.references.size(),
              most >= 0 ? uses[most] : 0);
  std::printf("%-45s %7s %10s %10s\n", "request", "answers", "median ms", "worst ms");

  kova::lsp::Server server;
  std::vector<std::string> out;
  int id = 0;
  server.Handle(
      Body(++id, "initialize",
           {{"capabilities", json::object()},
            {"initializationOptions", {{"kova", {{"inlayHints", {{"constantValues", true}}}}}}}}),
      out);
  server.Handle(Body(0, "textDocument/didOpen",
                     {{"textDocument",
                       {{"uri", kUri}, {"languageId", "kova"}, {"version", 1}, {"text", text}}}}),
                out);
  // A change of the whole text: the compilation and its diagnostics.
  std::vector<double> changes;
  for (int k = 0; k < 10; ++k) {
    out.clear();
    const std::string body = Body(0, "textDocument/didChange",
                                  {{"textDocument", {{"uri", kUri}, {"version", k + 2}}},
                                   {"contentChanges", json::array({{{"text", text}}})}});
    const Clock::time_point start = Clock::now();
    server.Handle(body, out);
    changes.push_back(Milliseconds(Clock::now() - start));
  }
  Row("didChange (the compilation)", changes);

  for (const Method& method : kMethods) {
    std::vector<json> asked;
    if (method.asked == Asked::kDocument) {
      const json whole = {{"start", {{"line", 0}, {"character", 0}}},
                          {"end", {{"line", lines.LineCount()}, {"character", 0}}}};
      for (int k = 0; k < 10; ++k) {
        json params = {{"textDocument", {{"uri", kUri}}}};
        if (std::string(method.name) == "textDocument/inlayHint") params["range"] = whole;
        asked.push_back(std::move(params));
      }
    } else if (method.asked == Asked::kWorkspace) {
      for (const char* query : {"", "g", "count", "split", "zz"})
        asked.push_back({{"query", query}});
    } else {
      for (const std::int64_t offset : offsets) {
        const kova::lsp::Position p = lines.ToPosition(offset);
        json params = {{"textDocument", {{"uri", kUri}}},
                       {"position", {{"line", p.line}, {"character", p.character}}}};
        if (std::string(method.name) == "textDocument/rename") params["newName"] = "Zq_Renamed";
        if (method.asked == Asked::kAround) {
          params["range"] = {
              {"start", {{"line", std::max<std::int64_t>(0, p.line - 30)}, {"character", 0}}},
              {"end", {{"line", p.line + 30}, {"character", 0}}}};
          params.erase("position");
        }
        if (method.asked == Asked::kAtPositions)
          params["positions"] = json::array({params["position"]});
        asked.push_back(std::move(params));
      }
    }
    std::vector<double> times;
    for (json& params : asked) {
      out.clear();
      const std::string body = Body(++id, method.name, std::move(params));
      const Clock::time_point start = Clock::now();
      server.Handle(body, out);
      times.push_back(Milliseconds(Clock::now() - start));
    }
    std::string label = method.name;
    if (method.asked == Asked::kAround) label += " (60 lines)";
    if (method.asked == Asked::kDocument && label == "textDocument/inlayHint") label += " (all)";
    Row(label.c_str(), times);
  }

  // The quick fixes of an error near the end: a name used undeclared in the
  // program's last statement, declared by the fix before the program's
  // statement, which is compiled again to be tried.
  const std::size_t end = text.rfind("end");
  if (end != std::string::npos) {
    const std::string broken = text.substr(0, end) + "; Zq_Undeclared := 1\n" + text.substr(end);
    out.clear();
    server.Handle(Body(0, "textDocument/didChange",
                       {{"textDocument", {{"uri", kUri}, {"version", 100}}},
                        {"contentChanges", json::array({{{"text", broken}}})}}),
                  out);
    const kova::lsp::Analysis b = kova::lsp::Analyze(broken);
    const kova::lsp::Position p =
        kova::lsp::LineIndex(broken, kova::lsp::Encoding::kUtf16).ToPosition(b.stop);
    const json at = {{"line", p.line}, {"character", p.character}};
    std::vector<double> times;
    for (int k = 0; k < 10; ++k) {
      out.clear();
      const std::string body = Body(++id, "textDocument/codeAction",
                                    {{"textDocument", {{"uri", kUri}}},
                                     {"range", {{"start", at}, {"end", at}}},
                                     {"context", {{"diagnostics", json::array()}}}});
      const Clock::time_point start = Clock::now();
      server.Handle(body, out);
      times.push_back(Milliseconds(Clock::now() - start));
    }
    Row(b.errorNumber == 10 ? "textDocument/codeAction (error 10 at the end)"
                            : "textDocument/codeAction",
        times);
  }
  return 0;
}
