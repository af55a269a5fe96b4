// Semantic tokens, signature help, folding and selection ranges and inlay
// hints, from the names and the shape the compiler told.
#include "lsp/presentation.h"

#include <algorithm>
#include <unordered_map>

#include "lsp/answers.h"

namespace kova::lsp {

namespace {

// Answers an editor's questions about one compiled program by turning the compiler's records
// (declarations, references, calls, constructs, strings and comments) into ranges and labels. The
// functions read the text and the Analysis without changing them and keep nothing between calls.
// Offsets are byte offsets into the text until a result needs lines. SemanticTokens sorts its
// tokens by offset, and EncodeTokens relies on that order, because the PositionWalker it uses
// moves forward only. Calls gathers the call parts for SignatureAt, while InlayHints reads the
// parts directly. FirstOnLine decides for FoldingRanges which closing lines stay visible.
std::size_t Index(std::int64_t offset) { return static_cast<std::size_t>(offset); }

struct Kind {
  TokenType type = TokenType::kVariable;
  unsigned modifiers = 0;
};

// IsParameter is asked for the two variable kinds alone, and the array bit goes on parameters and
// variables alike. A kind with no case of its own, kFrameless among them, falls to the default and
// shows as a function, so a new NameKind that is no routine needs a case here.
Kind KindOf(const Declaration& d, const Analysis& a) {
  switch (d.kind) {
    case NameKind::kCharVariable:
    case NameKind::kIntegerVariable:
      return {IsParameter(d, a) ? TokenType::kParameter : TokenType::kVariable,
              d.array ? kModArray : 0u};
    case NameKind::kConstant:
      return {TokenType::kEnumMember, kModReadonly};
    case NameKind::kIntrinsic:
      return {TokenType::kMacro, kModDefaultLibrary};
    case NameKind::kExternal:
      return {TokenType::kMacro, 0};
    default:
      return {TokenType::kFunction, 0};
  }
}

bool IsLineEnd(char ch) { return ch == '\r' || ch == '\n'; }

// Blank to the compiler and not a line end.
bool IsBlank(char ch) {
  return static_cast<unsigned char>(ch) <= ' ' && !IsLineEnd(ch) && ch != 26;
}

// Whether the token at `offset` stands first on its line, after blanks
// only. Each line's first token is found once.
class FirstOnLine {
 public:
  // Holds a reference to the LineIndex and a view of the text, so both must outlive this object.
  FirstOnLine(std::string_view text, const LineIndex& lines)
      : text_(text), lines_(lines), first_(lines.LineCount(), -1) {}
  bool operator()(std::int64_t offset) {
    const SourcePosition place = lines_.Place(offset);
    // The line number counts from 1 and the vector from 0. This is a reference into the cache, so
    // what is stored through it answers later questions about the same line.
    std::int64_t& first = first_[static_cast<std::size_t>(place.line - 1)];
    if (first < 0) {
      // Going back by column - 1 reaches the start of the line. The scan over blanks stops at
      // `offset` at the latest, so `offset` must be the start of a token: asking about a blank
      // would store that blank as the line's first token.
      first = offset - (place.column - 1);
      while (first < offset && IsBlank(text_[Index(first)])) ++first;
    }
    return first == offset;
  }
  // The first token of the line of `offset`, when it stands before it.
  std::int64_t Of(std::int64_t offset) {
    (void)(*this)(offset);
    // The call above has filled the line's entry, so -1 is not returned here.
    return first_[static_cast<std::size_t>(lines_.Place(offset).line - 1)];
  }

