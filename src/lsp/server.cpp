// Requests and notifications of the protocol, answered from the analysis of
// each open document.
#include "lsp/server.h"

#include <algorithm>
#include <cctype>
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

// The reserved words in their full spellings, from the compiler's table
// (frontend/reserved_words.h); the compiler knows each by its first letters.
constexpr const auto& kReservedWords = kReservedSpellings;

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

std::string RoutineWord(const Declaration& d) {
  if (!d.procedure) return d.function ? "forward function" : "forward declaration";
  return d.function ? "function" : "procedure";
}

std::string Count(int n, const char* one, const char* many) {
  if (n <= 0) return std::string("no ") + many;
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The key the compiler keeps a name by: its first 16 characters in
// capitals, blank-filled.
std::string Key(std::string_view name) {
  std::string key;
  for (char ch : name.substr(0, 16)) key += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  key.resize(16, ' ');
  return key;
}

// The value of an array's size as written, when it is a number or a
// constant declared before the array and visible there.
std::optional<long> SizeValue(std::string_view written, const Analysis& a, const Declaration& array) {
  if (written.empty()) return std::nullopt;
  std::string digits;
  int base = 10;
  std::string_view rest = written;
  if (rest[0] == '$' || rest[0] == '%') {
    base = rest[0] == '$' ? 16 : 2;
    rest.remove_prefix(1);
  }
  bool number = !rest.empty() && (base != 10 || IsDigit(static_cast<unsigned char>(rest[0])));
  for (char ch : rest) {
    if (ch == '_') continue;
    const int digit = IsDigit(static_cast<unsigned char>(ch)) ? ch - '0'
                      : std::isxdigit(static_cast<unsigned char>(ch)) != 0 ? (std::tolower(ch) - 'a' + 10)
                                                                           : 99;
    if (digit >= base) number = false;
    digits += ch;
  }
  if (number) return std::stol(digits, nullptr, base) & 0xFFFF;
  if (!std::all_of(written.begin(), written.end(), [](char ch) { return IsNameChar(static_cast<unsigned char>(ch)); }) ||
      IsDigit(static_cast<unsigned char>(written[0])))
    return std::nullopt;
  const std::string key = Key(written);
  const Declaration* found = nullptr;
  for (const Declaration& d : a.declarations)
    if (d.key == key && d.nameOffset < array.nameOffset && array.nameOffset <= d.visibleTo) found = &d;
  if (found == nullptr || found->kind != NameKind::kConstant) return std::nullopt;
  return found->value;
}

std::string Join(const std::vector<std::string>& items, const char* between) {
  std::string all;
  for (const std::string& item : items) all += (all.empty() ? "" : between) + item;
  return all;
}

// The declaration as the program writes it: "integer Grid(2, 3)",
// "define Size = 10", "function Twice(V)", "code Putn(N) = 3".
std::string Signature(const Declaration& d) {
  const std::string params = d.params >= 0 ? "(" + d.paramText + ")" : "";
  switch (d.kind) {
    case NameKind::kCharVariable:
    case NameKind::kIntegerVariable: {
      const std::string type = d.kind == NameKind::kCharVariable ? "char " : "integer ";
      return type + d.name + (d.array && !d.dimensions.empty() ? "(" + Join(d.dimensions, ", ") + ")" : "");
    }
    case NameKind::kConstant:
      return "define " + d.name + " = " + std::to_string(d.value);
    case NameKind::kIntrinsic:
      return "code " + d.name + params + " = " + std::to_string(d.value - 64);
    case NameKind::kExternal:
      return "external " + d.name + params + " = " + std::to_string(d.value);
    default:
      return std::string(d.procedure ? "" : "forward ") + (d.function ? "function " : "procedure ") + d.name + params;
  }
}

// Whether a variable is one of the parameters its procedure's heading names.
bool IsParameter(const Declaration& d, const Analysis& a) {
  if (d.parent < 0) return false;
  const std::string& heading = a.declarations[static_cast<std::size_t>(d.parent)].paramText;
  for (std::size_t i = 0; i < heading.size();) {
    std::size_t end = i;
    while (end < heading.size() && IsNameChar(static_cast<unsigned char>(heading[end]))) ++end;
    if (end > i && Key(std::string_view(heading).substr(i, end - i)) == d.key) return true;
    i = end + 1;
  }
  return false;
}

// What a declaration is, in the program's terms: where it belongs, and for
// an array its sizes, for a routine its parameters.
std::string WhatItIs(const Declaration& d, const Analysis& a) {
  const std::string owner = d.parent >= 0 ? a.declarations[static_cast<std::size_t>(d.parent)].name : "";
  if (IsVariableKind(d.kind) || d.kind == NameKind::kConstant) {
    std::string where = d.parent < 0 ? "global" : IsParameter(d, a) ? "parameter of " + owner : "local to " + owner;
    if (!d.array) return where;
    std::vector<std::string> sizes;
    for (const std::string& written : d.dimensions) {
      const std::optional<long> value = SizeValue(written, a, d);
      if (!value) return where + " array";
      sizes.push_back(std::to_string(*value));
    }
    if (sizes.empty()) return where + " array";
    return where + " array of " + Join(sizes, " \u00d7 ") + (sizes.size() == 1 && sizes[0] == "1" ? " element" : " elements");
  }
  std::string what;
  if (d.kind == NameKind::kIntrinsic) what = "library routine " + std::to_string(d.value - 64) + ", ";
  if (d.kind == NameKind::kExternal) what = "external routine " + std::to_string(d.value) + ", ";
  what += Count(d.params, "parameter", "parameters");
  if (d.parent >= 0) what += ", local to " + owner;
  return what;
}

// The compiler's own view, for the curious: the table's kind, the level and
// the value, which is an offset in the frame, a constant, an entry in the
// code or a routine's number.
std::string TableEntry(const Declaration& d) {
  const std::string level = "level " + std::to_string(d.level);
  const std::string entry = "$" + Hex4(d.value);
  switch (d.kind) {
    case NameKind::kCharVariable:
    case NameKind::kIntegerVariable:
      return "kind " + std::to_string(static_cast<int>(d.kind)) + ", " + level + ", offset " +
             std::to_string(static_cast<std::uint16_t>(d.value));
    case NameKind::kConstant:
      return "kind 3, " + level + ", value " + std::to_string(d.value);
    case NameKind::kProcedure:
      return "kind 4 (with a frame), " + level + ", entry " + entry;
    case NameKind::kForward:
      return "kind 5 (declared ahead, not yet defined), " + level + ", stub " + entry;
    case NameKind::kFrameless:
      return "kind 6 (without a frame), " + level + ", entry " + entry;
    case NameKind::kIntrinsic:
      return "kind 7, " + level + ", number " + std::to_string(d.value - 64);
    case NameKind::kExternal:
      return "kind 8, " + level + ", number " + std::to_string(d.value);
    default:
      return "kind " + std::to_string(static_cast<int>(d.kind)) + ", " + level;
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
    return {{"contents",
             {{"kind", "markdown"},
              {"value", "Not known: the compilation stopped at the first error (line " +
                            std::to_string(lines.Place(a.stop).line) + "), so what follows it is not compiled."}}}};
  }
  const Declaration& d = a.declarations[static_cast<std::size_t>(index)];
  const auto line = [&](std::int64_t at) { return std::to_string(lines.Place(at).line); };
  std::string value = "**" + Signature(d) + "**: " + WhatItIs(d, a);
  if (IsRoutineKind(d.kind) && d.forward && !d.procedure) {
    value += ", declared ahead at line " + line(d.nameOffset) + ", not defined";
  } else {
    value += ", declared at line " + line(Target(d));
    if (d.forward && d.bodyOffset >= 0) value += " (forward at line " + line(d.nameOffset) + ")";
  }
  value += ".\n\nIn the compiler's table: " + TableEntry(d) + ".";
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
    items.push_back({{"label", d.name}, {"kind", kind}, {"detail", Signature(d)}});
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

namespace {

// When a method is handled: "exit" at any time; "initialize" before the
// session too (its handler refuses a second one); the rest in the session,
// between "initialize" and "shutdown". A query is answered to a request
// only: sent as a notification, nobody waits for its answer.
enum class When { kAlways, kFirst, kSession, kSessionQuery };

}  // namespace

struct Server::Method {
  std::string_view name;
  void (Server::*handle)(Request&);
  When when;
};

const Server::Method* Server::FindMethod(std::string_view name) {
  static constexpr Method kMethods[] = {
      {"exit", &Server::OnExit, When::kAlways},
      {"initialize", &Server::OnInitialize, When::kFirst},
      {"shutdown", &Server::OnShutdown, When::kSession},
      {"textDocument/didOpen", &Server::OnDidOpen, When::kSession},
      {"textDocument/didChange", &Server::OnDidChange, When::kSession},
      {"textDocument/didSave", &Server::OnDidSave, When::kSession},
      {"textDocument/didClose", &Server::OnDidClose, When::kSession},
      {"textDocument/documentSymbol", &Server::OnDocumentSymbol, When::kSessionQuery},
      {"textDocument/definition", &Server::OnDefinition, When::kSessionQuery},
      {"textDocument/hover", &Server::OnHover, When::kSessionQuery},
      {"textDocument/completion", &Server::OnCompletion, When::kSessionQuery},
  };
  for (const Method& method : kMethods)
    if (method.name == name) return &method;
  return nullptr;
}

void Server::Dispatch(Request& r) {
  const Method* method = FindMethod(r.method);
  const When when = method != nullptr ? method->when : When::kSession;
  if (when == When::kAlways) return (this->*method->handle)(r);
  if (!initialized_ && when != When::kFirst) {
    if (r.isRequest) r.Fail(kServerNotInitialized, "not initialized");
    return;
  }
  if (shutdown_) {
    if (r.isRequest) r.Fail(kInvalidRequest, "shut down");
    return;
  }
  if (method == nullptr) {
    if (r.isRequest) r.Fail(kMethodNotFound, "unknown method " + r.method);
    return;  // notifications the server does not know are dropped
  }
  if (when == When::kSessionQuery && !r.isRequest) return;
  (this->*method->handle)(r);
}

void Server::OnExit(Request&) { exited_ = true; }

void Server::OnInitialize(Request& r) {
  if (initialized_) {
    if (r.isRequest) r.Fail(kInvalidRequest, "already initialized");
    return;
  }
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
  // textDocument.publishDiagnostics.relatedInformation: without it the
  // note goes into the diagnostic's message.
  const json* publish = &p;
  for (const char* key : {"capabilities", "textDocument", "publishDiagnostics", "relatedInformation"})
    publish = publish != nullptr && publish->is_object() && publish->contains(key) ? &(*publish)[key] : nullptr;
  relatedInformation_ = publish != nullptr && publish->is_boolean() && publish->get<bool>();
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
}

void Server::OnShutdown(Request& r) {
  shutdown_ = true;
  if (r.isRequest) r.Reply(nullptr);
}

void Server::OnDidOpen(Request& r) {
  const json& item = Field(*r.params, "textDocument");
  std::string uri = StringField(item, "uri");
  Document& d = documents_[uri];
  d.text = StringField(item, "text");
  d.version = item.contains("version") ? IntegerField(item, "version") : 0;
  Analyze(uri, d, *r.out);
}

void Server::OnDidChange(Request& r) {
  const json& p = *r.params;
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
}

void Server::OnDidSave(Request& r) {
  const json& p = *r.params;
  auto found = documents_.find(StringField(Field(p, "textDocument"), "uri"));
  if (found == documents_.end()) return;
  if (p.contains("text") && p["text"].is_string()) found->second.text = p["text"].get<std::string>();
  Analyze(found->first, found->second, *r.out);
}

void Server::OnDidClose(Request& r) {
  std::string uri = StringField(Field(*r.params, "textDocument"), "uri");
  if (documents_.erase(uri) != 0)
    r.out->push_back(Dump(Notification("textDocument/publishDiagnostics",
                                       {{"uri", uri}, {"diagnostics", json::array()}})));
}

const Server::Document* Server::Queried(const Request& r, std::string& uri) const {
  uri = StringField(Field(*r.params, "textDocument"), "uri");
  auto found = documents_.find(uri);
  return found == documents_.end() ? nullptr : &found->second;
}

void Server::OnDocumentSymbol(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  if (doc == nullptr) return r.Reply(json::array());
  r.Reply(DocumentSymbols(doc->text, doc->analysis, LineIndex(doc->text, encoding_)));
}

void Server::OnDefinition(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  const Position position = PositionField(*r.params, "position");
  if (doc == nullptr) return r.Reply(nullptr);
  const LineIndex lines(doc->text, encoding_);
  r.Reply(Definition(uri, doc->text, doc->analysis, lines, lines.ToOffset(position)));
}

void Server::OnHover(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  const Position position = PositionField(*r.params, "position");
  if (doc == nullptr) return r.Reply(nullptr);
  const LineIndex lines(doc->text, encoding_);
  r.Reply(Hover(doc->text, doc->analysis, lines, lines.ToOffset(position)));
}

void Server::OnCompletion(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  const Position position = PositionField(*r.params, "position");
  if (doc == nullptr) return r.Reply(Completion(nullptr, 0));
  r.Reply(Completion(&doc->analysis, LineIndex(doc->text, encoding_).ToOffset(position)));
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
      std::string message = MessageText(a.errorNumber);
      if (a.noteOffset >= 0) {
        // Found at the end, the error is shown where its cause began, and
        // the note says what that is.
        const json cause = RangeJson(lines, a.noteOffset, TokenEnd(d.text, a.noteOffset));
        diagnostic["range"] = cause;
        if (relatedInformation_)
          diagnostic["relatedInformation"] = json::array({{{"location", {{"uri", uri}, {"range", cause}}}, {"message", a.note}}});
        else
          message += "\nnote: " + a.note;
      }
      if (a.hintOffset >= 0) message += "\nhint: " + a.hint;
      diagnostic["message"] = message;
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
