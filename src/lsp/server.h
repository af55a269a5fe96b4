// The language server: answers the protocol's messages about KOVA documents.
// It holds the open documents, compiles each one in memory whenever it
// changes and answers from that compilation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/text.h"

namespace kova::lsp {

inline constexpr const char* kServerName = "kova-lsp";
inline constexpr const char* kServerVersion = "1.0";

class Server {
 public:
  // Handles one message body; the messages to send back are appended to
  // `out` as bodies, in order.
  void Handle(std::string_view body, std::vector<std::string>& out);
  // A framing error of the input: answered like unparsable JSON.
  void FramingError(std::string_view what, std::vector<std::string>& out);
  bool Exited() const { return exited_; }
  // The status for the process: 0 after "shutdown" then "exit", else 1.
  int ExitStatus() const { return shutdown_ ? 0 : 1; }

 private:
  struct Document {
    std::string text;
    long long version = 0;
    Analysis analysis;
  };
  class Request;
  // A method the server knows: its name, its handler, and when it is
  // handled (the table is in server.cpp).
  struct Method;
  static const Method* FindMethod(std::string_view name);

  // Hands the request to its method's handler, or answers that it cannot
  // be handled now (before "initialize", after "shutdown") or at all.
  void Dispatch(Request& request);
  // One handler for each method.
  void OnExit(Request& request);
  void OnInitialize(Request& request);
  void OnShutdown(Request& request);
  void OnDidOpen(Request& request);
  void OnDidChange(Request& request);
  void OnDidSave(Request& request);
  void OnDidClose(Request& request);
  void OnDidChangeConfiguration(Request& request);
  void OnSemanticTokensFull(Request& request);
  void OnSemanticTokensRange(Request& request);
  void OnSignatureHelp(Request& request);
  void OnFoldingRange(Request& request);
  void OnSelectionRange(Request& request);
  void OnInlayHint(Request& request);
  void OnDocumentSymbol(Request& request);
  void OnDefinition(Request& request);
  void OnHover(Request& request);
  void OnCompletion(Request& request);
  void OnReferences(Request& request);
  void OnDocumentHighlight(Request& request);
  void OnPrepareRename(Request& request);
  void OnRename(Request& request);
  void OnWorkspaceSymbol(Request& request);
  void OnCodeAction(Request& request);
  // The document a query names (its URI into `uri`), or null when it is
  // not open.
  const Document* Queried(const Request& request, std::string& uri) const;
  // A query about a position in a document: the document as Queried gives
  // it and, when it is open, its lines and the position's offset there.
  // Both parameters are read, and refused when wrong, before any other.
  struct Located {
    std::string uri;
    const Document* doc = nullptr;
    std::optional<LineIndex> lines;
    std::int64_t offset = 0;
  };
  Located AtPosition(const Request& request) const;
  void Analyze(const std::string& uri, Document& document, std::vector<std::string>& out);
  // A change refused for the document's size; the document is left as it was.
  void TooLong(const std::string& uri, std::vector<std::string>& out);

  std::map<std::string, Document> documents_;
  Encoding encoding_ = Encoding::kUtf16;
  bool valueHints_ =
      false;  // kova.inlayHints.constantValues: the values of constants and directives
  bool relatedInformation_ = false;  // the client takes a diagnostic's related places
  bool prepareRename_ = false;       // the client asks whether a rename can be made first
  bool initialized_ = false;
  bool shutdown_ = false;
  bool exited_ = false;
};

// Reads framed messages from `in` and writes the answers to `out` until
// "exit" or the end of the input; returns the process status.
int RunServer(int in, int out);

}  // namespace kova::lsp
