// Requests and notifications of the protocol, answered from the analysis of
// each open document.
#include "lsp/server.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "frontend/frontend.h"
#include "lsp/answers.h"
#include "lsp/fixes.h"
#include "lsp/framing.h"
#include "lsp/message_loop.h"
#include "lsp/navigation.h"
#include "lsp/presentation.h"

namespace kova::lsp {

using json = nlohmann::json;

namespace {

// The first five codes are JSON-RPC's own, the last two belong to the Language Server Protocol.
// kRequestFailed answers a well-formed request that cannot be carried out, here a refused rename.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestFailed = -32803;

// LSP symbol and completion kinds.
constexpr int kSymbolFunction = 12;
constexpr int kSymbolVariable = 13;
constexpr int kSymbolConstant = 14;
constexpr int kSymbolArray = 18;
// Completion kinds have a numbering of their own, apart from symbol kinds: 14 is a constant in an
// outline but a keyword in a completion list, so the two sets must not be mixed.
constexpr int kCompletionFunction = 3;
constexpr int kCompletionVariable = 6;
constexpr int kCompletionKeyword = 14;
constexpr int kCompletionConstant = 21;

// The reserved words in their full spellings, from the compiler's table
// (frontend/reserved_words.h); the compiler knows each by its first letters.
constexpr const auto& kReservedWords = kReservedSpellings;

// Writes on one line, and replaces bytes that are not valid UTF-8 instead of throwing on them.
// Document text ends up in answers, and a throw from Fail inside Handle's catch blocks would
// escape Handle.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Response(const json& id, json result) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// `id` is null when the message was too broken for its id to be known, as JSON-RPC asks.
json ErrorResponse(const json& id, int code, const std::string& message) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json Notification(const char* method, json params) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// A request whose parameters do not fit what the method needs.
struct BadParams {
  // Becomes the message of the kInvalidParams answer. The type does not derive from
  // std::exception, so Handle catches it separately, which is what tells a client's mistake from
  // an internal error.
  std::string what;
};

// The reference points into `object` and lives no longer than it does. The check has to come
// first: operator[] on a const json object has no defined result for a missing key. A value that
// is not an object counts as lacking the field.
const json& Field(const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) throw BadParams{std::string("missing ") + name};
  return object[name];
}

std::string StringField(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_string()) throw BadParams{std::string(name) + " is not a string"};
  return value.get<std::string>();
}

// Accepts whole numbers only; 3.0 is parsed as floating point and refused.
std::int64_t IntegerField(const json& object, const char* name) {
  const json& value = Field(object, name);
  if (!value.is_number_integer()) throw BadParams{std::string(name) + " is not an integer"};
  // The library keeps non-negative parsed integers as unsigned. One above INT64_MAX is clamped, so
  // that 9223372036854775808 becomes INT64_MAX and not a negative number.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

// Checks types but not ranges: a negative line, or one past the end of the text, goes through to
// the code that turns the position into an offset.
Position PositionField(const json& object, const char* name) {
  const json& value = Field(object, name);
  return Position{IntegerField(value, "line"), IntegerField(value, "character")};
}

json ToJson(Position p) { return json{{"line", p.line}, {"character", p.character}}; }

// `from` and `to` are offsets into the text that `lines` was built from; the encoding given to
// that LineIndex decides the unit in which "character" is counted.
json RangeJson(const LineIndex& lines, std::int64_t from, std::int64_t to) {
  return json{{"start", ToJson(lines.ToPosition(from))}, {"end", ToJson(lines.ToPosition(to))}};
}

// A routine whose `procedure` flag is unset is worded as a forward one, and `function` then picks
// the second word. A forward routine that is no function reads "forward declaration", not "forward
// procedure".
std::string RoutineWord(const Declaration& d) {
  if (!d.procedure) return d.function ? "forward function" : "forward declaration";
  return d.function ? "function" : "procedure";
}

// The outline: each declaration under the procedure whose block made it.
json DocumentSymbols(const std::string& text, const Analysis& a, const LineIndex& lines) {
  const auto size = static_cast<std::int64_t>(text.size());
  // Slot parent + 1 holds the children of `parent`: top-level declarations, whose parent is -1, go
  // to slot 0, and those inside declaration 2 go to slot 3. Hence the one extra slot.
  std::vector<std::vector<int>> children(a.declarations.size() + 1);
  for (std::size_t i = 0; i < a.declarations.size(); ++i)
    children[static_cast<std::size_t>(a.declarations[i].parent + 1)].push_back(static_cast<int>(i));
  // A negative keywordOffset means that no keyword position is recorded; the name then marks the
  // start.
  auto startOf = [&](const Declaration& d) { return d.keywordOffset >= 0 ? d.keywordOffset : d.nameOffset; };
  // Seven levels of procedures at most: the recursion stays shallow.
  std::function<json(int)> build = [&](int parent) {
    json list = json::array();
    // The reference stays valid through the recursion below, because `children` is never resized
    // once filled. Each slot is visited, and so sorted, once.
    auto& kids = children[static_cast<std::size_t>(parent + 1)];
    // Stable, so declarations that start at the same offset keep the order of the analysis.
    std::stable_sort(kids.begin(), kids.end(), [&](int x, int y) {
      return startOf(a.declarations[static_cast<std::size_t>(x)]) < startOf(a.declarations[static_cast<std::size_t>(y)]);
    });
    for (int i : kids) {
      const Declaration& d = a.declarations[static_cast<std::size_t>(i)];
      // The same Target and TokenEnd pair that Definition uses, so the outline selects the very
      // range that a jump to the definition leads to.
      std::int64_t nameAt = Target(d);
      std::int64_t nameEnd = TokenEnd(text, nameAt);
      std::int64_t from = startOf(d);
      // By default the range ends with the name. The protocol wants selectionRange inside range,
      // which is why the longer end of a definition, set below, is never allowed to fall before
      // nameEnd.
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
        // Intrinsics are stored with 64 added to their number, so a value of 66 reads "intrinsic
        // 2"; the number of an external is shown as stored.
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
      // A declaration that encloses nothing gets an empty array back, which ends the recursion;
      // the "children" key is then left out.
      json inner = build(i);
      if (!inner.empty()) symbol["children"] = std::move(inner);
      list.push_back(std::move(symbol));
    }
    return list;
  };
  return build(-1);
}

// Answers null when DeclarationAt finds no declaration for the offset, which the protocol reads as
// "nothing to go to". The target is always in the same document, hence the single `uri`.
json Definition(const std::string& uri, const std::string& text, const Analysis& a, const LineIndex& lines,
                std::int64_t offset) {
  std::int64_t start = 0;
  int index = DeclarationAt(text, a, offset, start);
  if (index < 0) return nullptr;
  std::int64_t target = Target(a.declarations[static_cast<std::size_t>(index)]);
  return {{"uri", uri}, {"range", RangeJson(lines, target, TokenEnd(text, target))}};
}

json Hover(const std::string& text, const Analysis& a, const LineIndex& lines, std::int64_t offset) {
  const std::optional<HoverText> hover = HoverAt(text, a, lines, offset);
  if (!hover) return nullptr;
  json answer = {{"contents", {{"kind", "markdown"}, {"value", hover->markdown}}}};
  // A negative `from` marks a hover text that belongs to no stretch of the document; the optional
  // range is then omitted.
  if (hover->from >= 0) answer["range"] = RangeJson(lines, hover->from, hover->to);
  return answer;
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
    // Later declarations overwrite earlier ones with the same key, so the newest one in scope
    // wins: with indices 2 and 7 both visible under one key, 7 is offered. A declaration at offset
    // 10 that is visible to 50 counts for offsets 11 to 50, so a name is not offered at its own
    // start.
    if (d.nameOffset < offset && offset <= d.visibleTo) visible[d.key] = static_cast<int>(i);
  }
  // The map yields one item per key, sorted by key. The label is the declared name, which need not
  // be spelled like the key.
  for (const auto& [key, i] : visible) {
    const Declaration& d = a->declarations[static_cast<std::size_t>(i)];
    int kind = d.kind == NameKind::kConstant ? kCompletionConstant
               : IsRoutineKind(d.kind) ? kCompletionFunction
                                     : kCompletionVariable;
    items.push_back({{"label", d.name}, {"kind", kind}, {"detail", Signature(d)}});
  }
  return items;
}

