// Requests and notifications of the protocol, answered from the analysis of
// each open document.
#include "lsp/server.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>

#include "frontend/frontend.h"
#include "lsp/framing.h"
#include "lsp/message_loop.h"

namespace kova::lsp {

using json = nlohmann::json;

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;

// LSP symbol and completion kinds.
constexpr int kSymbolFunction = 12;
constexpr int kSymbolVariable = 13;
constexpr int kSymbolConstant = 14;
constexpr int kSymbolArray = 18;
constexpr int kCompletionFunction = 3;
constexpr int kCompletionVariable = 6;
constexpr int kCompletionKeyword = 14;
constexpr int kCompletionConstant = 21;

// The reserved words in their full spellings; the compiler knows each by
// its first letters.
constexpr const char* kReservedWords[] = {
    "addr",  "and",    "begin", "case",     "char",      "code",    "condition", "define",
    "do",    "downto", "else",  "end",      "exit",      "external", "false",    "ffunc",
    "for",   "fproc",  "function", "if",    "integer",   "loop",    "not",       "of",
    "or",    "other",  "port",  "procedure", "quit",     "repeat",  "return",    "string",
    "then",  "to",     "true",  "until",    "while",     "xor",
};

std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Response(const json& id, json result) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json ErrorResponse(const json& id, int code, const std::string& message) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json Notification(const char* method, json params) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// A request whose parameters do not fit what the method needs.
struct BadParams {
  std::string what;
};

const json& Field(const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) throw BadParams{std::string("missing ") + name};
  return object[name];
}

std::string StringField(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_string()) throw BadParams{std::string(name) + " is not a string"};
  return value.get<std::string>();
}

std::int64_t IntegerField(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_number_integer()) throw BadParams{std::string(name) + " is not an integer"};
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

Position PositionField(const json& object, const char* name) {
  const json& value = Field(object, name);
  return Position{IntegerField(value, "line"), IntegerField(value, "character")};
}

json ToJson(Position p) { return json{{"line", p.line}, {"character", p.character}}; }

json RangeJson(const LineIndex& lines, std::int64_t from, std::int64_t to) {
  return json{{"start", ToJson(lines.ToPosition(from))}, {"end", ToJson(lines.ToPosition(to))}};
}

std::string Hex4(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(value) & 0xFFFF);
  return buffer;
}

std::string ParamText(int params) {
  if (params < 0) return "no parameter list written";
  return std::to_string(params) + (params == 1 ? " parameter" : " parameters") + " written";
}

std::string RoutineWord(const Declaration& d) {
  if (!d.procedure) return d.function ? "forward function" : "forward declaration";
  return d.function ? "function" : "procedure";
}

// One line that says what a declaration is, as the compiler sees it.
std::string Describe(const Declaration& d) {
  std::string level = "level " + std::to_string(d.level);
  switch (d.kind) {
    case NameKind::kCharVariable:
      return std::string(d.array ? "character array" : "character variable") + " (kind 1), " +
             level + ", offset " + std::to_string(static_cast<std::uint16_t>(d.value));
    case NameKind::kIntegerVariable:
      return std::string(d.array ? "integer array" : "integer variable") + " (kind 2), " + level +
             ", offset " + std::to_string(static_cast<std::uint16_t>(d.value));
    case NameKind::kConstant:
      return "constant (kind 3), " + level + ", value " + std::to_string(d.value);
    case NameKind::kProcedure:
      return RoutineWord(d) + " with a frame (kind 4), " + level + ", entry $" + Hex4(d.value) +
             ", " + ParamText(d.params);
    case NameKind::kForward:
      return "forward declaration not yet defined (kind 5), " + level + ", stub $" +
             Hex4(d.value) + ", " + ParamText(d.params);
    case NameKind::kFrameless:
      return RoutineWord(d) + " without a frame (kind 6), " + level + ", entry $" + Hex4(d.value) +
             ", " + ParamText(d.params);
    case NameKind::kIntrinsic:
      return "intrinsic (kind 7), " + level + ", number " + std::to_string(d.value - 64) + ", " +
             ParamText(d.params);
    case NameKind::kExternal:
      return "external (kind 8), " + level + ", number " + std::to_string(d.value) + ", " +
             ParamText(d.params);
    default:
      return "kind " + std::to_string(static_cast<int>(d.kind));
  }
}

// Where a go-to-definition lands: the body of a procedure, the name otherwise.
std::int64_t Target(const Declaration& d) { return d.bodyOffset >= 0 ? d.bodyOffset : d.nameOffset; }

