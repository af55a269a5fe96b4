// The language server on any input. The first byte chooses what the rest is:
// - even: a raw byte stream on the server's standard input, after a proper
//   "initialize", fed to the framing in pieces;
// - odd: a document and its edits (pieces split at byte 1: the first is the
//   text, each later one four position bytes and the new text of a range),
//   with every request asked after each edit; the client takes related
//   information when the first byte's bit 1 is set.
// Every answer must be one JSON object; every request must get exactly one
// answer with its id; every range must lie inside the document; and the
// compilation behind the answers must write what a plain one writes, and
// what the reference lexer's writes on standard error.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "driver/driver.h"
#include "frontend/position.h"
#include "lsp/analysis.h"
#include "lsp/framing.h"
#include "lsp/server.h"
#include "lsp/text.h"

namespace {

using json = nlohmann::json;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Message(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json Request(int id, const char* method, json params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

json Notify(const char* method, json params) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// Text as the server receives it in a message: bytes that are not UTF-8
// become U+FFFD on the way.
std::string AsSent(std::string_view bytes) {
  return json::parse(Message(json(std::string(bytes)))).get<std::string>();
}

std::vector<json> Parse(const std::vector<std::string>& out) {
  std::vector<json> answers;
  for (const std::string& body : out) {
    json value = json::parse(body, nullptr, false);
    Check(!value.is_discarded() && value.is_object() && value["jsonrpc"] == "2.0");
    answers.push_back(std::move(value));
  }
  return answers;
}

// A position inside `text`: its line below the count, its character at most
// the line's length in UTF-16 units, and never between the CR and LF of a
// line end (its offset is before the line break or at the next line).
void CheckPosition(std::string_view text, const kova::lsp::LineIndex& lines, const json& p) {
  Check(p.is_object() && p["line"].is_number_integer() && p["character"].is_number_integer());
  kova::lsp::Position at{p["line"].get<std::int64_t>(), p["character"].get<std::int64_t>()};
  Check(at.line >= 0 && static_cast<std::size_t>(at.line) < lines.LineCount() && at.character >= 0);
  const auto start = static_cast<std::size_t>(lines.ToOffset({at.line, 0}));
  std::int64_t length = 0;
  for (std::size_t i = start; i < text.size() && text[i] != '\r' && text[i] != '\n'; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) length += static_cast<unsigned char>(text[i]) >= 0xF0 ? 2 : 1;
  Check(at.character <= length);
  const auto offset = static_cast<std::size_t>(lines.ToOffset(at));
  Check(offset == 0 || offset >= text.size() || text[offset - 1] != '\r' || text[offset] != '\n');
  Check(lines.ToPosition(static_cast<std::int64_t>(offset)) == at);
}

// Semantic tokens as the protocol encodes them: each on a line of the text,
// within it, after the one before.
void CheckTokens(std::string_view text, const kova::lsp::LineIndex& lines, const json& data) {
  Check(data.size() % 5 == 0);
  std::int64_t line = 0, character = 0, end = 0;
  for (std::size_t i = 0; i < data.size(); i += 5) {
    const bool sameLine = data[i] == 0;
    line += data[i].get<std::int64_t>();
    character = (sameLine ? character : 0) + data[i + 1].get<std::int64_t>();
    Check(!sameLine || i == 0 || character >= end);
    end = character + data[i + 2].get<std::int64_t>();
    Check(data[i + 2] > 0);
    CheckPosition(text, lines, {{"line", line}, {"character", end}});
  }
}

void CheckRanges(std::string_view text, const kova::lsp::LineIndex& lines, const json& value) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if ((key == "range" || key == "selectionRange") &&
          !item.is_boolean()) {  // a capability's flag
        CheckPosition(text, lines, item["start"]);
        CheckPosition(text, lines, item["end"]);
      } else if (key == "position") {  // an inlay hint's
        CheckPosition(text, lines, item);
      } else if (key == "data" && item.is_array()) {
        CheckTokens(text, lines, item);
      } else if (key == "startLine" || key == "endLine") {
        Check(item.is_number_integer() && item >= 0 && item.get<std::size_t>() < lines.LineCount());
      } else {
        CheckRanges(text, lines, item);
      }
    }
  } else if (value.is_array()) {
    for (const json& item : value) CheckRanges(text, lines, item);
  }
}

// What one well-formed message must bring back: a request (an id and a
// method) exactly one answer with its id; a notification none.
void CheckAnswers(std::string_view body, const std::vector<std::string>& out, std::size_t before) {
  int answers = 0;
  json id;
  for (std::size_t i = before; i < out.size(); ++i) {
    json m = json::parse(out[i], nullptr, false);
    Check(!m.is_discarded() && m.is_object());
    if (!m.contains("method")) ++answers, id = m["id"];
  }
  if (kova::lsp::NestingDepth(body) > 100) return;  // refused unparsed: its id is not read
  json message = json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("method")) return;
  // An invalid request is answered with a null id, as the protocol has it.
  if (!message["method"].is_string() || message.value("jsonrpc", json()) != "2.0") return;
  if (!message.contains("id")) {
    Check(answers == 0);
  } else if (message["id"].is_number_integer() || message["id"].is_string()) {
    Check(answers == 1 && id == message["id"]);
  }
}