// kova.inlayHints.constantValues in settings, as a client sends them
// ({"kova": {"inlayHints": {...}}}) or as initialization options may hold
// them (the same, or without "kova"); `current` where they do not say.
bool ValueHints(const json& settings, bool current) {
  const json* at = &settings;
  // Steps over the optional outer "kova" object, so that both shapes are read by the same walk
  // below.
  if (at->is_object() && at->contains("kova")) at = &(*at)["kova"];
  // Once a key is missing, or its parent is not an object, the pointer turns null and stays null.
  // {"inlayHints": {"constantValues": false}} gives false, while {"kova": {}} leaves `current` in
  // force.
  for (const char* key : {"inlayHints", "constantValues"})
    at = at != nullptr && at->is_object() && at->contains(key) ? &(*at)[key] : nullptr;
  return at != nullptr && at->is_boolean() ? at->get<bool>() : current;
}

// A selection's chain as the protocol nests it: the innermost range, its
// parent, and so on to the whole text. A chain deeper than a client would
// follow (an expression in thousands of parentheses) keeps its inner links.
json SelectionJson(std::string_view text, Encoding encoding, const std::vector<Extent>& chain) {
  // Counts the root too: 99 inner links and the outermost one. Of a chain of 250 extents, indices
  // 0 to 98 and 249 are kept.
  constexpr std::size_t kMostLinks = 100;
  std::vector<Extent> kept;
  for (std::size_t i = 0; i < chain.size(); ++i)
    if (i + 1 == chain.size() || i < kMostLinks - 1) kept.push_back(chain[i]);  // the root stays
  // The starts, outermost first, then the ends, innermost first, lie in the
  // order of the text: their positions in one walk.
  PositionWalker walker(text, encoding);
  std::vector<Position> starts(kept.size()), ends(kept.size());
  for (std::size_t k = kept.size(); k-- > 0;) starts[k] = walker.To(kept[k].from);
  for (std::size_t k = 0; k < kept.size(); ++k) ends[k] = walker.To(kept[k].end);
  // Built from the outermost link inwards, each finished link moving into the next as its parent,
  // so the node left at the end is the innermost. An empty chain gives null.
  json node = nullptr;
  for (std::size_t k = kept.size(); k-- > 0;) {
    json link = {{"range", {{"start", ToJson(starts[k])}, {"end", ToJson(ends[k])}}}};
    if (!node.is_null()) link["parent"] = std::move(node);
    node = std::move(link);
  }
  return node;
}

// No message of the protocol nests deeper than a few levels; a parsed value
// costs tens of bytes a level, so a body of brackets is refused unparsed.
constexpr int kMaxNesting = 512;

}  // namespace