// The declaration named at `offset`: a declaring name or a use that the
// compiler looked up. -1 when there is none.
int DeclarationAt(std::string_view text, const Analysis& a, std::int64_t offset, std::int64_t& start) {
  auto near = [&](std::int64_t from) {
    return from <= offset && offset <= TokenEnd(text, from);
  };
  for (std::size_t i = 0; i < a.declarations.size(); ++i) {
    const Declaration& d = a.declarations[i];
    if (near(d.nameOffset)) return start = d.nameOffset, static_cast<int>(i);
    if (d.bodyOffset >= 0 && near(d.bodyOffset)) return start = d.bodyOffset, static_cast<int>(i);
  }
  auto it = std::upper_bound(a.references.begin(), a.references.end(), offset,
                             [](std::int64_t o, const Reference& r) { return o < r.offset; });
  if (it != a.references.begin() && near(std::prev(it)->offset)) {
    start = std::prev(it)->offset;
    return std::prev(it)->declaration;
  }
  return -1;
}

bool OnWord(std::string_view text, std::int64_t offset) {
  auto nameAt = [&](std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(text.size()) &&
           IsNameChar(static_cast<unsigned char>(text[static_cast<std::size_t>(i)]));
  };
  return nameAt(offset) || nameAt(offset - 1);
}

std::string RunErrorText(int number) {
  switch (number) {
    case RTE_OUT_OF_MEMORY: return "OUT OF MEMORY: nesting too deep";
    case RTE_IO: return "I/O ERROR: the source ends right after a small letter or \"^\"";
    default: return "run-time error " + std::to_string(number);
  }
}

// The outline: each declaration under the procedure whose block made it.
json DocumentSymbols(const std::string& text, const Analysis& a, const LineIndex& lines) {
  const auto size = static_cast<std::int64_t>(text.size());
  std::vector<std::vector<int>> children(a.declarations.size() + 1);
  for (std::size_t i = 0; i < a.declarations.size(); ++i)
    children[static_cast<std::size_t>(a.declarations[i].parent + 1)].push_back(static_cast<int>(i));
  auto startOf = [&](const Declaration& d) { return d.keywordOffset >= 0 ? d.keywordOffset : d.nameOffset; };
  // Seven levels of procedures at most: the recursion stays shallow.
  std::function<json(int)> build = [&](int parent) {
    json list = json::array();
    auto& kids = children[static_cast<std::size_t>(parent + 1)];
    std::stable_sort(kids.begin(), kids.end(), [&](int x, int y) {
      return startOf(a.declarations[static_cast<std::size_t>(x)]) < startOf(a.declarations[static_cast<std::size_t>(y)]);
    });
    for (int i : kids) {
      const Declaration& d = a.declarations[static_cast<std::size_t>(i)];
      std::int64_t nameAt = Target(d);
      std::int64_t nameEnd = TokenEnd(text, nameAt);
      std::int64_t from = startOf(d);
      std::int64_t to = nameEnd;
      int kind = kSymbolVariable;
      std::string detail;
      if (IsVariableKind(d.kind)) {
        kind = d.array ? kSymbolArray : kSymbolVariable;
        detail = d.kind == NameKind::kCharVariable ? "char" : "integer";
      } else if (d.kind == NameKind::kConstant) {
        kind = kSymbolConstant;
        detail = "= " + std::to_string(d.value);
      } else {
        kind = kSymbolFunction;
        if (d.kind == NameKind::kIntrinsic) detail = "intrinsic " + std::to_string(d.value - 64);
        else if (d.kind == NameKind::kExternal) detail = "external " + std::to_string(d.value);
        else detail = RoutineWord(d);
        // A definition runs to its closing ";", or to where compiling stopped.
        if (d.procedure) to = std::max(nameEnd, d.endOffset >= 0 ? d.endOffset : std::min(a.stop, size));
      }
      json symbol = {{"name", d.name},
                     {"detail", detail},
                     {"kind", kind},
                     {"range", RangeJson(lines, from, to)},
                     {"selectionRange", RangeJson(lines, nameAt, nameEnd)}};
      json inner = build(i);
      if (!inner.empty()) symbol["children"] = std::move(inner);
      list.push_back(std::move(symbol));
    }
    return list;
  };
  return build(-1);
}