 private:
  std::string_view text_;
  const LineIndex& lines_;
  std::vector<std::int64_t> first_;  // of each line, -1 until asked for
};

// The calls of the program, each by its "(": its routine, its ","s and its
// ")", as far as they were read.
struct CallSite {
  std::int64_t open = 0;
  std::int64_t close = kNowhere;  // never read: the source broke off inside
  int declaration = 0;
  std::vector<std::int64_t> commas;
};

// Parts of nested calls may come interleaved, so each part finds its call by the offset of the
// routine's name. In Max(A, Min(B, C)) the last comma carries Min's name offset and is filed with
// Min, not with Max. The calls come out in the order their opening parts were recorded.
std::vector<CallSite> Calls(const Analysis& a) {
  std::vector<CallSite> calls;
  std::unordered_map<std::int64_t, std::size_t> byName;  // a call is known by its name's offset
  for (const CallPart& part : a.shape.calls) {
    if (part.index == 0 && !part.closing) {
      // The map holds an index and not a pointer, since push_back may move the calls already
      // stored.
      byName[part.nameOffset] = calls.size();
      calls.push_back(CallSite{part.offset, kNowhere, part.declaration, {}});
      continue;
    }
    const auto found = byName.find(part.nameOffset);
    // A comma or ")" whose opening part was not recorded has no call to join.
    if (found == byName.end()) continue;
    CallSite& call = calls[found->second];
    if (part.closing) call.close = part.offset;
    else call.commas.push_back(part.offset);
  }
  return calls;
}

// A negative `params` means no count is known, and the text then ends after the routine's kind. A
// library routine is shown by its value less 64, so a value of 70 reads "library routine 6". A
// declaration whose `procedure` is not set reads as forward, for example "forward procedure, 1
// parameter".
std::string RoutineText(const Declaration& d) {
  const std::string params = d.params < 0 ? ""
                                          : ", " + std::to_string(d.params) +
                                                (d.params == 1 ? " parameter" : " parameters");
  switch (d.kind) {
    case NameKind::kIntrinsic:
      return "library routine " + std::to_string(d.value - 64) + params;
    case NameKind::kExternal:
      return "external routine " + std::to_string(d.value) + params;
    case NameKind::kFrameless:
      return "procedure without a frame: it takes no arguments";
    default:
      return std::string(d.procedure ? "" : "forward ") + (d.function ? "function" : "procedure") +
             params;
  }
}

}  // namespace

Position PositionWalker::To(std::int64_t offset) {
  // An offset past the text gives the position of its end.
  const auto end = std::min<std::int64_t>(offset, static_cast<std::int64_t>(text_.size()));
  while (at_ < end) {
    const char ch = text_[Index(at_)];
    if (IsLineEnd(ch)) {
      const bool crlf = ch == '\r' && at_ + 1 < static_cast<std::int64_t>(text_.size()) &&
                        text_[Index(at_ + 1)] == '\n';
      // Between the CR and the LF is the end of the line, as LineIndex has it.
      if (crlf && at_ + 1 == end) break;
      // CR LF is passed in one step, so the pair counts as one line. When the walk has to stop
      // between the two, the break above leaves it on the CR, and the next call still sees the
      // whole pair.
      at_ += crlf ? 2 : 1;
      position_ = Position{position_.line + 1, 0};
      continue;
    }
    const auto byte = static_cast<unsigned char>(ch);
    // In UTF-8 each byte is a unit. Otherwise the units are those of UTF-16: continuation bytes
    // (10xxxxxx) add nothing, a lead byte adds 1, and a lead byte from 0xF0 up adds 2 for a
    // surrogate pair. The bytes C3 A9 thus make one unit, and F0 9F 98 80 makes two.
    if (encoding_ == Encoding::kUtf8) position_.character += 1;
    else if ((byte & 0xC0) != 0x80) position_.character += byte >= 0xF0 ? 2 : 1;
    ++at_;
  }
  return position_;
}

// Counts as PositionWalker::To does within a line, so a token's length and its start agree. The
// two must change together.
std::int64_t Units(std::string_view bytes, Encoding encoding) {
  if (encoding == Encoding::kUtf8) return static_cast<std::int64_t>(bytes.size());
  std::int64_t units = 0;
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::int64_t TokenExtentEnd(std::string_view text, const Analysis& a, std::int64_t offset) {
  const std::vector<Extent>& strings = a.shape.strings;
  // The binary search needs the strings in order of their start. Only an offset exactly at a
  // string's start finds it; one inside a string goes to TokenEnd.
  const auto it = std::lower_bound(strings.begin(), strings.end(), offset,
                                   [](const Extent& e, std::int64_t at) { return e.from < at; });
  if (it != strings.end() && it->from == offset) return it->end;
  return TokenEnd(text, offset);
}

std::vector<SemanticToken> SemanticTokens(std::string_view text, const Analysis& a,
                                          std::int64_t from, std::int64_t to) {
  // One kind for each declaration, at the same index, so that a reference finds its kind by its
  // declaration number.
  std::vector<Kind> kinds;
  kinds.reserve(a.declarations.size());
  for (const Declaration& d : a.declarations) kinds.push_back(KindOf(d, a));
  std::vector<SemanticToken> tokens;
  tokens.reserve(a.declarations.size() + a.references.size() + a.shape.strings.size());
  const auto add = [&](std::int64_t at, std::int64_t end, Kind kind) {
    // An overlap is enough: with the range [10, 20), a token from 8 to 12 is kept whole and one
    // from 4 to 10 is left out.
    if (at < to && end > from) tokens.push_back(SemanticToken{at, end, kind.type, kind.modifiers});
  };
  // Declarations first: the definition of a forward declaration's routine
  // is also a use of its name, and keeps the declaration's mark.
  for (std::size_t i = 0; i < a.declarations.size(); ++i) {
    const Declaration& d = a.declarations[i];
    const Kind declared{kinds[i].type, kinds[i].modifiers | kModDeclaration};
    add(d.nameOffset, d.nameEnd, declared);
    if (d.bodyOffset >= 0 && d.bodyOffset != d.nameOffset)
      add(d.bodyOffset, TokenEnd(text, d.bodyOffset), declared);
  }
  for (const Reference& r : a.references)
    add(r.offset, TokenEnd(text, r.offset), kinds[static_cast<std::size_t>(r.declaration)]);
  for (const Extent& s : a.shape.strings) add(s.from, s.end, Kind{TokenType::kString, 0});
  // The sort must be stable: tokens that start at the same offset stay in the order they were
  // added, and unique keeps the first of them, which is how the declaration's mark wins over the
  // use.
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const SemanticToken& x, const SemanticToken& y) { return x.from < y.from; });
  tokens.erase(
      std::unique(tokens.begin(), tokens.end(),
                  [](const SemanticToken& x, const SemanticToken& y) { return x.from == y.from; }),
      tokens.end());
  return tokens;
}

