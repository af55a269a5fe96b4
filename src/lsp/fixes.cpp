// Each fix is tried before it is offered: the text with its insertions is
// compiled again, and only a fix after which the compiler reads past the
// place of the error is kept. Where a fix could go in more than one place,
// the tidiest comes first and the next is tried when it does not work.
#include "lsp/fixes.h"

#include <algorithm>
#include <optional>

#include "frontend/frontend.h"

namespace kova::lsp {

namespace {

// The compiler's numbers of the errors with fixes (frontend/error.cpp).
constexpr int kUndeclared = 10;
constexpr int kThenExpected = 22;
constexpr int kDoExpected = 23;
constexpr int kUntilExpected = 28;
constexpr int kOtherExpected = 29;
constexpr int kParenExpected = 44;
constexpr int kSemicolonExpected = 41;
constexpr int kOfExpected = 48;
constexpr int kBracketExpected = 50;
constexpr int kEofInsideBlock = 62;
constexpr int kEofInsideString = 63;

// Every byte up to the blank is white space to the compiler, but 26.
bool IsBlank(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  return byte <= ' ' && byte != 26;
}
bool IsLineEnd(char ch) { return ch == '\r' || ch == '\n'; }

std::int64_t LineStart(std::string_view text, std::int64_t offset) {
  while (offset > 0 && !IsLineEnd(text[static_cast<std::size_t>(offset - 1)])) --offset;
  return offset;
}

std::int64_t LineEnd(std::string_view text, std::int64_t offset) {
  const auto size = static_cast<std::int64_t>(text.size());
  while (offset < size && !IsLineEnd(text[static_cast<std::size_t>(offset)])) ++offset;
  return offset;
}

std::string_view Slice(std::string_view text, std::int64_t from, std::int64_t to) {
  return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// The line break the text uses where its first line ends.
std::string_view LineBreak(std::string_view text) {
  const std::size_t at = text.find_first_of("\r\n");
  if (at == std::string_view::npos || text[at] == '\n') return "\n";
  return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

std::string Apply(std::string_view text, const std::vector<Insertion>& edits) {
  std::string out;
  std::int64_t at = 0;
  for (const Insertion& edit : edits) {
    out += Slice(text, at, edit.offset);
    out += edit.text;
    at = edit.offset;
  }
  out += text.substr(static_cast<std::size_t>(at));
  return out;
}

class Fixer {
 public:
  Fixer(std::string_view text, const Analysis& a) : text_(text), a_(a) {
    place_ = a.noteOffset >= 0 ? a.noteOffset : a.stop;
  }

  std::vector<Fix> Run() {
    switch (a_.errorNumber) {
      case kSemicolonExpected:
        Missing(";");
        break;
      case kThenExpected:
        Missing("then");
        break;
      case kDoExpected:
        Missing("do");
        break;
      case kOfExpected:
        Missing("of");
        break;
      case kUndeclared:
        Declare();
        break;
      case kEofInsideString:
        CloseString();
        break;
      default:
        break;
    }
    CloseComment();
    return std::move(fixes_);
  }

 private:
  // The first of the candidates after which the compiler reads past the
  // place of the error, offered under `title`.
  void Offer(const std::string& title, std::initializer_list<std::vector<Insertion>> candidates) {
    for (const std::vector<Insertion>& edits : candidates) {
      if (edits.empty() || !Works(edits)) continue;
      fixes_.push_back(Fix{title, edits});
      return;
    }
  }

  // The error is gone, or found past its place (a different one at the
  // place, at the end of the source, counts as gone too).
  bool Works(const std::vector<Insertion>& edits) const {
    const Analysis fixed = Analyze(Apply(text_, edits));
    if (fixed.errorNumber == 0 && fixed.runError == 0) return true;
    if (fixed.runError != 0) return false;
    std::int64_t stop = fixed.stop;
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
      if (stop > edit->offset)
        stop = std::max(edit->offset, stop - static_cast<std::int64_t>(edit->text.size()));
    return stop > place_ || (stop == place_ && fixed.errorNumber != a_.errorNumber);
  }

  // A token the compiler looked for at the error: after the token before
  // it, as it would have been written, when nothing on that line can hide
  // the insertion (a comment, a string, case folding); else right before
  // the token where the error was found.
  void Missing(std::string_view token) {
    const std::string shown = "'" + std::string(token) + "'";
    const bool word = token != ";";
    std::vector<Insertion> tidy;
    if (const std::optional<std::int64_t> heading = token == ";" ? HeadingEnd() : std::nullopt) {
      tidy.push_back(Insertion{*heading, std::string(token)});
    } else {
      std::int64_t after = std::min<std::int64_t>(a_.stop, static_cast<std::int64_t>(text_.size()));
      while (after > 0 && IsBlank(text_[static_cast<std::size_t>(after - 1)])) --after;
      const std::string_view line = Slice(text_, LineStart(text_, after), after);
      if (after > 0 && line.find_first_of("\\\"'") == std::string_view::npos)
        tidy.push_back(Insertion{after, (word ? " " : "") + std::string(token)});
    }
    std::vector<Insertion> before;
    if (a_.stop < static_cast<std::int64_t>(text_.size()))
      before.push_back(Insertion{a_.stop, std::string(token) + " "});
    Offer("Insert " + shown, {tidy, before});
  }

  // A procedure's heading runs to its ";" on the same line; the error at the
  // name of one that has none: after the name and its parameter list.
  std::optional<std::int64_t> HeadingEnd() const {
    for (const Declaration& d : a_.declarations) {
      if (d.bodyOffset != a_.stop || d.endOffset >= 0) continue;
      std::int64_t i = d.bodyOffset;
      const auto size = static_cast<std::int64_t>(text_.size());
      while (i < size && IsNameChar(static_cast<unsigned char>(text_[static_cast<std::size_t>(i)])))
        ++i;
      std::int64_t j = i;
      while (j < size && (text_[static_cast<std::size_t>(j)] == ' ' ||
                          text_[static_cast<std::size_t>(j)] == '\t'))
        ++j;
      if (j < size && text_[static_cast<std::size_t>(j)] == '(') {
        const std::int64_t close =
            static_cast<std::int64_t>(text_.find(')', static_cast<std::size_t>(j)));
        if (close >= 0 && close < LineEnd(text_, j)) i = close + 1;
      }
      return i;
    }
    return std::nullopt;
  }

  // An integer variable of the innermost block open at the error, declared
  // right before that block's statement, so that its parameters stay first.
  // Only for a name used in a statement: a declaration's constant
  // expression wants a constant.
  void Declare() {
    const std::string name(Slice(text_, a_.stop, TokenEnd(text_, a_.stop)));
    if (name.empty() || !IsNameChar(static_cast<unsigned char>(name[0]))) return;
    const Declaration* open = nullptr;
    for (const Declaration& d : a_.declarations)
      if (d.procedure && d.endOffset < 0 && d.bodyOffset < a_.stop &&
          (open == nullptr || d.bodyOffset > open->bodyOffset))
        open = &d;
    const std::int64_t after = open != nullptr ? open->bodyOffset : -1;
    // The routines defined in the block, whose statements are their own.
    std::vector<std::pair<std::int64_t, std::int64_t>> inner;
    for (const Declaration& d : a_.declarations)
      if (d.procedure && d.endOffset >= 0 && d.keywordOffset > after)
        inner.emplace_back(d.keywordOffset, d.endOffset);
    std::sort(inner.begin(), inner.end());
    std::int64_t statement = -1;
    std::int64_t innerEnd = -1;  // the end of the routines begun so far
    auto next = inner.begin();
    for (const std::int64_t s : a_.code.statements) {
      if (s <= after) continue;
      if (s > a_.stop) break;
      for (; next != inner.end() && next->first <= s; ++next)
        innerEnd = std::max(innerEnd, next->second);
      if (s >= innerEnd) {
        statement = s;
        break;
      }
    }
    if (statement < 0) return;
    const std::int64_t lineStart = LineStart(text_, statement);
    const std::string_view indent = Slice(text_, lineStart, statement);
    std::vector<Insertion> edits;
    if (std::all_of(indent.begin(), indent.end(), IsBlank))
      edits.push_back(Insertion{lineStart, std::string(indent) + "integer " + name + ";" +
                                               std::string(LineBreak(text_))});
    else edits.push_back(Insertion{statement, "integer " + name + "; "});
    Offer("Declare " + name + " as an integer " +
              (open != nullptr ? "in " + open->name : "of the program"),
          {edits});
  }

  // The quote on the line where the string began: before the ")", ";",
  // "]" and "," that end the line, which rather belong to the program, or
  // at the line's end.
  void CloseString() {
    if (a_.noteOffset < 0) return;
    const std::int64_t end = LineEnd(text_, a_.noteOffset);
    std::int64_t before = end;
    while (before > a_.noteOffset + 1 &&
           std::string_view(") ;],\t").find(text_[static_cast<std::size_t>(before - 1)]) !=
               std::string_view::npos)
      --before;
    while (before < end && IsBlank(text_[static_cast<std::size_t>(before)])) ++before;
    std::vector<Insertion> tidy;
    if (before < end) tidy.push_back(Insertion{before, "\""});
    Offer("Close the string", {tidy, {Insertion{end, "\""}}});
  }

  // A "\" comment without its second backslash that the end of its line
  // ended, the last thing in the source, may have taken what the error
  // found missing at the end: its second backslash goes before the last
  // such token in it.
  void CloseComment() {
    if (a_.errorNumber == 0 || a_.stop < static_cast<std::int64_t>(text_.size()) ||
        a_.shape.comments.empty())
      return;
    const Extent& comment = a_.shape.comments.back();
    const std::string_view body = Slice(text_, comment.from, comment.end);
    if (body.size() < 2 || body[1] == '\\' || body.back() == '\\') return;
    for (std::int64_t i = comment.end; i < static_cast<std::int64_t>(text_.size()); ++i)
      if (!IsBlank(text_[static_cast<std::size_t>(i)])) return;
    const std::string_view wanted = Closer();
    if (wanted.empty()) return;
    const std::size_t at = LastToken(body, wanted);
    if (at == std::string_view::npos) return;
    const std::int64_t offset = comment.from + static_cast<std::int64_t>(at);
    Offer("Close the comment before '" +
              std::string(Slice(body, static_cast<std::int64_t>(at),
                                TokenEnd(body, static_cast<std::int64_t>(at)))) +
              "'",
          {{Insertion{offset, "\\ "}}});
  }

  // Where the last token in `body` (after its first byte) begins that the
  // compiler would read as `wanted`: a reserved word by its first three
  // letters (both letters of a word of two), any other token as it is.
  static std::size_t LastToken(std::string_view body, std::string_view wanted) {
    if (!IsLetter(static_cast<unsigned char>(wanted[0]))) {
      const std::size_t at = body.rfind(wanted);
      return at == 0 ? std::string_view::npos : at;
    }
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 1; i < body.size(); ++i) {
      if (body[i] < 'a' || body[i] > 'z' || IsNameChar(static_cast<unsigned char>(body[i - 1])))
        continue;
      std::size_t end = i;
      while (end < body.size() && IsLetter(static_cast<unsigned char>(body[end]))) ++end;
      const std::string_view run = body.substr(i, end - i);
      const bool same = wanted.size() == 2
                            ? run == wanted
                            : run.size() >= 3 && run.substr(0, 3) == wanted.substr(0, 3);
      if (same && (end == body.size() || !IsNameChar(static_cast<unsigned char>(body[end]))))
        found = i;
      i = end;
    }
    return found;
  }

  // What the compiler looked for when the source ended.
  std::string_view Closer() const {
    switch (a_.errorNumber) {
      case kEofInsideBlock:
        return a_.note.find("has no ]") != std::string::npos ? "]" : "end";
      case kSemicolonExpected:
        return ";";
      case kParenExpected:
        return ")";
      case kBracketExpected:
        return "]";
      case kThenExpected:
        return "then";
      case kDoExpected:
        return "do";
      case kOfExpected:
        return "of";
      case kUntilExpected:
        return "until";
      case kOtherExpected:
        return "other";
      default:
        return {};
    }
  }

  std::string_view text_;
  const Analysis& a_;
  std::int64_t place_ = 0;
  std::vector<Fix> fixes_;
};

}  // namespace

std::vector<Fix> Fixes(std::string_view text, const Analysis& a) {
  if (a.errorNumber == 0) return {};
  return Fixer(text, a).Run();
}

}  // namespace kova::lsp