json Definition(const std::string& uri, const std::string& text, const Analysis& a, const LineIndex& lines,
                std::int64_t offset) {
  std::int64_t start = 0;
  int index = DeclarationAt(text, a, offset, start);
  if (index < 0) return nullptr;
  std::int64_t target = Target(a.declarations[static_cast<std::size_t>(index)]);
  return {{"uri", uri}, {"range", RangeJson(lines, target, TokenEnd(text, target))}};
}

json Hover(const std::string& text, const Analysis& a, const LineIndex& lines, std::int64_t offset) {
  std::int64_t start = 0;
  int index = DeclarationAt(text, a, offset, start);
  if (index < 0) {
    // Past the first error the compiler read nothing: no guess.
    if (offset < a.stop || !OnWord(text, offset)) return nullptr;
    Position at = lines.ToPosition(a.stop);
    return {{"contents",
             {{"kind", "markdown"},
              {"value", "Not known: the compilation stopped at the first error (line " +
                            std::to_string(at.line + 1) + "), so what follows it is not compiled."}}}};
  }
  const Declaration& d = a.declarations[static_cast<std::size_t>(index)];
  Position declared = lines.ToPosition(Target(d));
  std::string value = "**" + d.name + "**: " + Describe(d) + "\n\nDeclared at line " +
                      std::to_string(declared.line + 1) + ", column " + std::to_string(declared.character + 1);
  if (d.forward && d.bodyOffset >= 0)
    value += "; declared ahead at line " + std::to_string(lines.ToPosition(d.nameOffset).line + 1);
  value += ".";
  return {{"contents", {{"kind", "markdown"}, {"value", value}}},
          {"range", RangeJson(lines, start, TokenEnd(text, start))}};
}

// The reserved words, and the names the compiler would find at `offset`
// (none without an analysis).
json Completion(const Analysis* a, std::int64_t offset) {
  json items = json::array();
  for (const char* word : kReservedWords) items.push_back({{"label", word}, {"kind", kCompletionKeyword}});
  if (a == nullptr) return items;
  std::map<std::string, int> visible;  // key -> newest declaration visible here
  for (std::size_t i = 0; i < a->declarations.size(); ++i) {
    const Declaration& d = a->declarations[i];
    if (d.nameOffset < offset && offset <= d.visibleTo) visible[d.key] = static_cast<int>(i);
  }
  for (const auto& [key, i] : visible) {
    const Declaration& d = a->declarations[static_cast<std::size_t>(i)];
    int kind = d.kind == NameKind::kConstant ? kCompletionConstant
               : IsRoutineKind(d.kind) ? kCompletionFunction
                                     : kCompletionVariable;
    items.push_back({{"label", d.name}, {"kind", kind}, {"detail", Describe(d)}});
  }
  return items;
}

// No message of the protocol nests deeper than a few levels; a parsed value
// costs tens of bytes a level, so a body of brackets is refused unparsed.
constexpr int kMaxNesting = 512;

}  // namespace

class Server::Request {
 public:
  json id;
  bool isRequest = false;
  std::string method;
  // Points into the message: a copy would recurse as deep as the client
  // nested its arrays.
  const json* params = nullptr;
  std::vector<std::string>* out = nullptr;

  bool answered = false;

  void Reply(json result) {
    out->push_back(Dump(Response(id, std::move(result))));
    answered = true;
  }
  void Fail(int code, const std::string& message) {
    out->push_back(Dump(ErrorResponse(id, code, message)));
    answered = true;
  }
};

void Server::FramingError(std::string_view what, std::vector<std::string>& out) {
  out.push_back(Dump(ErrorResponse(nullptr, kParseError, std::string(what))));
}