std::vector<std::uint32_t> EncodeTokens(std::string_view text,
                                        const std::vector<SemanticToken>& tokens,
                                        Encoding encoding) {
  // The walker can't go back, so the tokens must come in source order.
  PositionWalker walker(text, encoding);
  std::vector<std::uint32_t> data;
  data.reserve(tokens.size() * 5);
  Position previous;
  const auto size = static_cast<std::int64_t>(text.size());
  for (const SemanticToken& token : tokens) {
    std::int64_t piece = token.from;
    const std::int64_t end = std::min(token.end, size);
    while (piece < end) {
      std::int64_t stop = piece;
      while (stop < end && !IsLineEnd(text[Index(stop)])) ++stop;
      // An empty line inside a string yields no token. `previous` then stays where it was, so the
      // next piece's line difference counts the empty line too.
      if (stop > piece) {
        const Position at = walker.To(piece);
        const std::int64_t line = at.line - previous.line;
        const std::int64_t start = line == 0 ? at.character - previous.character : at.character;
        for (std::int64_t n :
             {line, start, Units(text.substr(Index(piece), Index(stop - piece)), encoding),
              static_cast<std::int64_t>(token.type), static_cast<std::int64_t>(token.modifiers)})
          data.push_back(static_cast<std::uint32_t>(n));
        previous = at;
      }
      // Past the line end, CR LF as one.
      piece = stop;
      if (piece < end && text[Index(piece)] == '\r') ++piece;
      if (piece < end && text[Index(piece)] == '\n') ++piece;
    }
  }
  return data;
}

std::optional<SignatureHelp> SignatureAt(std::string_view text, const Analysis& a,
                                         std::int64_t offset) {
  (void)text;
  if (offset > a.stop) return std::nullopt;
  const CallSite* inner = nullptr;
  const std::vector<CallSite> calls = Calls(a);
  // With "(" at 3 and ")" at 8 the offsets 4 to 8 are inside: just after the "(" up to just before
  // the ")". Of the calls that hold the cursor, the one opened last is the innermost.
  for (const CallSite& call : calls)
    if (call.open < offset && offset <= call.close && (inner == nullptr || call.open > inner->open))
      inner = &call;
  if (inner == nullptr) return std::nullopt;
  const Declaration& d = a.declarations[static_cast<std::size_t>(inner->declaration)];
  SignatureHelp help;
  help.declaration = inner->declaration;
  help.label = d.name;
  if (d.params >= 0) {
    help.label += "(" + d.paramText + ")";
    // HeadingNames gives offsets into the heading's text, and the label puts the name and "("
    // before it. For "Max(A, B)" the shift is 4, so A moves from 0 to 4 and B from 3 to 7.
    const auto shift = static_cast<std::int64_t>(d.name.size()) + 1;
    for (const Extent& name : HeadingNames(d.paramText))
      help.parameters.push_back(Extent{name.from + shift, name.end + shift});
  }
  // Only this call's own commas are here, so those of a call nested in an argument don't count.
  // With a comma at 5, a cursor at 5 is still in argument 0 and one at 6 is in argument 1.
  for (std::int64_t comma : inner->commas)
    if (comma < offset) ++help.active;
  help.documentation = RoutineText(d);
  return help;
}