// One message while it is being handled. `params` and `out` are borrowed from Handle's local
// message and its caller, so a Request must not be kept after Handle returns.
class Server::Request {
 public:
  // Stays null for a notification.
  json id;
  bool isRequest = false;
  std::string method;
  // Points into the message: a copy would recurse as deep as the client
  // nested its arrays.
  const json* params = nullptr;
  std::vector<std::string>* out = nullptr;

  // Set by Reply and Fail. Handle reads it after Dispatch to send a null result for a request
  // whose handler answered nothing, as the didOpen handler does.
  bool answered = false;

  void Reply(json result) {
    out->push_back(Dump(Response(id, std::move(result))));
    answered = true;
  }
  // Does not look at isRequest itself. Code that can run for a notification has to check it first;
  // handlers marked kSessionQuery need not, since Dispatch calls them for requests only.
  void Fail(int code, const std::string& message) {
    out->push_back(Dump(ErrorResponse(id, code, message)));
    answered = true;
  }
};

// For input that could not be cut into messages: there is no body, hence no id to answer to.
// RunServer calls this for the reader's error items.
void Server::FramingError(std::string_view what, std::vector<std::string>& out) {
  out.push_back(Dump(ErrorResponse(nullptr, kParseError, std::string(what))));
}

// Takes one message body through the depth limit, the parser and the envelope checks, then hands
// it to Dispatch. What a handler throws is turned into an error answer here; for a notification it
// is swallowed, since JSON-RPC allows no answer to one.
void Server::Handle(std::string_view body, std::vector<std::string>& out) {
  if (NestingDepth(body) > kMaxNesting) {
    out.push_back(Dump(ErrorResponse(nullptr, kParseError, "nested too deep")));
    return;
  }
  // Must outlive the Dispatch call: request.params points into this value.
  json message;
  try {
    message = json::parse(body);
  } catch (const json::exception&) {
    out.push_back(Dump(ErrorResponse(nullptr, kParseError, "parse error")));
    return;
  }
  // This also refuses JSON-RPC batches, which arrive as arrays.
  if (!message.is_object()) {
    out.push_back(Dump(ErrorResponse(nullptr, kInvalidRequest, "a message must be an object")));
    return;
  }
  Request request;
  request.out = &out;
  // The mere presence of "id" makes a request. An id of null therefore counts as one, and is then
  // refused below along with fractions, booleans and objects.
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
  // A notification with a proper method name but the wrong version is dropped in silence. A method
  // that is not a string is reported even without an id, and the answer then carries a null id.
  bool v2 = version != message.end() && version->is_string() && version->get_ref<const std::string&>() == "2.0";
  if (!message["method"].is_string() || !v2) {
    if (request.isRequest || !message["method"].is_string())
      out.push_back(Dump(ErrorResponse(request.id, kInvalidRequest, "not a JSON-RPC 2.0 request")));
    return;
  }
  request.method = message["method"].get<std::string>();
  // Stands in for absent params, so that handlers can always dereference the pointer; a field they
  // need then fails as missing in Field. Static, so the pointer stays valid.
  static const json kNoParams = json::object();
  request.params = message.contains("params") ? &message["params"] : &kNoParams;
  try {
    // Arrays pass this check, but a handler that reads its parameters through Field still refuses
    // them, as Field wants an object.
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

// One row of the dispatch table: the method name on the wire, the member function that serves it,
// and the phase of the session in which it may run.
struct Server::Method {
  std::string_view name;
  void (Server::*handle)(Request&);
  When when;
};

// An exact, case-sensitive search; null for an unknown name. The table is static, so the returned
// pointer stays valid. A new method needs a row here, with kSessionQuery if it only makes sense
// with an answer, and usually an entry in OnInitialize's capabilities, from which clients learn
// what they may ask.
const Server::Method* Server::FindMethod(std::string_view name) {
  static constexpr Method kMethods[] = {
      {"exit", &Server::OnExit, When::kAlways},
      {"initialize", &Server::OnInitialize, When::kFirst},
      {"shutdown", &Server::OnShutdown, When::kSession},
      {"textDocument/didOpen", &Server::OnDidOpen, When::kSession},
      {"textDocument/didChange", &Server::OnDidChange, When::kSession},
      {"textDocument/didSave", &Server::OnDidSave, When::kSession},
      {"textDocument/didClose", &Server::OnDidClose, When::kSession},
      {"workspace/didChangeConfiguration", &Server::OnDidChangeConfiguration, When::kSession},
      {"textDocument/semanticTokens/full", &Server::OnSemanticTokensFull, When::kSessionQuery},
      {"textDocument/semanticTokens/range", &Server::OnSemanticTokensRange, When::kSessionQuery},
      {"textDocument/signatureHelp", &Server::OnSignatureHelp, When::kSessionQuery},
      {"textDocument/foldingRange", &Server::OnFoldingRange, When::kSessionQuery},
      {"textDocument/selectionRange", &Server::OnSelectionRange, When::kSessionQuery},
      {"textDocument/inlayHint", &Server::OnInlayHint, When::kSessionQuery},
      {"textDocument/documentSymbol", &Server::OnDocumentSymbol, When::kSessionQuery},
      {"textDocument/definition", &Server::OnDefinition, When::kSessionQuery},
      {"textDocument/hover", &Server::OnHover, When::kSessionQuery},
      {"textDocument/completion", &Server::OnCompletion, When::kSessionQuery},
      {"textDocument/references", &Server::OnReferences, When::kSessionQuery},
      {"textDocument/documentHighlight", &Server::OnDocumentHighlight, When::kSessionQuery},
      {"textDocument/prepareRename", &Server::OnPrepareRename, When::kSessionQuery},
      {"textDocument/rename", &Server::OnRename, When::kSessionQuery},
      {"workspace/symbol", &Server::OnWorkspaceSymbol, When::kSessionQuery},
      {"textDocument/codeAction", &Server::OnCodeAction, When::kSessionQuery},
  };
  for (const Method& method : kMethods)
    if (method.name == name) return &method;
  return nullptr;
}

// The order of the checks decides which error a client sees. The phase comes before the name, so
// an unknown method sent before "initialize" is answered with "not initialized", and after
// "shutdown" with "shut down".
void Server::Dispatch(Request& r) {
  const Method* method = FindMethod(r.method);
  // An unknown method is treated as a session method, so that it passes through the same phase
  // checks before it is reported.
  const When when = method != nullptr ? method->when : When::kSession;
  if (when == When::kAlways) return (this->*method->handle)(r);
  if (!initialized_ && when != When::kFirst) {
    if (r.isRequest) r.Fail(kServerNotInitialized, "not initialized");
    return;
  }
  // Catches "initialize" after a shutdown as well: a server that was shut down cannot be started
  // again.
  if (shutdown_) {
    if (r.isRequest) r.Fail(kInvalidRequest, "shut down");
    return;
  }
  if (method == nullptr) {
    if (r.isRequest) r.Fail(kMethodNotFound, "unknown method " + r.method);
    return;  // notifications the server does not know are dropped
  }
  // Thanks to this line the query handlers may call Reply and Fail without testing isRequest.
  if (when == When::kSessionQuery && !r.isRequest) return;
  (this->*method->handle)(r);
}

// Only sets a flag; RunServer's callback reads it through Exited() after the message is handled
// and ends the loop.
void Server::OnExit(Request&) { exited_ = true; }

void Server::OnInitialize(Request& r) {
  if (initialized_) {
    if (r.isRequest) r.Fail(kInvalidRequest, "already initialized");
    return;
  }
  // Opens the session: from here on Dispatch lets the other methods through. It is never cleared,
  // which is how a second "initialize" is recognised.
  initialized_ = true;
  // The client's general.positionEncodings, looked at without copying.
  const json& p = *r.params;
  // Each level is tested for its type before the next is read. A client that sends something odd
  // here keeps the defaults and gets no error.
  const json* general = nullptr;
  if (p.is_object() && p.contains("capabilities") && p["capabilities"].is_object() &&
      p["capabilities"].contains("general"))
    general = &p["capabilities"]["general"];
  if (general != nullptr && general->is_object() && general->contains("positionEncodings") &&
      (*general)["positionEncodings"].is_array()) {
    // UTF-8 is taken wherever it stands in the list, even if the client prefers another encoding;
    // without it encoding_ keeps its initial value.
    for (const json& e : (*general)["positionEncodings"])
      if (e.is_string() && e.get_ref<const std::string&>() == "utf-8") encoding_ = Encoding::kUtf8;
  }
  if (p.is_object() && p.contains("initializationOptions"))
    valueHints_ = ValueHints(p["initializationOptions"], valueHints_);
  // textDocument.publishDiagnostics.relatedInformation: without it the
  // note goes into the diagnostic's message.
  const json* publish = &p;
  // Follows the path key by key; the pointer becomes null at the first missing step and stays so.
  for (const char* key : {"capabilities", "textDocument", "publishDiagnostics", "relatedInformation"})
    publish = publish != nullptr && publish->is_object() && publish->contains(key) ? &(*publish)[key] : nullptr;
  // Only a literal true counts; a missing value or one of another type switches the feature off.
  relatedInformation_ = publish != nullptr && publish->is_boolean() && publish->get<bool>();
  // textDocument.rename.prepareSupport: only then may the server say it
  // answers prepareRename.
  const json* prepare = &p;
  for (const char* key : {"capabilities", "textDocument", "rename", "prepareSupport"})
    prepare = prepare != nullptr && prepare->is_object() && prepare->contains(key)
                  ? &(*prepare)[key]
                  : nullptr;
  prepareRename_ = prepare != nullptr && prepare->is_boolean() && prepare->get<bool>();
  // What is promised here must agree with the handlers. positionEncoding tells the client the unit
  // in which all later positions are counted. Change kind 2 announces edits by range, which
  // OnDidChange applies. Semantic tokens refer to their types by index into the legend, so
  // reordering kTokenTypes changes what the sent numbers mean.
  json capabilities = {
      {"positionEncoding", encoding_ == Encoding::kUtf8 ? "utf-8" : "utf-16"},
      {"textDocumentSync",
       {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
      {"documentSymbolProvider", true},
      {"semanticTokensProvider",
       {{"legend", {{"tokenTypes", kTokenTypes}, {"tokenModifiers", kTokenModifiers}}},
        {"full", true},
        {"range", true}}},
      {"signatureHelpProvider",
       {{"triggerCharacters", {"(", ","}}, {"retriggerCharacters", {")"}}}},
      {"foldingRangeProvider", true},
      {"selectionRangeProvider", true},
      {"inlayHintProvider", true},
      {"definitionProvider", true},
      {"hoverProvider", true},
      {"completionProvider", json::object()},
      {"referencesProvider", true},
      {"documentHighlightProvider", true},
      {"renameProvider", prepareRename_ ? json{{"prepareProvider", true}} : json(true)},
      {"workspaceSymbolProvider", true},
      {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
  };
  r.Reply({{"capabilities", capabilities},
           {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}});
}

// From now on Dispatch refuses everything but "exit". The documents are kept; the process ends
// with "exit", not here.
void Server::OnShutdown(Request& r) {
  shutdown_ = true;
  if (r.isRequest) r.Reply(nullptr);
}

void Server::OnDidOpen(Request& r) {
  const json& item = Field(*r.params, "textDocument");
  std::string uri = StringField(item, "uri");
  // Creates the entry or reuses the existing one, so opening a URI twice replaces the text instead
  // of failing.
  Document& d = documents_[uri];
  d.text = StringField(item, "text");
  // A missing version counts as 0, but one that is present and no integer fails the message.
  d.version = item.contains("version") ? IntegerField(item, "version") : 0;
  Analyze(uri, d, *r.out);
}

// Works on copies and commits at the end: the changes are applied in order, each to the result of
// the one before, and only then is the document's text replaced, analysed anew and its diagnostics
// published.
void Server::OnDidChange(Request& r) {
  const json& p = *r.params;
  const json& item = Field(p, "textDocument");
  auto found = documents_.find(StringField(item, "uri"));
  // Edits to a document that is not open are ignored; there is no text to apply them to.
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
      // The editor is made at the first range edit, over the latest full text: `whole` if an
      // earlier change gave one, otherwise the document's own. A full text "abc" followed by
      // replacing its first character with "x" gives "xbc".
      if (!editor) editor.emplace(replaced ? whole : d.text, encoding_);
      editor->Replace(start, end, text);
      // Checked after each edit, so a batch that grows too long midway is refused even if a later
      // edit would shorten it. Returning here leaves d.text, its version and its analysis
      // untouched.
      if (editor->Size() > kMaxDocumentBytes) return TooLong(found->first, *r.out);
    } else {
      if (text.size() > kMaxDocumentBytes) return TooLong(found->first, *r.out);
      whole = std::move(text);
      replaced = true;
      // A full text makes the edits before it void; dropping the editor lets a later range edit
      // start from `whole`.
      editor.reset();
    }
  }
  // An editor still present holds range edits made after the last full text, so it takes
  // precedence over `whole`. With an empty list of changes neither branch runs and the text stays.
  if (editor) d.text = editor->Text();
  else if (replaced) d.text = std::move(whole);
  // Lenient, unlike didOpen: the text has already been replaced here, and a throw would skip the
  // Analyze call and leave the old analysis beside the new text.
  if (item.contains("version") && item["version"].is_number_integer()) d.version = IntegerField(item, "version");
  Analyze(found->first, d, *r.out);
}

void Server::OnDidSave(Request& r) {
  const json& p = *r.params;
  auto found = documents_.find(StringField(Field(p, "textDocument"), "uri"));
  if (found == documents_.end()) return;
  // The capabilities ask clients not to send the text on saving; if one does, it replaces the
  // stored text before the analysis.
  if (p.contains("text") && p["text"].is_string()) found->second.text = p["text"].get<std::string>();
  Analyze(found->first, found->second, *r.out);
}

void Server::OnDidClose(Request& r) {
  std::string uri = StringField(Field(*r.params, "textDocument"), "uri");
  // An empty list makes the client remove the diagnostics it still shows. It is sent only if the
  // document was open.
  if (documents_.erase(uri) != 0)
    r.out->push_back(Dump(Notification("textDocument/publishDiagnostics",
                                       {{"uri", uri}, {"diagnostics", json::array()}})));
}

// The common start of the query handlers. A missing "uri" throws BadParams, while a document that
// is not open gives null, which the handlers turn into an empty or null answer, not an error. The
// pointer refers into documents_ and holds until that entry is erased.
const Server::Document* Server::Queried(const Request& r, std::string& uri) const {
  uri = StringField(Field(*r.params, "textDocument"), "uri");
  auto found = documents_.find(uri);
  return found == documents_.end() ? nullptr : &found->second;
}

// Fills `lines` and `offset` only when the document is open, so callers have to test `doc` before
// they dereference `lines`. The position is read in either case: a malformed one is an error even
// for an unknown document.
Server::Located Server::AtPosition(const Request& r) const {
  Located at;
  at.doc = Queried(r, at.uri);
  const Position position = PositionField(*r.params, "position");
  if (at.doc != nullptr) {
    at.lines.emplace(at.doc->text, encoding_);
    at.offset = at.lines->ToOffset(position);
  }
  return at;
}

void Server::OnDocumentSymbol(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  if (doc == nullptr) return r.Reply(json::array());
  r.Reply(DocumentSymbols(doc->text, doc->analysis, LineIndex(doc->text, encoding_)));
}

// Settings that do not mention the option leave it as it was. The new value takes effect at the
// next inlayHint request.
void Server::OnDidChangeConfiguration(Request& r) {
  if (r.params->is_object() && r.params->contains("settings"))
    valueHints_ = ValueHints((*r.params)["settings"], valueHints_);
}

void Server::OnSemanticTokensFull(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  if (doc == nullptr) return r.Reply({{"data", json::array()}});
  r.Reply({{"data", EncodeTokens(doc->text, SemanticTokens(doc->text, doc->analysis), encoding_)}});
}

void Server::OnSemanticTokensRange(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  // Read before the null test, so bad parameters are reported whether or not the document is open.
  const json& range = Field(*r.params, "range");
  const Position start = PositionField(range, "start"), end = PositionField(range, "end");
  if (doc == nullptr) return r.Reply({{"data", json::array()}});
  const LineIndex lines(doc->text, encoding_);
  const std::vector<SemanticToken> tokens =
      SemanticTokens(doc->text, doc->analysis, lines.ToOffset(start), lines.ToOffset(end));
  r.Reply({{"data", EncodeTokens(doc->text, tokens, encoding_)}});
}

void Server::OnSignatureHelp(Request& r) {
  const Located at = AtPosition(r);
  if (at.doc == nullptr) return r.Reply(nullptr);
  const std::optional<SignatureHelp> help = SignatureAt(at.doc->text, at.doc->analysis, at.offset);
  if (!help) return r.Reply(nullptr);
  // A parameter by its place in the label, counted as positions are.
  const std::string_view label = help->label;
  json parameters = json::array();
  // The extents are byte offsets into the label; measuring the prefix up to each end converts them
  // to the session's units. In "f(a, b)" the parameter b lies at bytes 5 to 6 and is sent as [5,
  // 6]; a non-ASCII character before it would shift the numbers.
  for (const Extent& p : help->parameters)
    parameters.push_back({{"label",
                           {Units(label.substr(0, static_cast<std::size_t>(p.from)), encoding_),
                            Units(label.substr(0, static_cast<std::size_t>(p.end)), encoding_)}}});
  json signature = {{"label", help->label},
                    {"documentation", help->documentation},
                    {"parameters", std::move(parameters)},
                    {"activeParameter", help->active}};
  // The active parameter is given twice: clients that do not know the field inside the signature
  // read the outer one.
  r.Reply({{"signatures", json::array({std::move(signature)})},
           {"activeSignature", 0},
           {"activeParameter", help->active}});
}

void Server::OnFoldingRange(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  json list = json::array();
  if (doc == nullptr) return r.Reply(list);
  for (const Fold& fold :
       FoldingRanges(doc->text, doc->analysis, LineIndex(doc->text, encoding_))) {
    // Folds are whole lines, so no characters are sent. Only comments get a kind; other folds
    // leave it out.
    json range = {{"startLine", fold.startLine}, {"endLine", fold.endLine}};
    if (fold.comment) range["kind"] = "comment";
    list.push_back(std::move(range));
  }
  r.Reply(list);
}

void Server::OnSelectionRange(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  const json& positions = Field(*r.params, "positions");
  if (!positions.is_array()) throw BadParams{"positions"};
  std::vector<Position> at;
  // All positions are read before any work is done, so one bad entry fails the whole request.
  for (const json& p : positions)
    at.push_back(Position{IntegerField(p, "line"), IntegerField(p, "character")});
  json list = json::array();
  if (doc == nullptr) return r.Reply(list);
  // One index serves all positions. The answer has one entry per position in the order asked,
  // which is how the client matches them up.
  const LineIndex lines(doc->text, encoding_);
  for (const Position& p : at)
    list.push_back(SelectionJson(doc->text, encoding_,
                                 SelectionAt(doc->text, doc->analysis, lines.ToOffset(p))));
  r.Reply(list);
}

void Server::OnInlayHint(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  const json& range = Field(*r.params, "range");
  const Position start = PositionField(range, "start"), end = PositionField(range, "end");
  json list = json::array();
  if (doc == nullptr) return r.Reply(list);
  const LineIndex lines(doc->text, encoding_);
  constexpr int kParameterHint = 2;
  // Serves both as the lower bound for the hints and as the walker's starting point; the offset
  // and the position handed to the walker have to name the same place.
  const std::int64_t from = lines.ToOffset(start);
  // The hints come in the order of the text: their positions in one walk.
  PositionWalker walker(doc->text, encoding_, from, lines.ToPosition(from));
  for (const InlayHint& hint :
       InlayHints(doc->text, doc->analysis, from, lines.ToOffset(end), valueHints_)) {
    json item = {{"position", ToJson(walker.To(hint.offset))},
                 {"label", hint.label},
                 {"tooltip", hint.tooltip}};
    if (hint.parameter) item["kind"] = kParameterHint;
    // A parameter hint gets its gap on the right, towards the text after it; the other hints get
    // it on the left.
    item[hint.parameter ? "paddingRight" : "paddingLeft"] = true;
    list.push_back(std::move(item));
  }
  r.Reply(list);
}

void Server::OnDefinition(Request& r) {
  const Located at = AtPosition(r);
  if (at.doc == nullptr) return r.Reply(nullptr);
  r.Reply(Definition(at.uri, at.doc->text, at.doc->analysis, *at.lines, at.offset));
}

void Server::OnHover(Request& r) {
  const Located at = AtPosition(r);
  if (at.doc == nullptr) return r.Reply(nullptr);
  r.Reply(Hover(at.doc->text, at.doc->analysis, *at.lines, at.offset));
}

void Server::OnCompletion(Request& r) {
  const Located at = AtPosition(r);
  // The reserved words need no analysis, so they are offered even for a document that is not open.
  if (at.doc == nullptr) return r.Reply(Completion(nullptr, 0));
  r.Reply(Completion(&at.doc->analysis, at.offset));
}

namespace {

// A declaration is neither a read nor a write: the protocol's plain text.
int HighlightKind(Access access) {
  constexpr int kText = 1, kRead = 2, kWrite = 3;
  return access == Access::kRead ? kRead : access == Access::kWrite ? kWrite : kText;
}

// The same mapping as in DocumentSymbols, where it is interwoven with the detail text; a change to
// one belongs in the other. Intrinsics, externals and forward routines all count as functions.
int SymbolKind(const Declaration& d) {
  if (IsVariableKind(d.kind)) return d.array ? kSymbolArray : kSymbolVariable;
  return d.kind == NameKind::kConstant ? kSymbolConstant : kSymbolFunction;
}

}  // namespace

void Server::OnReferences(Request& r) {
  const Located at = AtPosition(r);
  // context.includeDeclaration; a client that leaves it out gets them all.
  bool declarations = true;
  // Params are known to be an object here, since AtPosition would have thrown otherwise.
  if (r.params->contains("context")) {
    const json& context = (*r.params)["context"];
    if (context.is_object() && context.contains("includeDeclaration")) {
      if (!context["includeDeclaration"].is_boolean())
        throw BadParams{"includeDeclaration is not a boolean"};
      declarations = context["includeDeclaration"].get<bool>();
    }
  }
  if (at.doc == nullptr) return r.Reply(nullptr);
  const Occurrences found = OccurrencesAt(at.doc->text, at.doc->analysis, at.offset);
  // Null says that there is no known name at the position. An empty array is a different answer:
  // the name was found, but its declarations were its only places and the client excluded them.
  if (found.declaration < 0) return r.Reply(nullptr);
  json list = json::array();
  for (const Place& place : found.places)
    if (declarations || place.access != Access::kDeclaration)
      list.push_back({{"uri", at.uri}, {"range", RangeJson(*at.lines, place.from, place.to)}});
  r.Reply(std::move(list));
}

// The same lookup as OnReferences, but declarations are always included and each place tells how
// it is accessed. No URI is sent, as highlights concern the asked document only.
void Server::OnDocumentHighlight(Request& r) {
  const Located at = AtPosition(r);
  if (at.doc == nullptr) return r.Reply(nullptr);
  const Occurrences found = OccurrencesAt(at.doc->text, at.doc->analysis, at.offset);
  if (found.declaration < 0) return r.Reply(nullptr);
  json list = json::array();
  for (const Place& place : found.places)
    list.push_back({{"range", RangeJson(*at.lines, place.from, place.to)},
                    {"kind", HighlightKind(place.access)}});
  r.Reply(std::move(list));
}

void Server::OnPrepareRename(Request& r) {
  const Located at = AtPosition(r);
  if (at.doc == nullptr) return r.Reply(nullptr);
  const RenameTarget target = RenameTargetAt(at.doc->text, at.doc->analysis, *at.lines, at.offset);
  // The refusal is tested before the declaration index: it carries a reason to show to the user,
  // whereas null only says that there is nothing to rename here.
  if (!target.refusal.empty()) return r.Fail(kRequestFailed, target.refusal);
  if (target.declaration < 0) return r.Reply(nullptr);
  // Cut from the text and not taken from the declaration, so the user starts from the spelling
  // under the cursor.
  const std::string written = at.doc->text.substr(
      static_cast<std::size_t>(target.from), static_cast<std::size_t>(target.to - target.from));
  r.Reply({{"range", RangeJson(*at.lines, target.from, target.to)}, {"placeholder", written}});
}

void Server::OnRename(Request& r) {
  const Located at = AtPosition(r);
  const std::string newName = StringField(*r.params, "newName");
  if (at.doc == nullptr) return r.Reply(nullptr);
  const RenameResult renamed =
      Rename(at.doc->text, at.doc->analysis, *at.lines, at.offset, newName);
  // All or nothing: a refusal is sent without any edits, so the client never receives part of a
  // rename.
  if (!renamed.refusal.empty()) return r.Fail(kRequestFailed, renamed.refusal);
  json edits = json::array();
  // The ranges all refer to the text as it is now. The protocol applies the edits of one document
  // as a set, so earlier ones do not shift later ones.
  for (const TextEdit& e : renamed.edits)
    edits.push_back({{"range", RangeJson(*at.lines, e.from, e.to)}, {"newText", e.text}});
  json changes = json::object();
  changes[at.uri] = std::move(edits);
  r.Reply({{"changes", std::move(changes)}});
}

// Searches the open documents only. A missing query counts as an empty one, but a query that is
// not a string is an error.
void Server::OnWorkspaceSymbol(Request& r) {
  const std::string query = r.params->contains("query") ? StringField(*r.params, "query") : "";
  json list = json::array();
  for (const auto& [uri, doc] : documents_) {
    const LineIndex lines(doc.text, encoding_);
    for (const int i : DeclarationsMatching(doc.analysis, query)) {
      const Declaration& d = doc.analysis.declarations[static_cast<std::size_t>(i)];
      const std::int64_t at = Target(d);
      json symbol = {
          {"name", d.name},
          {"kind", SymbolKind(d)},
          {"location", {{"uri", uri}, {"range", RangeJson(lines, at, TokenEnd(doc.text, at))}}}};
      // Names the enclosing declaration; a top-level one has parent -1 and gets no container.
      if (d.parent >= 0)
        symbol["containerName"] =
            doc.analysis.declarations[static_cast<std::size_t>(d.parent)].name;
      list.push_back(std::move(symbol));
    }
  }
  r.Reply(std::move(list));
}

// The quick fixes of the document's compile error, when the range asked
// about touches the error's diagnostic and the client takes quick fixes.
void Server::OnCodeAction(Request& r) {
  std::string uri;
  const Document* doc = Queried(r, uri);
  const json& range = Field(*r.params, "range");
  const Position start = PositionField(range, "start"), end = PositionField(range, "end");
  json actions = json::array();
  // Fixes are offered for a compile error alone; warnings and run-time findings leave errorNumber
  // at 0 and end here.
  if (doc == nullptr || doc->analysis.errorNumber == 0) return r.Reply(actions);
  // A client that sends no "only" list takes any kind. With a list, one matching entry is enough,
  // and an empty list matches nothing.
  const json* context = r.params->contains("context") ? &(*r.params)["context"] : nullptr;
  if (context != nullptr && context->is_object() && context->contains("only") &&
      (*context)["only"].is_array()) {
    bool wanted = false;
    for (const json& kind : (*context)["only"])
      wanted = wanted || kind == "quickfix" || kind == "";  // a kind, or a kind's parent
    if (!wanted) return r.Reply(actions);
  }
  const LineIndex lines(doc->text, encoding_);
  const std::vector<Diagnostic> diagnostics = Diagnostics(doc->text, doc->analysis);
  // Relies on Diagnostics to list the compile error first, and to return at least one entry when
  // errorNumber is not 0.
  const Diagnostic& error = diagnostics.front();
  // Both ends count as touching: for an error from 10 to 14, a cursor at 10 or 14 gets the fixes,
  // one at 9 or 15 does not.
  if (lines.ToOffset(start) > error.to || lines.ToOffset(end) < error.from) return r.Reply(actions);
  // Repeats the diagnostic as Analyze published it, so the client can tie the action to it. Range,
  // severity, code and message have to stay in step with that method.
  const json diagnostic = {{"range", RangeJson(lines, error.from, error.to)},
                           {"severity", error.severity},
                           {"source", "kova"},
                           {"code", error.errorNumber},
                           {"message", error.Message(!relatedInformation_)}};
  for (const Fix& fix : Fixes(doc->text, doc->analysis)) {
    json edits = json::array();
    // An insertion is an edit whose range is empty, with start and end at the same offset.
    for (const Insertion& insertion : fix.edits)
      edits.push_back({{"range", RangeJson(lines, insertion.offset, insertion.offset)},
                       {"newText", insertion.text}});
    // isPreferred is worked out before the push, so it is true for the first fix only.
    actions.push_back({{"title", fix.title},
                       {"kind", "quickfix"},
                       {"diagnostics", json::array({diagnostic})},
                       {"isPreferred", actions.empty()},
                       {"edit", {{"changes", {{uri, std::move(edits)}}}}}});
  }
  r.Reply(actions);
}

// A notification, because didChange has no answer that could carry an error. Type 1 is the
// protocol's error level, and the shift turns bytes into whole MiB, so 4194304 reads as 4.
void Server::TooLong(const std::string& uri, std::vector<std::string>& out) {
  out.push_back(Dump(Notification(
      "window/showMessage",
      {{"type", 1},
       {"message", "kova-lsp: the edit would make " + uri + " longer than " +
                       std::to_string(kMaxDocumentBytes >> 20) +
                       " MiB; it is not applied, and the document stays as it was before it"}})));
}

// Has to run after each change to d.text: it renews the stored analysis that the queries read,
// then publishes the diagnostics. The list is sent even when empty, because it replaces the
// client's previous one and so clears errors that are gone.
void Server::Analyze(const std::string& uri, Document& d, std::vector<std::string>& out) {
  // The qualification is needed: inside the class the plain name finds this member, not the free
  // function.
  d.analysis = lsp::Analyze(d.text);
  const Analysis& a = d.analysis;
  json list = json::array();
  const std::vector<Diagnostic> diagnostics = Diagnostics(d.text, a);
  if (!diagnostics.empty()) {
    const LineIndex lines(d.text, encoding_);
    for (const Diagnostic& found : diagnostics) {
      const json range = RangeJson(lines, found.from, found.to);
      json diagnostic = {{"range", range}, {"severity", found.severity}, {"source", "kova"}};
      // The code tells the three sorts apart: a number for a compile error, the warning's name for
      // a warning, and text such as "run-time 5" for a run-time error.
      if (found.errorNumber != 0) diagnostic["code"] = found.errorNumber;
      else if (!found.warning.empty()) diagnostic["code"] = std::string(found.warning);
      else diagnostic["code"] = "run-time " + std::to_string(found.runError);
      // The note as a related place where the client shows one, in the
      // message where it does not.
      const bool related = found.note && relatedInformation_;
      if (related)
        diagnostic["relatedInformation"] = json::array(
            {{{"location", {{"uri", uri}, {"range", range}}}, {"message", *found.note}}});
      // The note is asked for in the message exactly when it was not attached above, so it does
      // not appear twice.
      diagnostic["message"] = found.Message(!related);
      list.push_back(std::move(diagnostic));
    }
  }
  // The version lets a client discard diagnostics that were computed for a text it has since
  // changed.
  out.push_back(Dump(Notification("textDocument/publishDiagnostics",
                                  {{"uri", uri}, {"version", d.version}, {"diagnostics", list}})));
}

int RunServer(int in, int out) {
  Server server;
  // The callback gets one item at a time and appends what is to be sent to `answers`; returning
  // false, once "exit" has been handled, asks the loop to stop.
  LoopEnd end = RunMessageLoop(in, out, [&](const MessageReader::Item& item, std::vector<std::string>& answers) {
    if (item.kind == MessageReader::Kind::kError) server.FramingError(item.text, answers);
    else server.Handle(item.text, answers);
    return !server.Exited();
  });
  // A failed write gives 1 whatever state the session was in; for any other end the server decides
  // the status.
  return end == LoopEnd::kWriteFailed ? 1 : server.ExitStatus();
}

}  // namespace kova::lsp
