// The note after an error found at the end of the source: where the thing
// began that the end left open. Its block of the source is long gone by then,
// so each such beginning is marked or watched in Context::Lines as it is read.
#include <algorithm>
#include <initializer_list>

#include "frontend/frontend.h"

namespace kova {

OpenList::OpenList(Context& c) : c_(c), outer_(c.OpenLists), offset_(c.TokenStart) {
  c.Lines.Push(mark_, offset_);
  c.OpenLists = this;
  if (c.TokenCode == '[') {
    opener_[0] = '[';
    length_ = 1;
    return;
  }
  // The word as it was written ("beg", "begin", 'BEGIN'), while its bytes
  // are in the buffer; the sentinel after them ends the scan.
  const std::int64_t at = offset_ - c.InBase;
  if (at < 0 || at >= SourceEnd(c)) return;
  const std::uint8_t* word = SourceBytes(c) + at;
  while (length_ < kOpenerLength && IsLetter(word[length_])) {
    opener_[length_] = static_cast<char>(word[length_] | 0x20);
    ++length_;
  }
}

OpenList::~OpenList() {
  c_.Lines.Pop(mark_);
  c_.OpenLists = outer_;
}

std::string_view OpenList::Opener() const {
  if (length_ == 0) return "beg";
  return {opener_, static_cast<std::size_t>(length_)};
}

namespace {

// The note's text is the parts one after the other, cut to fit.
void SetNote(Context& c, std::int64_t offset, std::initializer_list<std::string_view> parts) {
  c.NoteOffset = offset;
  c.NotePosition = InputPosition(c, offset);
  std::size_t length = 0;
  for (std::string_view part : parts) {
    const std::size_t n = std::min(part.size(), sizeof c.NoteText - 1 - length);
    part.copy(c.NoteText + length, n);
    length += n;
  }
  c.NoteText[length] = '\0';
}

}  // namespace

void NoteTheCause(Context& c, int number) {
  // An unclosed string is read from its quote on without a token, so the
  // quote is still the current token.
  if (number == 63) return SetNote(c, c.TokenStart, {"the string began here"});
  // Text skipped to the end hides everything in it, a list's end included.
  if (c.CondFlag == 0 && c.SkipStart >= 0) return SetNote(c, c.SkipStart, {"this con skipped the rest of the file"});
  if (number == 62 && c.OpenLists != nullptr) {
    const OpenList& list = *c.OpenLists;
    const bool bracket = list.Opener() == "[";
    return SetNote(c, list.Offset(), {"this ", list.Opener(), " has no ", bracket ? "]" : "end"});
  }
  // The "]" looked for at the end: the innermost table is the one left open.
  if (number == 50 && c.TableStart >= 0) return SetNote(c, c.TableStart, {"the table began here"});
  // A comment without its closing backslash after the last token may have
  // taken what the end lacks.
  if (c.CommentOpen && c.CommentStart > c.PrevTokenStart)
    return SetNote(c, c.CommentStart, {"the comment began here"});
  if (c.FoldCase != 0 && c.FoldStart >= 0) return SetNote(c, c.FoldStart, {"the case folding began here"});
}

}  // namespace kova