std::vector<Fold> FoldingRanges(std::string_view text, const Analysis& a, const LineIndex& lines) {
  const auto line = [&](std::int64_t offset) {
    return static_cast<std::int64_t>(lines.Place(offset).line) - 1;
  };
  std::vector<Fold> folds;
  const auto add = [&](std::int64_t from, std::int64_t last, bool dropLast, bool comment) {
    const std::int64_t start = line(from);
    const std::int64_t end = line(last) - (dropLast ? 1 : 0);
    if (end > start) folds.push_back(Fold{start, end, comment});
  };
  FirstOnLine firstOnLine(text, lines);
  std::vector<std::int64_t> listEnds;  // the "end" or "]" of each list
  for (const Span& s : a.shape.constructs) {
    if (s.what == Construct::kList) listEnds.push_back(s.lastToken);
    if (s.what == Construct::kList || s.what == Construct::kCase || s.what == Construct::kCaseArm)
      add(s.from, s.lastToken, firstOnLine(s.lastToken), false);
  }
  // The binary search below needs them sorted, and the loop above must have gathered them all
  // before the routines are looked at.
  std::sort(listEnds.begin(), listEnds.end());
  for (const Declaration& d : a.declarations) {
    if (!d.procedure || d.endOffset < 0) continue;
    // Its ";" stays in sight where its line begins with it or with the
    // "end" of the routine's statement.
    const std::int64_t semicolon = d.endOffset - 1;
    const std::int64_t first = firstOnLine.Of(semicolon);
    add(d.keywordOffset, semicolon,
        first == semicolon || std::binary_search(listEnds.begin(), listEnds.end(), first), false);
  }
  // Comments that stand first on lines that follow one another.
  std::int64_t runStart = -1, runEnd = -1;
  for (const Extent& comment : a.shape.comments) {
    if (!firstOnLine(comment.from)) continue;
    const std::int64_t at = line(comment.from);
    if (runStart >= 0 && at == runEnd + 1) {
      runEnd = at;
      continue;
    }
    if (runEnd > runStart) folds.push_back(Fold{runStart, runEnd, true});
    runStart = runEnd = at;
  }
  if (runEnd > runStart) folds.push_back(Fold{runStart, runEnd, true});
  // For equal start lines the later end comes first, so that unique, which keeps the first of
  // equals, leaves the widest fold.
  std::sort(folds.begin(), folds.end(), [](const Fold& x, const Fold& y) {
    return x.startLine != y.startLine ? x.startLine < y.startLine : x.endLine > y.endLine;
  });
  folds.erase(std::unique(folds.begin(), folds.end(),
                          [](const Fold& x, const Fold& y) { return x.startLine == y.startLine; }),
              folds.end());
  return folds;
}

std::vector<Extent> SelectionAt(std::string_view text, const Analysis& a, std::int64_t offset) {
  const auto size = static_cast<std::int64_t>(text.size());
  offset = std::clamp<std::int64_t>(offset, 0, size);
  std::vector<Extent> spans;
  // Past the point where the compiler stopped no span is gathered, and the answer is the whole
  // text alone.
  if (offset <= a.stop) {
    std::int64_t start = 0;
    if (DeclarationAt(text, a, offset, start) >= 0)
      spans.push_back(Extent{start, TokenEnd(text, start)});
    for (const std::vector<Extent>* list : {&a.shape.strings, &a.shape.comments})
      for (const Extent& e : *list)
        if (e.from <= offset && offset <= e.end) spans.push_back(e);
    for (const Span& s : a.shape.constructs) {
      // A construct records where its last token starts, so the token's own extent is added. For a
      // string that is up to its closing quote.
      const std::int64_t end = TokenExtentEnd(text, a, s.lastToken);
      if (s.from <= offset && offset <= end) spans.push_back(Extent{s.from, end});
    }
    for (const Declaration& d : a.declarations)
      if (d.procedure && d.endOffset >= 0 && d.keywordOffset <= offset && offset <= d.endOffset)
        spans.push_back(Extent{d.keywordOffset, d.endOffset});
  }
  // The narrowest first; each must hold the one before it.
  std::sort(spans.begin(), spans.end(), [](const Extent& x, const Extent& y) {
    return x.end - x.from != y.end - y.from ? x.end - x.from < y.end - y.from : x.from < y.from;
  });
  std::vector<Extent> chain;
  for (const Extent& e : spans) {
    // Spans that touch at the cursor don't nest. At offset 5, between [2, 5] and [5, 9], the
    // narrower [2, 5] enters the chain and [5, 9] is passed over, since it starts after 2. A later
    // [2, 9] holds the first and is kept.
    if (!chain.empty() && (e.from > chain.back().from || e.end < chain.back().end)) continue;
    if (!chain.empty() && e.from == chain.back().from && e.end == chain.back().end) continue;
    chain.push_back(e);
  }
  // The whole text closes the chain, but not a second time when a span already covers it.
  if (chain.empty() || chain.back().from != 0 || chain.back().end != size)
    chain.push_back(Extent{0, size});
  return chain;
}