void RawStream(std::string_view bytes) {
  kova::lsp::Server server;
  kova::lsp::MessageReader reader;
  std::vector<std::string> out;
  server.Handle(Message(Request(1, "initialize", json::object())), out);
  // Piece sizes come from the bytes themselves, so that headers and bodies
  // are split in every way.
  std::size_t at = 0;
  while (at < bytes.size() && !server.Exited()) {
    std::size_t piece = 1 + static_cast<unsigned char>(bytes[at]) % 64;
    reader.Feed(bytes.substr(at, piece));
    at += piece;
    for (;;) {
      kova::lsp::MessageReader::Item item = reader.Next();
      if (item.kind == kova::lsp::MessageReader::Kind::kNone) break;
      const std::size_t before = out.size();
      if (item.kind == kova::lsp::MessageReader::Kind::kError) {
        server.FramingError(item.text, out);
      } else {
        server.Handle(item.text, out);
        if (!server.Exited()) CheckAnswers(item.text, out, before);
      }
    }
  }
  Parse(out);
}

// A rename's edits leave the program as it was: the same code, the same
// status.
void CheckRename(const std::string& text, const kova::lsp::LineIndex& lines, const json& edits) {
  std::string renamed = text;
  Check(edits.is_array());
  const auto offset = [&](const json& edit, const char* end) {
    const json& p = edit["range"][end];
    return lines.ToOffset({p["line"].get<std::int64_t>(), p["character"].get<std::int64_t>()});
  };
  // From the last edit back, each after the one before it.
  for (std::size_t i = edits.size(); i-- > 0;) {
    const std::int64_t from = offset(edits[i], "start");
    const std::int64_t to = offset(edits[i], "end");
    Check(from < to && (i == 0 || offset(edits[i - 1], "end") <= from));
    renamed.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from),
                    edits[i]["newText"].get<std::string>());
  }
  const kova::MemoryCompile before = kova::CompileToMemory(text);
  const kova::MemoryCompile after = kova::CompileToMemory(renamed);
  Check(before.status == after.status && before.code == after.code);
}