void Server::Handle(std::string_view body, std::vector<std::string>& out) {
  if (NestingDepth(body) > kMaxNesting) {
    out.push_back(Dump(ErrorResponse(nullptr, kParseError, "nested too deep")));
    return;
  }
  json message;
  try {
    message = json::parse(body);
  } catch (const json::exception&) {
    out.push_back(Dump(ErrorResponse(nullptr, kParseError, "parse error")));
    return;
  }
  if (!message.is_object()) {
    out.push_back(Dump(ErrorResponse(nullptr, kInvalidRequest, "a message must be an object")));
    return;
  }
  Request request;
  request.out = &out;
  request.isRequest = message.contains("id");
  if (request.isRequest) {
    const json& id = message["id"];
    if (!id.is_number_integer() && !id.is_string()) {
      out.push_back(Dump(ErrorResponse(nullptr, kInvalidRequest, "bad id")));
      return;
    }
    request.id = id;
  }
  if (!message.contains("method")) {
    // An answer to a request of ours; the server sends none that need one.
    if (request.isRequest && (message.contains("result") || message.contains("error"))) return;
    out.push_back(Dump(ErrorResponse(request.id, kInvalidRequest, "no method")));
    return;
  }
  auto version = message.find("jsonrpc");
  bool v2 = version != message.end() && version->is_string() && version->get_ref<const std::string&>() == "2.0";
  if (!message["method"].is_string() || !v2) {
    if (request.isRequest || !message["method"].is_string())
      out.push_back(Dump(ErrorResponse(request.id, kInvalidRequest, "not a JSON-RPC 2.0 request")));
    return;
  }
  request.method = message["method"].get<std::string>();
  static const json kNoParams = json::object();
  request.params = message.contains("params") ? &message["params"] : &kNoParams;
  try {
    if (!request.params->is_object() && !request.params->is_array()) throw BadParams{"params"};
    Dispatch(request);
    // A notification sent with an id is a request all the same: the client
    // waits for its answer.
    if (request.isRequest && !request.answered) request.Reply(nullptr);
  } catch (const BadParams& bad) {
    if (request.isRequest) request.Fail(kInvalidParams, bad.what);
  } catch (const std::exception& e) {
    if (request.isRequest) request.Fail(kInternalError, e.what());
  }
}

