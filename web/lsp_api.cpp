// The language server's analysis for the page: the diagnostics it publishes
// and what its hover says, from the same functions (lsp/answers.h). A text
// is analysed once into a document the page holds by its address and
// closes; the answers are text in the document, copied out by the script.
//
// Places are the protocol's: a line from 0 and a character counted in
// UTF-16 units, which is how the editor counts a line's characters. The
// answers' fields are split by the unit separator (31) and the records by
// the record separator (30), which the compiler's messages never hold.
#include <emscripten/emscripten.h>

#include <string>
#include <string_view>

#include "lsp/analysis.h"
#include "lsp/answers.h"
#include "lsp/text.h"

namespace {

constexpr char kField = '\x1F';
constexpr char kRecord = '\x1E';

struct Document {
  Document(const char* source, int length)
      : text(source, static_cast<std::size_t>(length < 0 ? 0 : length)),
        analysis(kova::lsp::Analyze(text)),
        lines(text, kova::lsp::Encoding::kUtf16) {}
  const std::string text;
  const kova::lsp::Analysis analysis;
  const kova::lsp::LineIndex lines;  // over `text`, which stays put
  std::string answer;                // the last call's
};

void AddPlace(std::string& out, const kova::lsp::LineIndex& lines, std::int64_t offset) {
  const kova::lsp::Position p = lines.ToPosition(offset);
  out += std::to_string(p.line) + kField + std::to_string(p.character) + kField;
}

}  // namespace

extern "C" {

// Whether the module has the analysis (the page asks before it uses it).
EMSCRIPTEN_KEEPALIVE int kova_analysis_available() { return 1; }

// Compiles the source in memory as the language server does; the page
// closes the document when it has a newer one.
EMSCRIPTEN_KEEPALIVE Document* kova_analysis_open(const char* source, int length) {
  return new Document(source, length);
}

EMSCRIPTEN_KEEPALIVE void kova_analysis_close(Document* d) { delete d; }

// The diagnostics, one record each: from line, from character, to line, to
// character, severity, code (the error's number, "run-time N" or none), and the
// message as a client without related places shows it (the note in it).
EMSCRIPTEN_KEEPALIVE const char* kova_analysis_diagnostics(Document* d) {
  d->answer.clear();
  for (const kova::lsp::Diagnostic& found : kova::lsp::Diagnostics(d->text, d->analysis)) {
    AddPlace(d->answer, d->lines, found.from);
    AddPlace(d->answer, d->lines, found.to);
    d->answer += std::to_string(found.severity) + kField;
    if (found.errorNumber != 0) d->answer += std::to_string(found.errorNumber);
    else if (found.runError != 0) d->answer += "run-time " + std::to_string(found.runError);
    d->answer += kField + found.Message(true) + kRecord;
  }
  return d->answer.data();
}

// The hover at LINE:CHARACTER: from line, from character, to line, to
// character (-1 each when it names no extent) and the markdown; empty when
// the server would answer none.
EMSCRIPTEN_KEEPALIVE const char* kova_analysis_hover(Document* d, int line, int character) {
  d->answer.clear();
  const std::int64_t offset = d->lines.ToOffset(kova::lsp::Position{line, character});
  if (const auto hover = kova::lsp::HoverAt(d->text, d->analysis, d->lines, offset)) {
    if (hover->from >= 0) {
      AddPlace(d->answer, d->lines, hover->from);
      AddPlace(d->answer, d->lines, hover->to);
    } else {
      for (int k = 0; k < 4; ++k) d->answer += std::string("-1") + kField;
    }
    d->answer += hover->markdown;
  }
  return d->answer.data();
}

EMSCRIPTEN_KEEPALIVE int kova_analysis_answer_size(Document* d) {
  return static_cast<int>(d->answer.size());
}

}  // extern "C"
