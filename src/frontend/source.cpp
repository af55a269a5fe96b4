// The source reader: comments out, apostrophes into case switches, and every
// character taken echoed at once (that echo feeds the error replay and the
// listing).
#include "frontend/frontend.h"

namespace kova {

namespace {

// A line ends at a carriage return or, in the files of this platform, at a
// line feed; a comment also ends with the source.
inline bool EndsComment(int ch) { return ch == 13 || ch == 10 || ch == 26; }

}  // namespace

// The reader character by character; NextChar passes the characters it has
// nothing to do with straight from the buffer.
void NextCharSlow(Context& c) {
  NextRawChar(c);
  int ch = c.CurChar;
  if (ch == '\\') {
    // Watched before the next byte is read, which may take the block away.
    c.CommentStart = CurrentOffset(c);
    c.Lines.Watch(kCommentWatch, c.CommentStart);
    c.CommentOpen = false;
    NextRawChar(c);
    if (c.CurChar == '\\') {
      // "\\" runs to the end of the line; the line end itself is delivered.
      while (!EndsComment(c.CurChar)) NextRawChar(c);
      if (c.Observer != nullptr) [[unlikely]]
        c.Observer->CommentRead(c.CommentStart, CurrentOffset(c));
      return;
    }
    // "\...\" on one line reads as a single blank; an unclosed one stops at
    // the line end, which is delivered.
    for (;;) {
      if (EndsComment(c.CurChar)) {
        c.CommentOpen = true;
        if (c.Observer != nullptr) [[unlikely]]
          c.Observer->CommentRead(c.CommentStart, CurrentOffset(c));
        return;
      }
      NextRawChar(c);
      if (c.CurChar == '\\') {
        if (c.Observer != nullptr) [[unlikely]]
          c.Observer->CommentRead(c.CommentStart, CurrentOffset(c) + 1);
        c.CurChar = ' ';
        return;
      }
    }
  }
  if (ch == '\'') {
    c.FoldCase = static_cast<Word>(~c.FoldCase);
    c.ReaderMask = ReaderMaskFor(c);
    if (c.FoldCase != 0) {
      c.FoldStart = CurrentOffset(c);
      c.Lines.Watch(kFoldWatch, c.FoldStart);
    }
    c.CurChar = ' ';
    return;
  }
  if (c.FoldCase != 0 && ch >= 'A' && ch <= 'Z') c.CurChar = ch + 32;
}

void NextDigitChar(Context& c) {
  do {
    NextChar(c);
  } while (c.CurChar == '_');
}

}  // namespace kova