void Document(std::string_view bytes, bool related) {
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    std::size_t end = bytes.find('\x01', from);
    pieces.push_back(bytes.substr(from, end == std::string_view::npos ? end : end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  const std::string uri = "file:///FUZZ.KOV";
  kova::lsp::Server server;
  std::vector<std::string> out;
  int id = 0;
  // A client that takes related information gets the note there.
  json capabilities = json::object();
  if (related) capabilities = {{"textDocument", {{"publishDiagnostics", {{"relatedInformation", true}}}}}};
  server.Handle(Message(Request(++id, "initialize",
                                {{"capabilities", capabilities},
                                 {"initializationOptions",
                                  {{"kova", {{"inlayHints", {{"constantValues", related}}}}}}}})),
                out);
  std::string text = AsSent(pieces[0]);
  server.Handle(Message(Notify("textDocument/didOpen",
                               {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}})),
                out);
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    std::string_view piece = pieces[n];
    unsigned char p[4] = {0, 0, 0, 0};
    if (n > 0) {
      for (int i = 0; i < 4 && !piece.empty(); ++i, piece.remove_prefix(1)) p[i] = static_cast<unsigned char>(piece[0]);
      json range = {{"start", {{"line", p[0] % 16}, {"character", p[1] % 64}}},
                    {"end", {{"line", p[2] % 16}, {"character", p[3] % 64}}}};
      const std::string sent = AsSent(piece);
      json change = {{"text", sent}};
      if ((p[0] & 0x80) == 0) change["range"] = range;
      server.Handle(Message(Notify("textDocument/didChange",
                                   {{"textDocument", {{"uri", uri}, {"version", n + 1}}},
                                    {"contentChanges", json::array({change})}})),
                    out);
      // What the edit did, done the same way here, to check the ranges by.
      kova::lsp::LineIndex before(text, kova::lsp::Encoding::kUtf16);
      if (change.contains("range")) {
        std::int64_t from = before.ToOffset({p[0] % 16, p[1] % 64});
        std::int64_t to = before.ToOffset({p[2] % 16, p[3] % 64});
        if (to < from) std::swap(from, to);
        text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), sent);
      } else {
        text = sent;
      }
    }
    json textDocument = {{"uri", uri}};
    int first = id + 1;
    // The presentation: tokens, folds and hints of the whole text or of a
    // range, the signature and the selection at a place.
    const json at = {{"line", p[3] % 16}, {"character", p[0] % 64}};
    const json range = {{"start", {{"line", p[2] % 16}, {"character", 0}}}, {"end", at}};
    const json whole = {{"start", {{"line", 0}, {"character", 0}}},
                        {"end", {{"line", 99}, {"character", 0}}}};
    for (const auto& [method, params] :
         {std::pair{"textDocument/semanticTokens/full", json::object()},
          {"textDocument/semanticTokens/range", {{"range", range}}},
          {"textDocument/foldingRange", json::object()},
          {"textDocument/inlayHint", {{"range", whole}}},
          {"textDocument/signatureHelp", {{"position", at}}},
          {"textDocument/selectionRange",
           {{"positions", json::array({at, {{"line", 0}, {"character", 0}}})}}}}) {
      json with = params;
      with["textDocument"] = textDocument;
      server.Handle(Message(Request(++id, method, with)), out);
    }
    server.Handle(Message(Request(++id, "textDocument/documentSymbol", {{"textDocument", textDocument}})), out);
    json position = {{"line", p[1] % 16}, {"character", p[2] % 64}};
    for (const char* method : {"textDocument/definition", "textDocument/hover", "textDocument/completion"})
      server.Handle(Message(Request(++id, method, {{"textDocument", textDocument}, {"position", position}})), out);
    // The places of a name, and a rename to a name that may be taken, may be
    // no name or may change how the text reads: refused (RequestFailed) or
    // made, when it must compile to the same program.
    for (const char* method : {"textDocument/references", "textDocument/documentHighlight"})
      server.Handle(
          Message(Request(++id, method, {{"textDocument", textDocument}, {"position", position}})),
          out);
    const int prepareId = ++id;
    server.Handle(Message(Request(prepareId, "textDocument/prepareRename",
                                  {{"textDocument", textDocument}, {"position", position}})),
                  out);
    const char* const newNames[] = {"Fuzzed", "X", "_Y", "N", "Beginning", "begin"};
    const int renameId = ++id;
    server.Handle(Message(Request(renameId, "textDocument/rename",
                                  {{"textDocument", textDocument},
                                   {"position", position},
                                   {"newName", newNames[p[3] % std::size(newNames)]}})),
                  out);
    const char* const queries[] = {"", "x", "n"};
    server.Handle(
        Message(Request(++id, "workspace/symbol", {{"query", queries[p[0] % std::size(queries)]}})),
        out);
    // The quick fixes of the error, if the range touches it.
    const int fixId = ++id;
    server.Handle(Message(Request(fixId, "textDocument/codeAction",
                                  {{"textDocument", textDocument},
                                   {"range", range},
                                   {"context", {{"diagnostics", json::array()}}}})),
                  out);

    std::vector<json> answers = Parse(out);
    out.clear();
    kova::lsp::LineIndex lines(text, kova::lsp::Encoding::kUtf16);
    int expected = first;
    bool published = false;
    for (const json& answer : answers) {
      CheckRanges(text, lines, answer);
      if (answer.contains("method")) {
        Check(answer["method"] == "textDocument/publishDiagnostics");
        // The first error, if any, first; then warnings.
        const json& list = answer["params"]["diagnostics"];
        for (std::size_t k = 1; k < list.size(); ++k) Check(list[k]["severity"] == 2);
        Check(list.empty() || list[0]["severity"] == 1 || list[0]["severity"] == 2);
        published = true;
      } else if (answer["id"] != 1) {
        // Each request answered once, in order, with a result.
        const bool refusable = expected == prepareId || expected == renameId;
        Check(answer["id"] == expected &&
              (answer.contains("result") || (refusable && answer["error"]["code"] == -32803)));
        if (expected == renameId && answer.contains("result") && !answer["result"].is_null())
          CheckRename(text, lines, answer["result"]["changes"][uri]);
        // A quick fix only inserts.
        if (expected == fixId)
          for (const json& action : answer["result"])
            for (const json& edit : action["edit"]["changes"][uri])
              Check(edit["range"]["start"] == edit["range"]["end"]);
        ++expected;
      }
    }
    Check(published && expected == id + 1);
  }
  // The compilation the server answers from changes nothing the compiler
  // writes; kova's lines on standard error, its note and hint included, are
  // the same through the reference lexer, and the note and the hint the
  // server shows are those lines' own.
  kova::MemoryCompile observed;
  const kova::lsp::Analysis analysis = kova::lsp::Analyze(text, &observed);
  kova::MemoryCompile plain = kova::CompileToMemory(text);
  Check(observed.status == plain.status && observed.console == plain.console && observed.code == plain.code &&
        observed.diagnostics == plain.diagnostics);
  Check(kova::CompileToMemory(text, {.reference = true}).diagnostics == plain.diagnostics);
  for (const auto& [offset, said, kind] :
       {std::tuple{analysis.noteOffset, analysis.note, ": note: "}, {analysis.hintOffset, analysis.hint, ": hint: "}}) {
    Check((offset < 0) == said.empty());
    if (offset < 0) continue;
    Check(offset <= static_cast<std::int64_t>(text.size()));
    const kova::SourcePosition at = kova::PositionAt(text, offset);
    Check(plain.diagnostics.find(":" + std::to_string(at.line) + ":" + std::to_string(at.column) + kind + said + "\n") !=
          std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) RawStream(bytes);
  else Document(bytes, (data[0] & 2) != 0);
  return 0;
}