void Server::Dispatch(Request& r) {
  const std::string& m = r.method;
  if (m == "exit") {
    exited_ = true;
    return;
  }
  if (!initialized_) {
    if (m == "initialize") {
      initialized_ = true;
      // The client's general.positionEncodings, looked at without copying.
      const json& p = *r.params;
      const json* general = nullptr;
      if (p.is_object() && p.contains("capabilities") && p["capabilities"].is_object() &&
          p["capabilities"].contains("general"))
        general = &p["capabilities"]["general"];
      if (general != nullptr && general->is_object() && general->contains("positionEncodings") &&
          (*general)["positionEncodings"].is_array()) {
        for (const json& e : (*general)["positionEncodings"])
          if (e.is_string() && e.get_ref<const std::string&>() == "utf-8") encoding_ = Encoding::kUtf8;
      }
      json capabilities = {
          {"positionEncoding", encoding_ == Encoding::kUtf8 ? "utf-8" : "utf-16"},
          {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
          {"documentSymbolProvider", true},
          {"definitionProvider", true},
          {"hoverProvider", true},
          {"completionProvider", json::object()},
      };
      r.Reply({{"capabilities", capabilities},
               {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}});
    } else if (r.isRequest) {
      r.Fail(kServerNotInitialized, "not initialized");
    }
    return;
  }
  if (shutdown_) {
    if (r.isRequest) r.Fail(kInvalidRequest, "shut down");
    return;
  }
  if (m == "initialize") {
    if (r.isRequest) r.Fail(kInvalidRequest, "already initialized");
    return;
  }
  if (m == "shutdown") {
    shutdown_ = true;
    if (r.isRequest) r.Reply(nullptr);
    return;
  }
  const json& p = *r.params;
  if (m == "textDocument/didOpen") {
    const json& item = Field(p, "textDocument");
    std::string uri = StringField(item, "uri");
    Document& d = documents_[uri];
    d.text = StringField(item, "text");
    d.version = item.contains("version") ? IntegerField(item, "version") : 0;
    Analyze(uri, d, *r.out);
    return;
  }
  if (m == "textDocument/didChange") {
    const json& item = Field(p, "textDocument");
    auto found = documents_.find(StringField(item, "uri"));
    if (found == documents_.end()) return;
    Document& d = found->second;
    const json& changes = Field(p, "contentChanges");
    if (!changes.is_array()) throw BadParams{"contentChanges"};
    // All the changes or none: a malformed one, or one that makes the text
    // longer than a document may be, leaves the text and its analysis as
    // they were, so that every answer still fits the text.
    std::optional<TextEditor> editor;  // the text under range edits
    std::string whole;                 // the text a change without a range gave
    bool replaced = false;
    for (const json& change : changes) {
      std::string text = StringField(change, "text");
      if (change.contains("range")) {
        const json& range = change["range"];
        Position start = PositionField(range, "start");
        Position end = PositionField(range, "end");
        if (!editor) editor.emplace(replaced ? whole : d.text, encoding_);
        editor->Replace(start, end, text);
        if (editor->Size() > kMaxDocumentBytes) return TooLong(found->first, *r.out);
      } else {
        if (text.size() > kMaxDocumentBytes) return TooLong(found->first, *r.out);
        whole = std::move(text);
        replaced = true;
        editor.reset();
      }
    }
    if (editor) d.text = editor->Text();
    else if (replaced) d.text = std::move(whole);
    if (item.contains("version") && item["version"].is_number_integer()) d.version = IntegerField(item, "version");
    Analyze(found->first, d, *r.out);
    return;
  }
  if (m == "textDocument/didSave") {
    auto found = documents_.find(StringField(Field(p, "textDocument"), "uri"));
    if (found == documents_.end()) return;
    if (p.contains("text") && p["text"].is_string()) found->second.text = p["text"].get<std::string>();
    Analyze(found->first, found->second, *r.out);
    return;
  }
  if (m == "textDocument/didClose") {
    std::string uri = StringField(Field(p, "textDocument"), "uri");
    if (documents_.erase(uri) != 0)
      r.out->push_back(Dump(Notification("textDocument/publishDiagnostics",
                                         {{"uri", uri}, {"diagnostics", json::array()}})));
    return;
  }
  bool symbols = m == "textDocument/documentSymbol";
  bool definition = m == "textDocument/definition";
  bool hover = m == "textDocument/hover";
  bool completion = m == "textDocument/completion";
  if (!symbols && !definition && !hover && !completion) {
    if (r.isRequest) r.Fail(kMethodNotFound, "unknown method " + m);
    return;  // notifications the server does not know are dropped
  }
  if (!r.isRequest) return;
  std::string uri = StringField(Field(p, "textDocument"), "uri");
  auto found = documents_.find(uri);
  const Document* doc = found == documents_.end() ? nullptr : &found->second;
  Position position;
  if (!symbols) position = PositionField(p, "position");
  if (doc == nullptr) {
    if (symbols) return r.Reply(json::array());
    if (completion) return r.Reply(Completion(nullptr, 0));
    return r.Reply(nullptr);
  }
  LineIndex lines(doc->text, encoding_);
  if (symbols) return r.Reply(DocumentSymbols(doc->text, doc->analysis, lines));
  std::int64_t offset = lines.ToOffset(position);
  if (definition) return r.Reply(Definition(uri, doc->text, doc->analysis, lines, offset));
  if (hover) return r.Reply(Hover(doc->text, doc->analysis, lines, offset));
  r.Reply(Completion(&doc->analysis, offset));
}

void Server::TooLong(const std::string& uri, std::vector<std::string>& out) {
  out.push_back(Dump(Notification(
      "window/showMessage",
      {{"type", 1},
       {"message", "kova-lsp: the edit would make " + uri + " longer than " +
                       std::to_string(kMaxDocumentBytes >> 20) +
                       " MiB; it is not applied, and the document stays as it was before it"}})));
}

void Server::Analyze(const std::string& uri, Document& d, std::vector<std::string>& out) {
  d.analysis = lsp::Analyze(d.text);
  const Analysis& a = d.analysis;
  json list = json::array();
  if (a.errorNumber != 0 || a.runError != 0) {
    LineIndex lines(d.text, encoding_);
    std::int64_t from = std::min<std::int64_t>(a.stop, static_cast<std::int64_t>(d.text.size()));
    json diagnostic = {{"range", RangeJson(lines, from, TokenEnd(d.text, from))},
                       {"severity", 1},
                       {"source", "kova"}};
    if (a.errorNumber != 0) {
      diagnostic["code"] = a.errorNumber;
      diagnostic["message"] = MessageText(a.errorNumber);
    } else {
      diagnostic["code"] = "run-time " + std::to_string(a.runError);
      diagnostic["message"] = RunErrorText(a.runError);
    }
    list.push_back(std::move(diagnostic));
  }
  out.push_back(Dump(Notification("textDocument/publishDiagnostics",
                                  {{"uri", uri}, {"version", d.version}, {"diagnostics", list}})));
}

int RunServer(int in, int out) {
  Server server;
  LoopEnd end = RunMessageLoop(in, out, [&](const MessageReader::Item& item, std::vector<std::string>& answers) {
    if (item.kind == MessageReader::Kind::kError) server.FramingError(item.text, answers);
    else server.Handle(item.text, answers);
    return !server.Exited();
  });
  return end == LoopEnd::kWriteFailed ? 1 : server.ExitStatus();
}

}  // namespace kova::lsp