std::vector<InlayHint> InlayHints(std::string_view text, const Analysis& a, std::int64_t from,
                                  std::int64_t to, bool values) {
  std::vector<InlayHint> hints;
  // A hint may stand at either end of the range, but must be before the point where the compiler
  // stopped.
  const auto inside = [&](std::int64_t at) { return from <= at && at <= to && at < a.stop; };
  // Arguments of one token, by where they stand: a name passed to the
  // parameter of the same name needs no hint.
  std::vector<std::int64_t> single;
  for (const Span& s : a.shape.constructs)
    if (s.what == Construct::kExpression && s.from == s.lastToken) single.push_back(s.from);
  std::sort(single.begin(), single.end());
  const auto referenceAt = [&](std::int64_t at) -> const Reference* {
    // The search needs the references in order of their offsets.
    const auto it =
        std::lower_bound(a.references.begin(), a.references.end(), at,
                         [](const Reference& r, std::int64_t o) { return r.offset < o; });
    return it != a.references.end() && it->offset == at ? &*it : nullptr;
  };
  for (const CallPart& part : a.shape.calls) {
    if (part.closing || !inside(part.argument)) continue;
    const Declaration& d = a.declarations[static_cast<std::size_t>(part.declaration)];
    const std::vector<Extent> names = HeadingNames(d.paramText);
    // An argument beyond the names of the heading gets no hint.
    if (part.index >= static_cast<int>(names.size())) continue;
    const Extent& name = names[static_cast<std::size_t>(part.index)];
    const std::string_view parameter =
        std::string_view(d.paramText).substr(Index(name.from), Index(name.end - name.from));
    // For a parameter A, the argument A + 1 also begins with a reference to A, but it is another
    // value and keeps its hint. Only an argument that is a single token can be left out.
    if (std::binary_search(single.begin(), single.end(), part.argument)) {
      const Reference* r = referenceAt(part.argument);
      // The keys are compared and not the spellings, so that two names match here when the
      // compiler takes them for one.
      if (r != nullptr &&
          a.declarations[static_cast<std::size_t>(r->declaration)].key == NameKey(parameter))
        continue;
    }
    hints.push_back(
        InlayHint{part.argument, std::string(parameter) + ":", true, "parameter of " + d.name});
  }
  if (values) {
    for (const Reference& r : a.references) {
      const Declaration& d = a.declarations[static_cast<std::size_t>(r.declaration)];
      if (d.kind != NameKind::kConstant) continue;
      const std::int64_t end = TokenEnd(text, r.offset);
      if (inside(end))
        hints.push_back(InlayHint{end, "= " + std::to_string(d.value), false, Signature(d)});
    }
    for (const DirectiveValue& v : a.shape.directives) {
      if (v.from == v.lastToken) continue;  // a number, or a constant with a hint of its own
      const std::int64_t end = TokenExtentEnd(text, a, v.lastToken);
      if (inside(end))
        hints.push_back(InlayHint{
            end, "= " + std::to_string(v.value), false,
            v.condition ? (v.value != 0 ? "compiled" : "skipped until a con that is not 0")
                        : (v.value != 0 ? "strings end with bit 7" : "strings end with a 0 byte")});
    }
  }
  // Stable, so hints at one offset keep the order they were added in. After a directive's 1 + N
  // with N being 3, the constant's "= 3" comes before the expression's "= 4".
  std::stable_sort(hints.begin(), hints.end(),
                   [](const InlayHint& x, const InlayHint& y) { return x.offset < y.offset; });
  return hints;
}

}  // namespace kova::lsp
